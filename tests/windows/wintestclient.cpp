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
//   memo               the text of the window's EDIT control in UTF-8, its
//                      bytes in hexadecimal: "memo <hex>" (so are the texts
//                      of texts and focus)
//   pid                the ID of the window's process: "pid <n>"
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
//                      "exit <code>", then "shown <n>": how many visible
//                      top-level windows of it were seen while it ran, and
//                      for each of them "seen <class> <title in hex>
//                      <texts in hex>" (texts: its Static children's, such
//                      as an error dialog's message, joined by line feeds)
//   start-many N EXE CMDLINE
//                      starts N processes of EXE, the k-th with the command
//                      line CMDLINE plus " s<k>"; all are created suspended
//                      and then let go together: "started <k> <pid>" each.
//                      find then looks at every process.
//   wait-exits N       waits (up to 60 s) until N of the processes that
//                      start-many started have ended; for each of them in
//                      order "exit <k> <code>" or "running <k>", then
//                      "shown <k> <n>" and "seen <k> ..." as for wait-exit
//   windows CLASS TITLE
//                      the top-level windows of that class and title on the
//                      desktop: "windows <visible> <all>"
//   copydata CLASS TITLE TYPE HEX
//                      speaks only the window protocol: FindWindowA, then
//                      SendMessageA of WM_COPYDATA with dwData TYPE and the
//                      bytes: "answer <result>"
//   copydata-list CLASS TITLE COUNT
//                      as copydata with a parameter list made here, too
//                      long for any command line: type COUNT and the bytes
//                      p1|p2|...|pCOUNT|; fails when the window has not
//                      answered within 60 s: "answer <result>"
//   steal-focus        shows a window of its own and makes it the
//                      foreground window: "foreground own"
//   foreground         waits (up to 10 s) until the found window is the
//                      foreground window: "foreground window", or else
//                      "foreground <class of the foreground window>"
// While it waits, the client takes its own messages and looks at the
// desktop's windows every millisecond or so. The limits of its waits are
// multiplied by UI_TEST_TIME_SCALE where that is set (tests/common/time_scale.h).
// Exit code 0; on a failure 2 after a line "error <what>", having ended
// the processes it started that still run.
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/common/text.h"
#include "tests/common/time_scale.h"

namespace {

using testing_support::HexEncode;

// The limit of one wait, stretched where every start is slow (an emulated
// machine sets UI_TEST_TIME_SCALE).
const DWORD kWaitMs = 30000 * static_cast<DWORD>(testing_support::TimeScale());

HWND gWindow = nullptr;
PROCESS_INFORMATION gProcess{};

// Every process this client started, with the visible top-level windows
// seen of it while it ran, each described when first seen (a form and an
// error dialog are both windows; the description tells them apart).
struct Started {
  PROCESS_INFORMATION info;
  std::map<HWND, std::string> shown;
};
std::vector<Started> gStarted;
// The processes of the last start-many.
std::vector<std::size_t> gMany;
HWND gOwnWindow = nullptr;

// A failed client ends the processes it started, so that a test after the
// failed one does not meet a left-over instance.
[[noreturn]] void Fail(const std::string& what) {
  std::printf("error %s (last error %lu)\n", what.c_str(), GetLastError());
  std::fflush(stdout);
  for (const Started& started : gStarted)
    if (WaitForSingleObject(started.info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(started.info.hProcess, 3);
  std::exit(2);
}

// WM_GETTEXT works across processes: the system copies the text over. A
// program that has just shown its window may not look at its messages for
// seconds on a slow machine, and the system then counts its thread as hung
// (after 5 s): the client waits for the answer up to its limit all the same.
// The text is read wide and given as UTF-8: every character as the window
// holds it, whatever the code pages of the client and of the program.
std::string TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kWaitMs, &length))
    Fail("WM_GETTEXTLENGTH got no answer");
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, kWaitMs,
                           &copied))
    Fail("WM_GETTEXT got no answer");
  text.resize(copied);
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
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

// A window's own text, as the system keeps it: read without a message to
// the window's thread, which may be busy.
std::string StoredTextOf(HWND hwnd) {
  char text[1024] = "";
  GetWindowTextA(hwnd, text, sizeof text);
  return text;
}

BOOL CALLBACK AddStaticText(HWND child, LPARAM param) {
  auto* texts = reinterpret_cast<std::string*>(param);
  if (lstrcmpiA(ClassOf(child).c_str(), "Static") != 0) return TRUE;
  const std::string text = StoredTextOf(child);
  if (text.empty()) return TRUE;
  if (!texts->empty()) *texts += '\n';
  *texts += text;
  return TRUE;
}

// "<class> <title in hex> <Static children's texts in hex>"; "-" for none.
std::string Describe(HWND hwnd) {
  std::string texts;
  EnumChildWindows(hwnd, AddStaticText, reinterpret_cast<LPARAM>(&texts));
  const std::string title = StoredTextOf(hwnd);
  return ClassOf(hwnd) + " " + (title.empty() ? "-" : HexEncode(title)) + " " +
         (texts.empty() ? "-" : HexEncode(texts));
}

BOOL CALLBACK NoteShown(HWND hwnd, LPARAM) {
  if (!IsWindowVisible(hwnd)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  for (Started& started : gStarted)
    if (started.info.dwProcessId == pid && WaitForSingleObject(started.info.hProcess, 0) == WAIT_TIMEOUT &&
        !started.shown.count(hwnd))
      started.shown[hwnd] = Describe(hwnd);
  return TRUE;
}

// Takes this thread's messages (its own window must answer the system) and
// notes the visible windows of running started processes, until done()
// holds or timeoutMs pass; whether done() held.
bool WaitWatching(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    EnumWindows(NoteShown, 0);
    if (done()) {
      // A window that turned visible since the look above and made done()
      // hold (find's) is noted too.
      EnumWindows(NoteShown, 0);
      return true;
    }
    if (GetTickCount() - start > timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

bool Ended(const Started& started) { return WaitForSingleObject(started.info.hProcess, 0) == WAIT_OBJECT_0; }

DWORD ExitCodeOf(const Started& started) {
  DWORD code = 0;
  GetExitCodeProcess(started.info.hProcess, &code);
  return code;
}

PROCESS_INFORMATION Launch(const char* exe, std::string line, DWORD flags) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(exe, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info))
    Fail(std::string("cannot start ") + exe);
  gStarted.push_back({info, {}});
  return info;
}

LRESULT CALLBACK OwnWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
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

// Speaks only the window protocol: finds the server window by class and
// title and sends it one WM_COPYDATA; the window procedure's answer.
// With a timeout, only as long as that; a window that does not answer in
// time fails the client.
LRESULT SendCopyData(const std::string& className, const std::string& title, long type, std::string& bytes,
                     DWORD timeoutMs = 0) {
  HWND target = FindWindowA(className.c_str(), title.c_str());
  if (!target) Fail("no window \"" + title + "\" of class " + className);
  COPYDATASTRUCT record;
  record.dwData = static_cast<ULONG_PTR>(static_cast<unsigned long>(type));
  record.cbData = static_cast<DWORD>(bytes.size());
  record.lpData = bytes.data();
  const LPARAM data = reinterpret_cast<LPARAM>(&record);
  if (!timeoutMs) return SendMessageA(target, WM_COPYDATA, 0, data);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(target, WM_COPYDATA, 0, data, SMTO_NORMAL, timeoutMs, &answer))
    Fail("the window did not answer within " + std::to_string(timeoutMs) + " ms");
  return static_cast<LRESULT>(answer);
}

void Type(const std::string& name) {
  std::vector<WORD> keys;
  if (name == "tab")
    keys = {VK_TAB};
  else if (name == "shift+tab")
    keys = {VK_SHIFT, VK_TAB};
  else if (name == "space")
    keys = {VK_SPACE};
  else
    Fail("unknown key " + name);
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
      gProcess = Launch(exe, operand(), 0);
      std::printf("started %lu\n", gProcess.dwProcessId);
    } else if (command == "start-many") {
      const int count = std::atoi(operand());
      const char* exe = operand();
      const std::string line = operand();
      gMany.clear();
      for (int k = 1; k <= count; ++k) {
        Launch(exe, line + " s" + std::to_string(k), CREATE_SUSPENDED);
        gMany.push_back(gStarted.size() - 1);
      }
      for (std::size_t index : gMany) ResumeThread(gStarted[index].info.hThread);
      for (std::size_t k = 0; k < gMany.size(); ++k)
        std::printf("started %zu %lu\n", k + 1, gStarted[gMany[k]].info.dwProcessId);
      gProcess = PROCESS_INFORMATION{};
    } else if (command == "wait-exits") {
      const std::size_t wanted = static_cast<std::size_t>(std::atoi(operand()));
      auto ended = [] {
        std::size_t n = 0;
        for (std::size_t index : gMany) n += Ended(gStarted[index]) ? 1 : 0;
        return n;
      };
      WaitWatching([&] { return ended() >= wanted; }, 2 * kWaitMs);
      for (std::size_t k = 0; k < gMany.size(); ++k) {
        const Started& started = gStarted[gMany[k]];
        if (Ended(started))
          std::printf("exit %zu %lu\n", k + 1, ExitCodeOf(started));
        else
          std::printf("running %zu\n", k + 1);
      }
      for (std::size_t k = 0; k < gMany.size(); ++k)
        std::printf("shown %zu %zu\n", k + 1, gStarted[gMany[k]].shown.size());
      for (std::size_t k = 0; k < gMany.size(); ++k)
        for (const auto& [hwnd, description] : gStarted[gMany[k]].shown)
          std::printf("seen %zu %s\n", k + 1, description.c_str());
    } else if (command == "windows") {
      const std::string className = operand(), title = operand();
      int visible = 0, all = 0;
      for (HWND hwnd = FindWindowExA(nullptr, nullptr, className.c_str(), title.c_str()); hwnd;
           hwnd = FindWindowExA(nullptr, hwnd, className.c_str(), title.c_str())) {
        ++all;
        if (IsWindowVisible(hwnd)) ++visible;
      }
      std::printf("windows %d %d\n", visible, all);
    } else if (command == "copydata") {
      const std::string className = operand(), title = operand();
      const long type = std::strtol(operand(), nullptr, 10);
      const std::string hex = operand();
      std::string bytes = testing_support::HexDecode(hex);
      std::printf("answer %ld\n", static_cast<long>(SendCopyData(className, title, type, bytes)));
    } else if (command == "copydata-list") {
      const std::string className = operand(), title = operand();
      const long count = std::strtol(operand(), nullptr, 10);
      std::string bytes;
      for (long k = 1; k <= count; ++k) bytes += "p" + std::to_string(k) + "|";
      std::printf("answer %ld\n", static_cast<long>(SendCopyData(className, title, count, bytes, 2 * kWaitMs)));
    } else if (command == "steal-focus") {
      WNDCLASSA record{};
      record.lpfnWndProc = OwnWindowProc;
      record.hInstance = GetModuleHandleA(nullptr);
      record.lpszClassName = "WinTestClientWindow";
      RegisterClassA(&record);
      gOwnWindow = CreateWindowExA(0, record.lpszClassName, "wintestclient", WS_OVERLAPPEDWINDOW, 20, 20, 200, 100,
                                   nullptr, nullptr, record.hInstance, nullptr);
      if (!gOwnWindow) Fail("cannot make a window");
      ShowWindow(gOwnWindow, SW_SHOW);
      SetForegroundWindow(gOwnWindow);
      if (!WaitWatching([] { return GetForegroundWindow() == gOwnWindow; }, kWaitMs))
        Fail("the client's own window does not become the foreground window");
      std::printf("foreground own\n");
    } else if (command == "foreground") {
      HWND window = Window();
      WaitWatching([&] { return GetForegroundWindow() == window; }, kWaitMs / 3);
      HWND foreground = GetForegroundWindow();
      std::printf("foreground %s\n", foreground == window ? "window"
                                     : foreground         ? ClassOf(foreground).c_str()
                                                          : "none");
    } else if (command == "find") {
      Search search{operand(), operand(), gProcess.dwProcessId, nullptr};
      if (!WaitWatching([&] { return EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search)), search.found; },
                        kWaitMs))
        Fail("no visible window \"" + search.title + "\" of class " + search.className);
      gWindow = search.found;
      std::printf("window %p\n", static_cast<void*>(gWindow));
    } else if (command == "pid") {
      DWORD pid = 0;
      GetWindowThreadProcessId(Window(), &pid);
      std::printf("pid %lu\n", pid);
    } else if (command == "texts") {
      const std::string className = operand();
      for (HWND child = GetWindow(Window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (lstrcmpiA(ClassOf(child).c_str(), className.c_str()) == 0) {
          std::string text = TextOf(child);
          if (!text.empty()) std::printf("text %s\n", HexEncode(text).c_str());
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
      std::printf("memo %s\n", HexEncode(TextOf(Child("Edit", nullptr))).c_str());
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
      std::printf("focus %s %s\n", ClassOf(info.hwndFocus).c_str(), HexEncode(TextOf(info.hwndFocus)).c_str());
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
      const HANDLE process = gProcess.hProcess;
      if (!WaitWatching([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, kWaitMs))
        Fail("the process is still running");
      DWORD code = 0;
      GetExitCodeProcess(process, &code);
      std::printf("exit %lu\n", code);
      for (const Started& started : gStarted)
        if (started.info.hProcess == process) {
          std::printf("shown %zu\n", started.shown.size());
          for (const auto& [hwnd, description] : started.shown) std::printf("seen %s\n", description.c_str());
        }
    } else {
      Fail("unknown command " + command);
    }
    std::fflush(stdout);
  }
  return 0;
}
