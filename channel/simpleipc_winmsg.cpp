// The Win32 message-window transport of the local message channel.
//
// A started server is a hidden top-level window of class "KELMsgWindowCls"
// whose window name is the server's transport name, as UTF-16 that no code
// page converts (channel::WindowTitle: UTF-8 decoded, every other byte as
// U+DC00 + byte; an ASCII name is its own title, which peers that look with
// FindWindowA find). The class is a Unicode one, so that the title is
// stored as given. A client takes only a window of the class whose title
// equals the name's exactly: FindWindowExW ignores case, so it looks at
// each window that one finds. Two starts meet exactly when their names are
// equal byte for byte, whatever the code page. A client sends each
// message as one synchronous WM_COPYDATA:
// dwData the message type, cbData the byte count, lpData the bytes. The
// server window's procedure copies the message into its endpoint and, when
// the endpoint has a handler, runs the endpoint's read right away, so the
// handler runs on the server's GUI thread while the client waits in
// SendMessageA. The procedure answers 1 when a transport took the message and
// 0 when the window has none.
//
// Election. Finding no window and then creating one are two steps, so two
// starting servers could both succeed. A server therefore first claims its
// name with a named mutex in the session's local namespace and holds it
// while it runs; a second start of the same name finds the mutex already
// there and fails as if the window could not be made. The kernel drops the
// mutex with the last handle, so a crashed server blocks nothing. A start
// that lost tells a winner still making its window by the mutex. The
// mutex's name is ASCII (the hash of the name's bytes and their readable
// part, channel/servername.h), so it is exact and no code page touches it.
//
// Waiting. A client may bound its send (SendMessageTimeoutA): a server whose
// thread does not take the message in time is reported as not responding. Peers that
// speak only the window protocol still meet the server by its window.
//
// Rights. Windows carries no message from a process of lower integrity
// level to a window of a higher one that did not open itself to it: the
// send fails at once with ERROR_ACCESS_DENIED. A server window opens itself
// to nobody: an instance that runs as administrator takes no messages from
// a start that does not, and such a start raises EIPCRefusedByRights at once
// (no retry, no new election). A client's reply window opens itself to
// WM_COPYDATA and "KELMsgMayTake" from any level, so that a start that runs
// as administrator gets a normal instance's question and reply; the reply
// window takes them only from the window it sends to.
//
// The reply. A client passes a reply window of its own as the wParam of its
// WM_COPYDATA: a message-only window of class "KELMsgReplyCls", made when it
// connects. When the handler set a reply (SetReplyData) and wParam is a
// window, the server's procedure sends the reply back to it before it
// returns, as one WM_COPYDATA: wParam the server window, dwData the
// message's type, the bytes. It then answers 2 instead of 1. The reply
// window takes a WM_COPYDATA only while its client waits for the answer,
// and only from the window it sends to with the type it sent. The client
// takes a reply when the answer is 2 and its window got it; an answer of 2
// without one raises the reply-lost error (the message was handled, so it
// is no EIPCServerGone). A foreign client sends wParam 0 and gets 1, with
// nothing sent back; a foreign server answers 1, and the client has no
// reply. A handler that stops the server still has the reply it set before
// stopping sent back.
//
// Asking before taking. A client's reply window carries the property
// "KELMsgConfirms", and, while a bounded send waits, "KELMsgDeadline": the
// tick count (GetTickCount) at which the client gives up. A server window
// carries "KELMsgAsks". Such a server, before it takes a message whose
// reply window confirms, sends that window the registered message
// "KELMsgMayTake" (wParam the server window) and takes the message only
// when the answer is 1; the client answers 1 only while it still waits for
// that answer, and knows its message taken from then on. A message not
// taken is answered 0, as by a window without a transport. Every send to
// the client (the question, the reply) waits for as long as the client
// says it waits, never for a fixed time nor only while its thread looks
// busy: the client's thread is inside its own send, waiting for this very
// answer. A client whose send ran out of time so tells the taken message
// (EIPCNotAnswered) from one never taken (EIPCNotResponding); a server
// without "KELMsgAsks" (an older version, or a foreign program) may have
// taken it. An older client's reply window does not confirm: its reply
// goes as it always did, for at most kOlderReplyTimeoutMs, not to a thread
// the system sees as hung.
//
// Late answers. A bounded client that takes late answers gives its reply
// window the property "KELMsgTakesLater". When the handler holds such a
// client's message for a later answer (DeferReply), the procedure answers 3:
// taken, the answer comes later. The client then waits, pumping only the
// messages sent to its thread, until the answer comes to its reply window
// as a WM_COPYDATA from the server window (dwData the message's type; the
// data one byte 0x06, handled without a reply, or 0x07 and the reply's
// bytes), or until the server's window or process is gone: then the server
// ended before it answered (EIPCEndedBeforeAnswer). A held message of a
// client without the property cannot be answered later, as the procedure
// must return: it answers 2 with no reply sent, which that client reads as
// a reply lost on the way of a message that was handled.
//
// Going away. A message whose sender's window (its wParam) is no window any
// more is answered 0 and not taken: its sender gave up or ended. A
// stopping server clears its window's user-data slot before it
// destroys the window. A send whose window has gone before the procedure ran
// (the call fails and the window is no more), or whose procedure answered 0
// (no transport took the message), was not handled: the client raises
// EIPCServerGone and the sender may hold the election again. Otherwise the
// answer means nothing on the wire; a foreign server's procedure answers 1.
#include <windows.h>
// The transports here define operations of these names; the Win32
// functions are called by their A names below, qualified (::SendMessageA),
// since the transports' base classes answer those names too
// (channel/simpleipc.h).
#undef PeekMessage
#undef SendMessage

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "channel/messagetexts.h"
#include "channel/servername.h"
#include "channel/simpleipc.h"
#include "channel/unique_handle_win32.h"
#include "channel/winmsgcalls_win32.h"
#include "runtime/looperror.h"
#include "runtime/ownedwindow_win32.h"

namespace {

using channel::UniqueHandle;
using channel::WinMsgSystemCalls;

constexpr const char kWindowClassName[] = "KELMsgWindowCls";
constexpr const char kReplyClassName[] = "KELMsgReplyCls";
// The properties and the message of asking before taking.
constexpr const char kAsksProperty[] = "KELMsgAsks";
constexpr const char kConfirmsProperty[] = "KELMsgConfirms";
constexpr const char kDeadlineProperty[] = "KELMsgDeadline";
constexpr const char kMayTakeMessageName[] = "KELMsgMayTake";
// Late answers: the client's property, the procedure's answer, and the
// first byte of the late answer's data.
constexpr const char kTakesLaterProperty[] = "KELMsgTakesLater";
constexpr LRESULT kLaterAnswer = 3;
constexpr char kLateAck = 0x06;
constexpr char kLateReply = 0x07;
// How long a server waits for a client's thread to take a late answer: the
// client pumps its sent messages all the while it waits.
constexpr UINT kLateAnswerTimeoutMs = 10000;
// How often a client waiting for a late answer looks whether the server's
// window is still there (its process it waits on).
constexpr DWORD kLateLookMs = 100;
// How long a server waits for an older client's thread to take its reply.
constexpr UINT kOlderReplyTimeoutMs = 5000;
// How the server sends to a sender that confirms (the question, the reply):
// it takes no other sender's message meanwhile. Messages of others that
// came in during such a wait would otherwise be taken and handled inside
// it, each with sends of its own, and the sender asked first would wait
// for all of them.
constexpr UINT kToSender = SMTO_NORMAL | SMTO_BLOCK;
constexpr const char kMutexPrefix[] = "Local\\KELMsgWindowCls.";
// Only readable characters of a name go into its mutex name, and only so
// many; the hash tells names apart.
constexpr std::size_t kMutexNameReadable = 96;
// How often a bounded send asks again while the server's thread is hung.
constexpr DWORD kHungRetryMs = 100;
// ChangeWindowMessageFilterEx's action that lets a message in from any
// integrity level (MSGFLT_ALLOW).
constexpr DWORD kAllowFromAnyLevel = 1;

LRESULT CALLBACK MsgWndProc(HWND Window, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ReplyWndProc(HWND Window, UINT uMsg, WPARAM wParam, LPARAM lParam);

UINT MayTakeMessage() {
  static const UINT message = RegisterWindowMessageA(kMayTakeMessageName);
  return message;
}

// What a reply window says of its client's wait: whether the client
// confirms (else it is an older one), and its deadline, if it has one.
struct ClientWait {
  bool confirms = false;
  bool takesLater = false;
  std::optional<DWORD> deadline;

  static ClientWait Of(HWND replyWindow) {
    ClientWait wait;
    if (!replyWindow || !IsWindow(replyWindow)) return wait;
    wait.confirms = GetPropA(replyWindow, kConfirmsProperty) != nullptr;
    wait.takesLater = GetPropA(replyWindow, kTakesLaterProperty) != nullptr;
    if (HANDLE at = GetPropA(replyWindow, kDeadlineProperty))
      wait.deadline = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(at));
    return wait;
  }
  // For a SendMessageTimeoutA to the client: the time it still waits, in
  // milliseconds (INFINITE for a client that waits however long it takes);
  // 0 when it waits no more.
  UINT TimeLeft() const {
    if (!deadline) return INFINITE;
    const auto left = static_cast<LONG>(*deadline - GetTickCount());
    return left > 0 ? static_cast<UINT>(left) : 0;
  }
};

// One message in the server's window procedure, from before the handler
// runs until the reply is sent back. A handler that stops the server (its
// transport is freed then) hands the reply over to it on the way out.
struct Delivery {
  Delivery* outer = nullptr;  // a delivery that a nested loop of its handler interrupted
  std::optional<std::string> reply;
  std::uint64_t deferred = 0;  // the token under which the handler held it for a late answer
  bool detached = false;       // the transport has gone: the procedure must not touch it
};

std::string MutexName(const std::string& windowName) {
  return std::string(kMutexPrefix) + channel::HashDigits(windowName) + "." +
         channel::ReadablePart(windowName, kMutexNameReadable);
}

std::wstring WindowTitle(const std::string& windowName) {
  const std::u16string title = channel::WindowTitle(windowName);
  return std::wstring(title.begin(), title.end());
}

// Whether window's title is title exactly (same length, same code units).
// GetWindowTextW reads another process's title without asking its thread,
// so a hung server does not hold the look up.
bool HasTitle(HWND window, const std::wstring& title) {
  std::wstring text(title.size() + 2, L'\0');
  const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  return length >= 0 && static_cast<std::size_t>(length) == title.size() && text.compare(0, title.size(), title) == 0;
}

// The server window of the title, or null.
HWND FindServerWindow(const std::wstring& title) {
  static const std::wstring className(kWindowClassName, kWindowClassName + sizeof kWindowClassName - 1);
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, className.c_str(), title.c_str())))
    if (HasTitle(window, title)) return window;
  return nullptr;
}

class TWinMsgServerComm : public TIPCServerComm {
 public:
  explicit TWinMsgServerComm(TSimpleIPCServer* owner) : TIPCServerComm(owner) {
    FMsgWindowName = Owner()->ServerID();
    if (!Owner()->Global()) FMsgWindowName += "_" + GetInstanceID();
  }

  ~TWinMsgServerComm() override {
    if (FMsgWindow) StopServer();
  }

  // The process ID: it tells processes apart (every process of one
  // executable has the same module handle).
  std::string GetInstanceID() const override { return std::to_string(GetCurrentProcessId()); }

  void StartServer() override {
    UniqueHandle claim(CreateMutexA(nullptr, FALSE, MutexName(FMsgWindowName).c_str()));
    // A mutex that cannot be made leaves the server no place; one that
    // exists is the name held by another server.
    if (!claim) DoErrorAs<EIPCNoPlace>(LoadResString(SErrFailedToCreateWindow), FMsgWindowName);
    if (GetLastError() == ERROR_ALREADY_EXISTS) DoError(LoadResString(SErrFailedToCreateWindow), FMsgWindowName);
    FMsgWindow = AllocateHWND(FMsgWindowName);
    FClaim = std::move(claim);
  }

  void StopServer() override {
    // A handler stopping the server: the message it handles keeps the reply
    // set so far, and no delivery touches this transport again.
    if (FDelivery) KeepReply(*FDelivery);
    for (Delivery* d = FDelivery; d; d = d->outer) d->detached = true;
    FDelivery = nullptr;
    // Held messages' senders see the window go: ended before it answered.
    FHeld.clear();
    if (FMsgWindow) {
      RemovePropA(FMsgWindow, kAsksProperty);
      runtime::DestroyOwnedWindow(FMsgWindow);
    }
    FMsgWindow = nullptr;
    FClaim.Reset();
  }

  bool PeekMessage(std::uint32_t timeoutMs) override {
    if (FMsgPending) return true;
    const DWORD wait = timeoutMs == 0 ? INFINITE : timeoutMs;
    for (bool waited = false;; waited = true) {
      MSG msg;
      // Looking at the queue also delivers messages sent to the window,
      // which MsgWndProc stores.
      while (::PeekMessageA(&msg, FMsgWindow, 0, 0, PM_NOREMOVE)) {
        if (msg.message == WM_COPYDATA) return true;
        ::PeekMessageA(&msg, FMsgWindow, msg.message, msg.message, PM_REMOVE);  // discard what is ahead
      }
      if (FMsgPending) return true;
      if (waited) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_SENDMESSAGE);
    }
  }

  bool AnswerDeferred(std::uint64_t token, std::optional<std::string> reply) override {
    auto held = FHeld.find(token);
    if (held == FHeld.end()) return false;
    const Held to = held->second;
    FHeld.erase(held);
    if (!FMsgWindow || !IsWindow(to.replyWindow) || (reply && reply->size() > channel::kMaxMessageSize)) return false;
    std::string data(1, reply ? kLateReply : kLateAck);
    if (reply) data += *reply;
    COPYDATASTRUCT record;
    record.dwData = to.type;
    record.cbData = static_cast<DWORD>(data.size());
    record.lpData = data.data();
    DWORD_PTR taken = 0;
    return SendMessageTimeoutA(to.replyWindow, WM_COPYDATA, reinterpret_cast<WPARAM>(FMsgWindow),
                               reinterpret_cast<LPARAM>(&record), kToSender, kLateAnswerTimeoutMs, &taken) &&
           taken == 1;
  }

  // Keeps a message its handler held for a late answer, for a sender that
  // takes one (its reply window, the message's type).
  void Hold(std::uint64_t token, HWND replyWindow, ULONG_PTR type) { FHeld[token] = Held{replyWindow, type}; }

  void ReadMessage() override {
    if (FMsgPending) {
      FMsgPending = false;  // already stored by the window procedure
      return;
    }
    MSG msg;
    if (::PeekMessageA(&msg, FMsgWindow, 0, 0, PM_REMOVE) && msg.message == WM_COPYDATA) ReadMsgData(msg);
  }

  void ReadMsgData(const MSG& msg) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(msg.lParam);
    OwnerMsgType() = static_cast<std::int32_t>(record->dwData);
    OwnerMsgData().Assign(record->lpData, record->lpData ? record->cbData : 0);
  }

  // Called by MsgWndProc for a WM_COPYDATA that reached the window.
  void Received(const MSG& msg) {
    ReadMsgData(msg);
    FMsgPending = true;
    if (Owner()->OnMessage()) Owner()->ReadMessage();
  }

  // Around a message in MsgWndProc: EndDelivery takes the reply its handler
  // set (none when the handler did not run). A message that comes in while
  // a handler runs a loop of its own starts without a reply: the reply set
  // so far is kept for the message being handled. Not called once the
  // delivery is detached.
  void BeginDelivery(Delivery& delivery) {
    if (FDelivery) KeepReply(*FDelivery);
    delivery.outer = FDelivery;
    FDelivery = &delivery;
  }
  void EndDelivery(Delivery& delivery) {
    KeepReply(delivery);
    FDelivery = delivery.outer;
  }

 private:
  // The reply the owner holds now, if any, is the delivery's (the last set
  // counts).
  void KeepReply(Delivery& delivery) {
    if (std::optional<std::string> reply = TakeOwnerReply()) delivery.reply = std::move(reply);
    if (const std::uint64_t token = TakeOwnerDeferral()) delivery.deferred = token;
  }

  struct Held {
    HWND replyWindow;
    ULONG_PTR type;
  };

  HWND AllocateHWND(const std::string& windowName) {
    runtime::OwnedWindowFailure failure;
    HWND window = runtime::CreateOwnedWindow({kWindowClassName, MsgWndProc, true}, WindowTitle(windowName).c_str(),
                                             {WS_EX_TOOLWINDOW, WS_POPUP, nullptr}, this, failure);
    if (failure == runtime::OwnedWindowFailure::Class)
      DoErrorAs<EIPCNoPlace>(LoadResString(SErrFailedToRegisterWindowClass));
    if (!window) DoErrorAs<EIPCNoPlace>(LoadResString(SErrFailedToCreateWindow), windowName);
    SetPropA(window, kAsksProperty, reinterpret_cast<HANDLE>(1));
    return window;
  }

  HWND FMsgWindow = nullptr;
  std::string FMsgWindowName;
  bool FMsgPending = false;
  UniqueHandle FClaim;
  Delivery* FDelivery = nullptr;        // the innermost message in MsgWndProc
  std::map<std::uint64_t, Held> FHeld;  // by token: messages held for a late answer
};

LRESULT CALLBACK MsgWndProc(HWND Window, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_COPYDATA) return DefWindowProcW(Window, uMsg, wParam, lParam);
  auto* transport = runtime::WindowOwner<TWinMsgServerComm>(Window);
  if (!transport || !lParam) return 0;
  // Larger than the channel carries: dropped unread.
  if (reinterpret_cast<const COPYDATASTRUCT*>(lParam)->cbData > channel::kMaxMessageSize) return 0;
  const auto replyWindow = reinterpret_cast<HWND>(wParam);
  // A sender's window that is gone: the sender gave up (the system may
  // deliver a message after its send ran out of time) or ended. Nobody
  // waits for the message, and it is not taken.
  if (replyWindow && !IsWindow(replyWindow)) return 0;
  const ClientWait wait = ClientWait::Of(replyWindow);
  if (wait.confirms) {
    // Its sender decides whether the message is taken now.
    const UINT left = wait.TimeLeft();
    DWORD_PTR said = 0;
    if (left == 0 ||
        !SendMessageTimeoutA(replyWindow, MayTakeMessage(), reinterpret_cast<WPARAM>(Window), 0, kToSender, left,
                             &said) ||
        said != 1)
      return 0;
  }
  MSG msg{};
  msg.hwnd = Window;
  msg.message = uMsg;
  msg.wParam = wParam;
  msg.lParam = lParam;
  // An error of the handler must not unwind into the sender's SendMessageA
  // machinery; the application's loop shows it (see the platform layer).
  Delivery delivery;
  transport->BeginDelivery(delivery);
  try {
    transport->Received(msg);
  } catch (...) {
    runtime::ReportLoopError(std::current_exception());
  }
  if (!delivery.detached) transport->EndDelivery(delivery);
  if (delivery.deferred && !delivery.detached && replyWindow) {
    // Its sender hears later, if it takes late answers; else it cannot.
    if (!wait.takesLater || !IsWindow(replyWindow)) return 2;
    transport->Hold(delivery.deferred, replyWindow, reinterpret_cast<const COPYDATASTRUCT*>(lParam)->dwData);
    return kLaterAnswer;
  }
  // A sender that passed no window of its own (a foreign client) gets the
  // answer of old, and nothing sent back.
  if (!delivery.reply || !replyWindow || !IsWindow(replyWindow)) return 1;
  const auto* message = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  COPYDATASTRUCT record;
  record.dwData = message->dwData;
  record.cbData = static_cast<DWORD>(delivery.reply->size());
  record.lpData = delivery.reply->data();
  DWORD_PTR taken = 0;
  // A reply larger than the channel carries goes nowhere: its sender
  // learns from the answer 2 that it was lost.
  if (delivery.reply->size() <= channel::kMaxMessageSize) {
    if (wait.confirms) {
      if (const UINT left = wait.TimeLeft())
        SendMessageTimeoutA(replyWindow, WM_COPYDATA, reinterpret_cast<WPARAM>(Window),
                            reinterpret_cast<LPARAM>(&record), kToSender, left, &taken);
    } else {
      SendMessageTimeoutA(replyWindow, WM_COPYDATA, reinterpret_cast<WPARAM>(Window), reinterpret_cast<LPARAM>(&record),
                          SMTO_NORMAL | SMTO_ABORTIFHUNG, kOlderReplyTimeoutMs, &taken);
    }
  }
  return 2;
}

class TWinMsgClientComm : public TIPCClientComm {
 public:
  explicit TWinMsgClientComm(TSimpleIPCClient* owner) : TIPCClientComm(owner) {
    FMsgWindowName = Owner()->ServerID();
    if (!Owner()->ServerInstance().empty()) FMsgWindowName += "_" + Owner()->ServerInstance();
    FMsgWindowTitle = WindowTitle(FMsgWindowName);
  }

  ~TWinMsgClientComm() override { DestroyReplyWindow(); }

  void Connect() override {
    FMsgWindow = FindServerWindow(FMsgWindowTitle);
    if (!FMsgWindow) DoErrorAs<EIPCServerGone>(LoadResString(SErrServerNotActive), Owner()->ServerID());
    if (!FReplyWindow) FReplyWindow = AllocateReplyWindow();
  }

  void Disconnect() override {
    FMsgWindow = nullptr;
    DestroyReplyWindow();
  }

  bool ServerRunning() override { return FindServerWindow(FMsgWindowTitle) != nullptr; }

  // A starting server holds its name's mutex before its window exists; the
  // kernel drops the mutex with the last handle, so it names a live process.
  bool ServerClaimed() override {
    if (ServerRunning()) return true;
    return static_cast<bool>(UniqueHandle(OpenMutexA(SYNCHRONIZE, FALSE, MutexName(FMsgWindowName).c_str())));
  }

  void SendMessage(std::int32_t msgType, runtime::TStream& stream) override {
    const std::int64_t size = stream.Size();
    if (size > static_cast<std::int64_t>(channel::kMaxMessageSize))
      DoErrorAs<EIPCTooLarge>(LoadResString(SErrMessageTooLarge), static_cast<std::uint64_t>(size));
    // A memory-backed stream is sent from its own buffer, all of it whatever
    // its position; any other stream is copied whole first.
    runtime::TMemoryStream copy;
    runtime::TMemoryStream* buffer = dynamic_cast<runtime::TMemoryStream*>(&stream);
    if (!buffer) {
      copy.CopyFrom(stream);
      buffer = &copy;
    }
    COPYDATASTRUCT record;
    record.dwData = static_cast<ULONG_PTR>(static_cast<std::uint32_t>(msgType));
    record.cbData = static_cast<DWORD>(buffer->Size());
    record.lpData = buffer->Memory();
    // The receiver may want to come to the front: a foreground change is
    // only granted to a process the foreground process allows.
    DWORD serverProcess = 0;
    if (GetWindowThreadProcessId(FMsgWindow, &serverProcess) && serverProcess) AllowSetForegroundWindow(serverProcess);
    // The reply window takes what the server sends back during this send.
    FAwaiting = true;
    FTaken = false;
    FAwaitedType = record.dwData;
    FReply.reset();
    LRESULT answer;
    try {
      answer = Send(record);
    } catch (...) {
      FAwaiting = false;
      throw;
    }
    FAwaiting = false;
    if (answer == kLaterAnswer && FSaidLater) {
      AwaitLateAnswer(serverProcess);
      if (!FReply) return;
      answer = 2;
    }
    if (answer != 2) return;
    if (!FReply) DoErrorAs<EIPCReplyLost>(LoadResString(SErrReplyLost), Owner()->ServerID());
    SetOwnerReply(std::move(FReply));
    FReply.reset();
  }

  // Called by ReplyWndProc for the question of window from whether it may
  // take the message now: yes while this client waits for its answer.
  bool MayTake(HWND from) {
    if (!FAwaiting || from != FMsgWindow) return false;
    FTaken = true;
    return true;
  }

  // Called by ReplyWndProc for a WM_COPYDATA sent to the reply window by
  // window from: taken while this client waits for the answer to a message
  // of the same type that it sent to from.
  bool ReplyArrived(HWND from, const COPYDATASTRUCT& record) {
    if (from != FMsgWindow || record.dwData != FAwaitedType) return false;
    const char* bytes = static_cast<const char*>(record.lpData);
    const std::size_t size = bytes ? record.cbData : 0;
    if (FAwaitingLate) {
      // The late answer: its first byte says whether a reply follows.
      if (size == 0 || (bytes[0] != kLateAck && bytes[0] != kLateReply)) return false;
      if (bytes[0] == kLateReply) FReply.emplace(bytes + 1, size - 1);
      FAwaitingLate = false;
      return true;
    }
    if (!FAwaiting) return false;
    FReply.emplace(bytes, size);
    return true;
  }

 private:
  // After the answer 3: waits for the late answer for as long as the server
  // runs, handling only what is sent to this thread (the answer comes as a
  // sent WM_COPYDATA). A server whose process ends, or whose window goes,
  // before the answer came ended before it answered.
  void AwaitLateAnswer(DWORD serverProcess) {
    UniqueHandle process(serverProcess ? OpenProcess(SYNCHRONIZE, FALSE, serverProcess) : nullptr);
    HANDLE handle = process.Get();
    FAwaitingLate = true;
    auto handleSent = [] {
      MSG msg;
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    };
    for (;;) {
      const DWORD woke =
          MsgWaitForMultipleObjects(handle ? 1 : 0, handle ? &handle : nullptr, FALSE, kLateLookMs, QS_SENDMESSAGE);
      handleSent();
      if (!FAwaitingLate) return;
      const bool ended = (handle && woke == WAIT_OBJECT_0) || !IsWindow(FMsgWindow) || woke == WAIT_FAILED;
      if (ended) {
        // An answer sent just before the end is taken first.
        handleSent();
        if (!FAwaitingLate) return;
        FAwaitingLate = false;
        DoErrorAs<EIPCEndedBeforeAnswer>(LoadResString(SErrEndedBeforeAnswer), Owner()->ServerID());
      }
    }
  }

  // Sends the message record with the reply window as wParam, honouring the
  // owner's SendTimeout; the server's answer. Raises for a send that was
  // not handled or not taken in time.
  LRESULT Send(COPYDATASTRUCT& record) {
    const auto replyWindow = reinterpret_cast<WPARAM>(FReplyWindow);
    const std::uint32_t timeout = Owner()->SendTimeout();
    // The server sends to the reply window for as long as this send waits.
    if (timeout == 0)
      RemovePropA(FReplyWindow, kDeadlineProperty);
    else
      SetPropA(FReplyWindow, kDeadlineProperty,
               reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>((GetTickCount() + timeout) | 1)));
    // A bounded sender that takes late answers says so.
    FSaidLater = timeout != 0 && Owner()->TakesLateAnswers();
    if (FSaidLater)
      SetPropA(FReplyWindow, kTakesLaterProperty, reinterpret_cast<HANDLE>(1));
    else
      RemovePropA(FReplyWindow, kTakesLaterProperty);
    const channel::WinMsgCalls& calls = WinMsgSystemCalls();
    if (timeout == 0) {
      // 0 both when the call failed and when no transport took the message.
      SetLastError(ERROR_SUCCESS);
      const LRESULT answer = calls.sendMessage(FMsgWindow, WM_COPYDATA, replyWindow, reinterpret_cast<LPARAM>(&record));
      if (answer == 0) {
        if (Refused(GetLastError())) RefusedByRights();
        ServerGone();
      }
      return answer;
    }
    // A bounded send gives up on a server whose thread does not take the
    // message in time. The system refuses at once to queue a message for a
    // thread it sees as hung (one that has taken no messages for seconds,
    // such as a first instance still starting on a loaded machine), so such
    // a message is never handled late; it is offered again until the time
    // is up.
    const DWORD started = GetTickCount();
    for (DWORD elapsed = 0; elapsed < timeout; elapsed = GetTickCount() - started) {
      DWORD_PTR answer = 0;
      SetLastError(ERROR_SUCCESS);
      if (calls.sendMessageTimeout(FMsgWindow, WM_COPYDATA, replyWindow, reinterpret_cast<LPARAM>(&record),
                                   SMTO_NORMAL | SMTO_ABORTIFHUNG, timeout - elapsed, &answer)) {
        if (answer == 0) ServerGone();
        return static_cast<LRESULT>(answer);
      }
      const DWORD error = GetLastError();
      // Taken, and the time ran out before the answer came, or the server
      // ended before it answered.
      if (FTaken) break;
      if (!IsWindow(FMsgWindow)) ServerGone();
      // Refused, not hung: asking again changes nothing.
      if (Refused(error)) RefusedByRights();
      Sleep(kHungRetryMs);
    }
    const std::string& id = Owner()->ServerID();
    if (FTaken && IsWindow(FMsgWindow)) DoErrorAs<EIPCNotAnswered>(LoadResString(SErrNotAnswered), id);
    if (FTaken) DoErrorAs<EIPCEndedBeforeAnswer>(LoadResString(SErrEndedBeforeAnswer), id);
    // A server that asks has not taken it, and will not: it asks first. An
    // older or foreign one does not say.
    if (GetPropA(FMsgWindow, kAsksProperty)) DoErrorAs<EIPCNotResponding>(LoadResString(SErrServerNotResponding), id);
    DoErrorAs<EIPCMayHaveTaken>(LoadResString(SErrMayHaveTaken), id);
  }

  [[noreturn]] void ServerGone() const {
    DoErrorAs<EIPCServerGone>(LoadResString(SErrServerGone), Owner()->ServerID());
  }

  // Whether a send that failed with error was refused by the system for
  // the server's higher rights. A send whose server thread ended fails with
  // the same error (Wine), and so does one to a server that went away: the
  // window is still there only in the first case. The server never saw a
  // refused message, so never asked to take it.
  bool Refused(DWORD error) const { return error == ERROR_ACCESS_DENIED && !FTaken && IsWindow(FMsgWindow); }

  [[noreturn]] void RefusedByRights() const {
    DoErrorAs<EIPCRefusedByRights>(LoadResString(SErrRefusedByRights), Owner()->ServerID());
  }

  // A message-only window of this thread that the server sends replies to.
  HWND AllocateReplyWindow() {
    runtime::OwnedWindowFailure failure;
    HWND window = runtime::CreateOwnedWindow({kReplyClassName, ReplyWndProc}, "", {0, 0, HWND_MESSAGE}, this, failure);
    if (failure == runtime::OwnedWindowFailure::Class)
      DoErrorAs<EIPCNoPlace>(LoadResString(SErrFailedToRegisterWindowClass));
    if (!window) DoErrorAs<EIPCNoPlace>(LoadResString(SErrFailedToCreateWindow), kReplyClassName);
    SetPropA(window, kConfirmsProperty, reinterpret_cast<HANDLE>(1));
    // A server of lower rights than this client's may ask and reply.
    if (const auto allow = WinMsgSystemCalls().changeWindowMessageFilterEx) {
      allow(window, WM_COPYDATA, kAllowFromAnyLevel, nullptr);
      allow(window, MayTakeMessage(), kAllowFromAnyLevel, nullptr);
    }
    return window;
  }

  void DestroyReplyWindow() {
    if (!FReplyWindow) return;
    RemovePropA(FReplyWindow, kConfirmsProperty);
    RemovePropA(FReplyWindow, kDeadlineProperty);
    RemovePropA(FReplyWindow, kTakesLaterProperty);
    runtime::DestroyOwnedWindow(FReplyWindow);
    FReplyWindow = nullptr;
  }

  std::string FMsgWindowName;
  std::wstring FMsgWindowTitle;
  HWND FMsgWindow = nullptr;
  HWND FReplyWindow = nullptr;
  bool FAwaiting = false;      // inside a send, where a reply may come
  bool FTaken = false;         // the server asked, and was told yes, during this send
  bool FSaidLater = false;     // this send said it takes late answers
  bool FAwaitingLate = false;  // after the answer 3, until the late answer came
  ULONG_PTR FAwaitedType = 0;
  std::optional<std::string> FReply;  // what came during the send
};

LRESULT CALLBACK ReplyWndProc(HWND Window, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == MayTakeMessage()) {
    auto* client = runtime::WindowOwner<TWinMsgClientComm>(Window);
    return client && client->MayTake(reinterpret_cast<HWND>(wParam)) ? 1 : 0;
  }
  if (uMsg != WM_COPYDATA) return DefWindowProcA(Window, uMsg, wParam, lParam);
  auto* client = runtime::WindowOwner<TWinMsgClientComm>(Window);
  if (!client || !lParam) return 0;
  return client->ReplyArrived(reinterpret_cast<HWND>(wParam), *reinterpret_cast<const COPYDATASTRUCT*>(lParam)) ? 1 : 0;
}

}  // namespace

channel::WinMsgCalls& channel::WinMsgSystemCalls() {
  static WinMsgCalls calls{&::SendMessageTimeoutA, &::SendMessageA,
                           reinterpret_cast<ChangeWindowMessageFilterExCall>(reinterpret_cast<void*>(
                               GetProcAddress(GetModuleHandleA("user32.dll"), "ChangeWindowMessageFilterEx")))};
  return calls;
}

TIPCServerCommClass PlatformIPCServerClass() { return SimpleIPCClassOf<TWinMsgServerComm>(); }
TIPCClientCommClass PlatformIPCClientClass() { return SimpleIPCClassOf<TWinMsgClientComm>(); }
