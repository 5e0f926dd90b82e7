// The Win32 widget set: each model control gets a real user32 window through
// the A functions. Forms are top-level windows of our own class; the memo is
// a multi-line EDIT and the button a BUTTON, children of their form, which
// receives their WM_COMMAND notifications and passes them to the models.
// Every window keeps its peer object in the user-data slot.
#include <string>
#include <vector>

#include "gui/controls.h"
#include "gui/win32/win32_backend.h"
#include "runtime/exception.h"
#include "runtime/syserror.h"

namespace gui::win32 {
namespace {

constexpr const char* kFormClassName = "UniqueInstanceForm";
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;
constexpr DWORD kMemoStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                             ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr int kFirstChildId = 100;

ATOM gFormClass = 0;

// The model's lines use "\n"; an EDIT control breaks lines at "\r\n".
std::string ToEditText(const std::vector<std::string>& lines) { return JoinLines(lines, "\r\n"); }

std::string FromEditText(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

std::string WindowText(HWND hwnd) {
  int length = GetWindowTextLengthA(hwnd);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  int copied = GetWindowTextA(hwnd, text.data(), length + 1);
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return text;
}

class Win32Control : public NativeControl {
 public:
  Win32Control(TControl& model, HWND hwnd) : FModel(model), FHwnd(hwnd) {
    SetWindowLongPtrA(FHwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  ~Win32Control() override {
    // The window must not reach this object again while it is destroyed;
    // a child whose form went first is gone already.
    if (IsWindow(FHwnd)) {
      SetWindowLongPtrA(FHwnd, GWLP_USERDATA, 0);
      DestroyWindow(FHwnd);
    }
  }

  static Win32Control* FromHandle(HWND hwnd) {
    return hwnd ? reinterpret_cast<Win32Control*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)) : nullptr;
  }

  void SetBounds(int left, int top, int width, int height) override {
    if (FModel.Kind() == ControlKind::Form) {
      // Left/Top place the window's frame; width and height are the client
      // area, which the frame surrounds.
      RECT rect{0, 0, width, height};
      AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrA(FHwnd, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrA(FHwnd, GWL_EXSTYLE)));
      width = rect.right - rect.left;
      height = rect.bottom - rect.top;
    }
    SetWindowPos(FHwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void SetText(const std::string& text) override { SetWindowTextA(FHwnd, text.c_str()); }

  void SetLines(const std::vector<std::string>& lines) override {
    if (FModel.Kind() != ControlKind::Memo) return;
    FSettingText = true;
    SetWindowTextA(FHwnd, ToEditText(lines).c_str());
    FSettingText = false;
  }

  std::string Text() const override {
    std::string text = WindowText(FHwnd);
    return FModel.Kind() == ControlKind::Memo ? FromEditText(text) : text;
  }

  void SetVisible(bool visible) override { ShowWindow(FHwnd, visible ? SW_SHOW : SW_HIDE); }
  bool IsVisible() const override { return IsWindowVisible(FHwnd) != FALSE; }
  bool IsEnabled() const override { return IsWindowEnabled(FHwnd) != FALSE; }

  HWND Hwnd() const { return FHwnd; }
  TControl& Model() const { return FModel; }

  // A notification from this child, received by its form.
  void Command(WORD code) {
    switch (FModel.Kind()) {
      case ControlKind::Memo:
        if (code == EN_CHANGE && !FSettingText) {
          std::string text = FromEditText(WindowText(FHwnd));
          FModel.NativeNotify(NativeEvent::TextEdited, text);
        }
        break;
      case ControlKind::Button:
        if (code == BN_CLICKED) FModel.NativeNotify(NativeEvent::Clicked, {});
        break;
      case ControlKind::Form:
        break;
    }
  }

  // The child that had the focus when the form was last deactivated.
  HWND FFocused = nullptr;

 private:
  TControl& FModel;
  HWND FHwnd;
  bool FSettingText = false;
};

LRESULT CALLBACK FormWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Win32Control* form = Win32Control::FromHandle(hwnd);
  if (!form) return DefWindowProcA(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_CLOSE:
      // The model decides: closing the main form hides it and ends the
      // application; the window itself is destroyed with its model.
      form->Model().NativeNotify(NativeEvent::CloseRequested, {});
      return 0;
    case WM_COMMAND:
      if (lParam) {
        if (Win32Control* child = Win32Control::FromHandle(reinterpret_cast<HWND>(lParam)))
          child->Command(HIWORD(wParam));
        return 0;
      }
      break;
    case WM_ACTIVATE:
      // Keep the focused control across deactivation, as a dialog does.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd, focus)) form->FFocused = focus;
      }
      break;
    case WM_NEXTDLGCTL: {
      // A multi-line EDIT asks its parent to move on when Tab is pressed in
      // it under dialog navigation, as a dialog box's procedure would.
      HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                   : GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0 ? TRUE : FALSE);
      if (target) SetFocus(target);
      return 0;
    }
    case WM_SETFOCUS: {
      HWND target = form->FFocused && IsWindow(form->FFocused) && IsChild(hwnd, form->FFocused)
                        ? form->FFocused
                        : GetNextDlgTabItem(hwnd, nullptr, FALSE);
      if (target) SetFocus(target);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void RegisterFormClass(HINSTANCE instance) {
  if (gFormClass) return;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = FormWndProc;
  wc.hInstance = instance;
  // The application icon is the executable's first icon resource (id 1).
  wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
  if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512) /* IDI_APPLICATION */);
  wc.hIconSm = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512) /* IDC_ARROW */);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kFormClassName;
  gFormClass = RegisterClassExA(&wc);
  if (!gFormClass) throw runtime::Exception("Cannot register the form window class");
}

// The font of the system's message boxes, as dialogs use; the stock GUI font
// where the system cannot say.
HFONT CreateMessageFont() {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
    if (HFONT font = CreateFontIndirectA(&metrics.lfMessageFont)) return font;
  }
  return nullptr;
}

class Win32WidgetSet : public WidgetSet {
 public:
  Win32WidgetSet() : FInstance(GetModuleHandleA(nullptr)) {
    RegisterFormClass(FInstance);
    FOwnFont = CreateMessageFont();
    FFont = FOwnFont ? FOwnFont : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }

  ~Win32WidgetSet() override {
    if (FOwnFont) DeleteObject(FOwnFont);
  }

  std::unique_ptr<NativeControl> CreateControl(TControl& model, NativeControl* parent) override {
    HWND parentHwnd = parent ? static_cast<Win32Control*>(parent)->Hwnd() : nullptr;
    HWND hwnd = nullptr;
    switch (model.Kind()) {
      case ControlKind::Form:
        // Hidden until the model shows it; SetBounds places and sizes it.
        hwnd = CreateWindowExA(kFormExStyle, kFormClassName, "", kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                               parentHwnd, nullptr, FInstance, nullptr);
        break;
      case ControlKind::Memo:
        hwnd = CreateChild(WS_EX_CLIENTEDGE, "EDIT", kMemoStyle, parentHwnd);
        break;
      case ControlKind::Button:
        hwnd = CreateChild(0, "BUTTON", kButtonStyle, parentHwnd);
        break;
    }
    if (!hwnd)
      throw runtime::Exception("Cannot create the window of " + model.Name() + ": " +
                               runtime::SystemErrorText(GetLastError()));
    if (model.Kind() != ControlKind::Form) {
      SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
      // A form that is shown as its handle is made gets the focus before its
      // controls exist; the first of them (they come in tab order) takes it.
      if (GetFocus() == parentHwnd) SetFocus(hwnd);
    }
    return std::make_unique<Win32Control>(model, hwnd);
  }

  void BringToFront(NativeControl& window, const ActivationToken&) override {
    HWND hwnd = static_cast<Win32Control&>(window).Hwnd();
    if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) SetForegroundWindow(hwnd);
  }

  void ShowErrorDialog(const std::string& title, const std::string& message) override {
    // Owned by our active window when there is one, so it stays in front of it.
    HWND owner = GetActiveWindow();
    if (owner && !FormWindowOf(owner)) owner = nullptr;
    MessageBoxA(owner, message.c_str(), title.c_str(), MB_ICONERROR | MB_OK);
  }

 private:
  HWND CreateChild(DWORD exStyle, const char* className, DWORD style, HWND parent) {
    if (!parent) return nullptr;  // memo and button live on a form
    return CreateWindowExA(exStyle, className, "", style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(FNextChildId++)), FInstance, nullptr);
  }

  HINSTANCE FInstance;
  HFONT FOwnFont = nullptr;
  HFONT FFont = nullptr;
  int FNextChildId = kFirstChildId;
};

}  // namespace

HWND FormWindowOf(HWND hwnd) {
  if (!hwnd || !gFormClass) return nullptr;
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!root || GetClassLongPtrA(root, GCW_ATOM) != gFormClass) return nullptr;
  return root;
}

std::unique_ptr<WidgetSet> CreateWidgetSet() { return std::make_unique<Win32WidgetSet>(); }

}  // namespace gui::win32
