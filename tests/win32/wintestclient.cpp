// A Windows console program that starts and drives the program under test
// the way the system lets any program do it: CreateProcessA with an exact
// command line, FindWindowA and the child windows, messages (WM_GETTEXT,
// BM_CLICK, WM_SYSCOMMAND) and keyboard input. The Linux-side tests run it
// under Wine.
//
// Usage: wintestclient COMMAND... ; each command prints one line to stdout:
//   start EXE CMDLINE  starts EXE with exactly CMDLINE as its command line:
//                      "started <pid>"
//   find CLASS TITLE   waits (up to 30 s) for a visible top-level window of
//                      that class and title, of the started process if there
//                      is one: "window <handle>"
//   memo               the text of the window's EDIT control, its bytes in
//                      hexadecimal: "memo <hex>"
//   texts CLASS        "text <hex>" for each child of CLASS that has text
//   module NAME        the file the window's process loaded for the DLL
//                      NAME: "module <path>"
//   geometry           "window-pos X Y client-size W H"
//   focus CLASS        waits (up to 30 s) until a control of CLASS has the
//                      keyboard focus in the window's thread:
//                      "focus <class> <text in hex>"
//   key NAME           types tab, shift+tab or space: "typed NAME"
//   click CAPTION      posts BM_CLICK to the BUTTON with that caption: "clicked"
//   close              posts the close command of the window's system menu,
//                      which its close control sends: "closing"
//   wait-exit          waits (up to 30 s) for the started process to end:
//                      "exit <code>"
// Exit code 0; on a failure 2 after a line "error <what>".
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 30000;

HWND gWindow = nullptr;
PROCESS_INFORMATION gProcess{};

[[noreturn]] void Fail(const std::string& what) {
  std::printf("error %s (last error %lu)\n", what.c_str(), GetLastError());
  std::fflush(stdout);
  std::exit(2);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// WM_GETTEXT works across processes: the system copies the text over.
std::string TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &length))
    Fail("WM_GETTEXTLENGTH got no answer");
  std::string text(length + 1, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           kWaitMs, &copied))
    Fail("WM_GETTEXT got no answer");
  text.resize(copied);
  return text;
}

std::string ClassOf(HWND hwnd) {
  char name[256] = "";
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

HWND Window() {
  if (!gWindow) Fail("no window: use find first");
  return gWindow;
}

// A child window by class (as GetClassNameA names it) and, when given, text.
HWND Child(const char* className, const char* text) {
  std::string seen;
  for (HWND child = GetWindow(Window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    std::string name = ClassOf(child);
    if (lstrcmpiA(name.c_str(), className) == 0 && (!text || TextOf(child) == text)) return child;
    seen += " " + name;
  }
  Fail(std::string("no ") + className + " child" + (text ? std::string(" \"") + text + "\"" : "") +
       "; children:" + seen);
}

struct Search {
  std::string className, title;
  DWORD pid;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (search->pid && pid != search->pid) return TRUE;
  if (!IsWindowVisible(hwnd) || ClassOf(hwnd) != search->className) return TRUE;
  char title[256] = "";
  GetWindowTextA(hwnd, title, sizeof title);
  if (search->title != title) return TRUE;
  search->found = hwnd;
  return FALSE;
}

void Type(const std::string& name) {
  std::vector<WORD> keys;
  if (name == "tab") keys = {VK_TAB};
  else if (name == "shift+tab") keys = {VK_SHIFT, VK_TAB};
  else if (name == "space") keys = {VK_SPACE};
  else Fail("unknown key " + name);
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    inputs.push_back(in);
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *it;
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  // Keyboard input goes to the foreground window.
  SetForegroundWindow(Window());
  if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size())
    Fail("SendInput failed");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    auto operand = [&]() -> const char* {
      if (i + 1 >= argc) Fail(command + " needs an operand");
      return argv[++i];
    };
    if (command == "start") {
      const char* exe = operand();
      std::string line = operand();
      STARTUPINFOA startup{};
      startup.cb = sizeof(startup);
      if (!CreateProcessA(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &gProcess))
        Fail(std::string("cannot start ") + exe);
      std::printf("started %lu\n", gProcess.dwProcessId);
    } else if (command == "find") {
      Search search{operand(), operand(), gProcess.dwProcessId, nullptr};
      DWORD start = GetTickCount();
      while (EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search)), !search.found) {
        if (GetTickCount() - start > kWaitMs) Fail("no visible window \"" + search.title + "\" of class " + search.className);
        Sleep(20);
      }
      gWindow = search.found;
      std::printf("window %p\n", static_cast<void*>(gWindow));
    } else if (command == "texts") {
      const std::string className = operand();
      for (HWND child = GetWindow(Window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (lstrcmpiA(ClassOf(child).c_str(), className.c_str()) == 0) {
          std::string text = TextOf(child);
          if (!text.empty()) std::printf("text %s\n", Hex(text).c_str());
        }
    } else if (command == "module") {
      // Which file the window's process loaded for a DLL: with a manifest
      // that asks for common controls 6, comctl32 comes from the
      // side-by-side store instead of the system directory.
      const std::string name = operand();
      DWORD pid = 0;
      GetWindowThreadProcessId(Window(), &pid);
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
      if (!process) Fail("cannot open the window's process");
      HMODULE modules[512];
      DWORD bytes = 0;
      if (!EnumProcessModules(process, modules, sizeof modules, &bytes)) Fail("EnumProcessModules failed");
      std::string found;
      for (DWORD k = 0; k < bytes / sizeof(HMODULE) && found.empty(); ++k) {
        char path[MAX_PATH] = "";
        if (!GetModuleFileNameExA(process, modules[k], path, sizeof path)) continue;
        std::string file(path);
        std::string base = file.substr(file.find_last_of("\\/") + 1);
        if (lstrcmpiA(base.c_str(), name.c_str()) == 0) found = file;
      }
      CloseHandle(process);
      if (found.empty()) Fail(name + " is not loaded");
      std::printf("module %s\n", found.c_str());
    } else if (command == "memo") {
      std::printf("memo %s\n", Hex(TextOf(Child("Edit", nullptr))).c_str());
    } else if (command == "geometry") {
      RECT window{}, client{};
      GetWindowRect(Window(), &window);
      GetClientRect(gWindow, &client);
      std::printf("window-pos %ld %ld client-size %ld %ld\n", window.left, window.top, client.right - client.left,
                  client.bottom - client.top);
    } else if (command == "focus") {
      // Typed keys take effect later in the other process; wait for them.
      const std::string wanted = operand();
      const DWORD thread = GetWindowThreadProcessId(Window(), nullptr);
      const DWORD start = GetTickCount();
      GUITHREADINFO info{};
      for (;;) {
        info.cbSize = sizeof(info);
        if (!GetGUIThreadInfo(thread, &info)) Fail("GetGUIThreadInfo failed");
        if (info.hwndFocus && lstrcmpiA(ClassOf(info.hwndFocus).c_str(), wanted.c_str()) == 0) break;
        if (GetTickCount() - start > kWaitMs)
          Fail("the focus stays on " + (info.hwndFocus ? ClassOf(info.hwndFocus) : std::string("nothing")));
        Sleep(20);
      }
      std::printf("focus %s %s\n", ClassOf(info.hwndFocus).c_str(), Hex(TextOf(info.hwndFocus)).c_str());
    } else if (command == "key") {
      std::string name = operand();
      Type(name);
      std::printf("typed %s\n", name.c_str());
    } else if (command == "click") {
      PostMessageA(Child("Button", operand()), BM_CLICK, 0, 0);
      std::printf("clicked\n");
    } else if (command == "close") {
      PostMessageA(Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
      std::printf("closing\n");
    } else if (command == "wait-exit") {
      if (!gProcess.hProcess) Fail("no process: use start first");
      if (WaitForSingleObject(gProcess.hProcess, kWaitMs) != WAIT_OBJECT_0) Fail("the process is still running");
      DWORD code = 0;
      GetExitCodeProcess(gProcess.hProcess, &code);
      std::printf("exit %lu\n", code);
    } else {
      Fail("unknown command " + command);
    }
    std::fflush(stdout);
  }
  return 0;
}
