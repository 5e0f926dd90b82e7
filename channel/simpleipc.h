// simpleipc: the local message channel. A server endpoint, named by a server
// ID, receives messages (a signed 32-bit type and a run of bytes) that client
// endpoints in other processes of the same user send to it. The endpoints
// drive an abstract transport; each platform brings a built-in one, and a
// program may substitute its own through DefaultIPCServerClass and
// DefaultIPCClientClass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "channel/messagesize.h"
#include "runtime/component.h"
#include "runtime/exception.h"
#include "runtime/format.h"
#include "runtime/streams.h"

// <windows.h> defines SendMessage and PeekMessage as macros, to SendMessageA
// or SendMessageW (PeekMessageA/W) by UNICODE, and members of the channel
// carry those names. So that they keep them whichever a program includes
// first, the macros are saved and taken away while the classes are declared
// and restored at the end of this file (push_macro and pop_macro, which the
// compilers for Windows know). In a file where a macro is defined, a call
// written client.SendMessage(...) reads SendMessageA or SendMessageW: the
// classes answer those names too, forwarding to the member. Two things
// follow for a class derived from them: its members reach the Win32
// functions of those names only qualified (::SendMessageA), as the
// forwarders hide them; and a transport of a program's own declares and
// defines its SendMessage or PeekMessage where the macro is not defined
// (or after an #undef), else it overrides nothing and stays abstract.
#ifdef SendMessage
#define UI_SIMPLEIPC_SENDMESSAGE_SAVED
#pragma push_macro("SendMessage")
#undef SendMessage
#endif
#ifdef PeekMessage
#define UI_SIMPLEIPC_PEEKMESSAGE_SAVED
#pragma push_macro("PeekMessage")
#undef PeekMessage
#endif

namespace runtime {
class EventLoop;
}

class TSimpleIPCServer;
class TSimpleIPCClient;
class TIPCServerComm;
class TIPCClientComm;

// The channel's exception class.
class EIPCError : public runtime::Exception {
 public:
  using runtime::Exception::Exception;
};

// What became of a message that a send could not complete, each its own
// class so that a caller can tell them apart without reading texts:
//
// The server was not there, or went away before it took the message:
// nothing was delivered and nobody waits for it, so a sender may hold the
// election again (SErrServerNotActive, SErrServerGone).
class EIPCServerGone : public EIPCError {
 public:
  using EIPCError::EIPCError;
};
// The server is there but did not take the message within the sender's
// time (it is busy with others, stopped or hung): nothing was delivered,
// and the server will not take it later (SErrServerNotResponding).
class EIPCNotResponding : public EIPCError {
 public:
  using EIPCError::EIPCError;
};
// The server took the message and no whole answer came: it did not answer
// within the sender's time, ended before it answered, or its reply was lost
// on the way. An older server, which does not say when it takes a message,
// may have taken it. Either way the message must not be sent again
// (SErrNotAnswered, SErrEndedBeforeAnswer, SErrReplyLost, SErrMayHaveTaken).
class EIPCNotAnswered : public EIPCError {
 public:
  using EIPCError::EIPCError;
};
// Which of those it was, where the sender can tell: EIPCNotAnswered itself
// is a server that took the message and did not answer within the
// sender's time (SErrNotAnswered).
// The server ended after it took the message, before it answered
// (SErrEndedBeforeAnswer).
class EIPCEndedBeforeAnswer : public EIPCNotAnswered {
 public:
  using EIPCNotAnswered::EIPCNotAnswered;
};
// The server handled the message, and what it sent back did not arrive
// whole (SErrReplyLost).
class EIPCReplyLost : public EIPCNotAnswered {
 public:
  using EIPCNotAnswered::EIPCNotAnswered;
};
// A server that does not say when it takes a message did not answer within
// the sender's time: it may have taken it (SErrMayHaveTaken).
class EIPCMayHaveTaken : public EIPCNotAnswered {
 public:
  using EIPCNotAnswered::EIPCNotAnswered;
};
// The message is larger than the channel carries (channel::kMaxMessageSize,
// messagesize.h): nothing was sent (SErrMessageTooLarge).
class EIPCTooLarge : public EIPCError {
 public:
  using EIPCError::EIPCError;
};

// The system refused to carry the message to the server: its process runs
// with higher rights than the sender's (an instance started as
// administrator, a start that was not; Windows lets no message up across
// integrity levels that the receiver did not open its window to). Nothing
// was delivered, and no retry or new election changes that
// (SErrRefusedByRights).
class EIPCRefusedByRights : public EIPCError {
 public:
  using EIPCError::EIPCError;
};

// A server cannot be started, or a client cannot reach one, for want of a
// place of its own: on Unix the user's private directory cannot be made or
// is unsafe, or the server's lock or socket file cannot be made in it; on
// Windows the server's mutex or message window (or a client's reply
// window) cannot be made. Nobody else holds the name: a new election
// changes nothing (SErrFailedToCreateWindow, SErrServerNotActive with the
// directory's fault, SErrFailedToRegisterWindowClass).
class EIPCNoPlace : public EIPCError {
 public:
  using EIPCError::EIPCError;
};

using runtime::TNotifyEvent;

// Class references of the transports: each makes a new transport for the
// given endpoint. SimpleIPCClassOf<T>() gives the reference of class T.
using TIPCServerCommClass = std::function<std::unique_ptr<TIPCServerComm>(TSimpleIPCServer* owner)>;
using TIPCClientCommClass = std::function<std::unique_ptr<TIPCClientComm>(TSimpleIPCClient* owner)>;

template <class T>
auto SimpleIPCClassOf() {
  if constexpr (std::is_base_of_v<TIPCServerComm, T>)
    return TIPCServerCommClass([](TSimpleIPCServer* owner) { return std::make_unique<T>(owner); });
  else
    return TIPCClientCommClass([](TSimpleIPCClient* owner) { return std::make_unique<T>(owner); });
}

// Process-wide substitutes for the built-in transports; empty until set.
extern TIPCServerCommClass DefaultIPCServerClass;
extern TIPCClientCommClass DefaultIPCClientClass;

// The platform's built-in transports (what CommClass answers when the hooks
// above are empty).
TIPCServerCommClass PlatformIPCServerClass();
TIPCClientCommClass PlatformIPCClientClass();

// ---- endpoints ----

class TSimpleIPC : public runtime::TComponent {
 public:
  explicit TSimpleIPC(runtime::TComponent* owner);

  bool Active() const { return FActive; }
  void SetActive(bool value);
  const std::string& ServerID() const { return FServerID; }
  void SetServerID(const std::string& value);
  // True while a send or a read is in progress.
  bool Busy() const { return FBusy; }

  bool SetProperty(const std::string& name, const runtime::PropertyValue& value) override;

  // Raises EIPCError: Name, ": ", then the format text with args inserted.
  template <class... Args>
  [[noreturn]] void DoError(std::string_view format, const Args&... args) const {
    RaiseError(runtime::Format(format, args...));
  }
  // The same text, raised as E, a class of EIPCError that says what became
  // of a message (EIPCServerGone, say).
  template <class E, class... Args>
  [[noreturn]] void DoErrorAs(std::string_view format, const Args&... args) const {
    throw E(ErrorText(runtime::Format(format, args...)));
  }

 protected:
  virtual void Activate() = 0;
  virtual void Deactivate() = 0;
  void CheckInactive() const;
  void CheckActive() const;
  [[noreturn]] void RaiseError(const std::string& text) const;
  // Name, ": ", then text.
  std::string ErrorText(const std::string& text) const;

  bool FBusy = false;
  bool FActive = false;
  std::string FServerID;
};

class TSimpleIPCServer : public TSimpleIPC {
 public:
  static constexpr std::string_view kClassName = "TSimpleIPCServer";
  explicit TSimpleIPCServer(runtime::TComponent* owner);
  ~TSimpleIPCServer() override;
  std::string_view ClassName() const override { return kClassName; }

  bool Global() const { return FGlobal; }
  void SetGlobal(bool value);
  const TNotifyEvent& OnMessage() const { return FOnMessage; }
  void SetOnMessage(TNotifyEvent handler) { FOnMessage = std::move(handler); }
  // The event loop that serves the server, where the transport serves from
  // one (the Unix transport; the message-window transport is served by its
  // thread's message queue). Null, the default, is the loop that the
  // application object runs on the thread that starts the server
  // (runtime::CurrentEventLoop()). Set while inactive; the loop must outlive
  // the server's start.
  runtime::EventLoop* ServingLoop() const { return FServingLoop; }
  void SetServingLoop(runtime::EventLoop* loop);

  void StartServer();
  void StopServer();
  // Has the transport store the pending message, then runs OnMessage.
  void ReadMessage();

  // The last message received.
  std::int32_t MsgType() const { return FMsgType; }
  runtime::TStream& MsgData() { return *FMsgData; }
  const std::string& GetStringMessage() const { return FMsgData->DataString(); }
  // The transport of a started server, else null.
  TIPCServerComm* IPCComm() const { return FIPCComm.get(); }
  // From inside OnMessage: bytes that go back to the sender with the
  // acknowledgement of the message being handled (the last call counts).
  // A message handled without one is acknowledged as always, so a sender
  // that expects nothing back sees no difference. Each ReadMessage starts
  // without a reply.
  void SetReplyData(std::string data) {
    FReplyData = std::move(data);
    FDeferred = 0;
  }
  // From inside OnMessage: the message being handled is answered later, by
  // AnswerDeferred with the token this returns (never 0), from the serving
  // thread. The server goes on taking other messages meanwhile. A sender
  // that said it takes late answers is told at once that its message was
  // taken and its answer comes later; it then waits for as long as the
  // server runs. Another sender just waits for the answer, within its own
  // time; a transport that cannot hold a sender's answer (the message
  // window's, for a sender that does not take late answers) tells it that
  // its reply was lost. SetReplyData after this answers now after all.
  std::uint64_t DeferReply() {
    FReplyData.reset();
    FDeferred = ++FLastDeferred;
    return FDeferred;
  }
  // Sends the answer to a message DeferReply held: the reply's bytes, or
  // nothing for a plain acknowledgement. False when its sender can no
  // longer be told (it gave up or is gone, the server stopped, or the
  // token is no held message's); each token is answered once.
  bool AnswerDeferred(std::uint64_t token, std::optional<std::string> reply);

  bool SetProperty(const std::string& name, const runtime::PropertyValue& value) override;

 protected:
  void Activate() override;
  void Deactivate() override;
  virtual TIPCServerCommClass CommClass() const;

 private:
  friend class TIPCServerComm;

  bool FGlobal = false;
  runtime::EventLoop* FServingLoop = nullptr;
  std::optional<std::string> FReplyData;
  std::uint64_t FDeferred = 0;  // of the message being handled, when DeferReply held it
  std::uint64_t FLastDeferred = 0;
  TNotifyEvent FOnMessage;
  std::int32_t FMsgType = 0;
  std::unique_ptr<runtime::TStringStream> FMsgData;
  std::unique_ptr<TIPCServerComm> FIPCComm;
};

class TSimpleIPCClient : public TSimpleIPC {
 public:
  static constexpr std::string_view kClassName = "TSimpleIPCClient";
  explicit TSimpleIPCClient(runtime::TComponent* owner);
  ~TSimpleIPCClient() override;
  std::string_view ClassName() const override { return kClassName; }

  // Selects the non-global server of one process (its instance ID); empty
  // for a global server.
  const std::string& ServerInstance() const { return FServerInstance; }
  void SetServerInstance(const std::string& value) { FServerInstance = value; }

  // How long a send waits for the server to handle its message, in
  // milliseconds; 0 (the default) waits as long as it takes. A send that
  // runs out of time raises the not-responding error.
  std::uint32_t SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(std::uint32_t ms) { FSendTimeout = ms; }

  void Connect();
  void Disconnect();
  // Whether the server exists now; needs no connection.
  bool ServerRunning();
  // Connects when the server exists now (true), in one look where the
  // transport can: a later start that asks ServerRunning and then connects
  // looks twice. False, not connected, when no server is there; raises as
  // Connect does when one is there that takes no connection in time. An
  // active client answers true.
  bool ConnectIfRunning();
  // Whether a server holds this ID, also one that is still starting and does
  // not take messages yet; needs no connection.
  bool ServerClaimed();
  // Whether a send says that it takes late answers (false by default): a
  // server whose handler answers later (TSimpleIPCServer::DeferReply) then
  // tells it so when it takes the message, and the send waits for that
  // answer without its SendTimeout, for as long as the server runs; a
  // server that ends first raises EIPCEndedBeforeAnswer. Only a bounded
  // send (SendTimeout set) says so. Set while inactive.
  bool TakesLateAnswers() const { return FTakesLateAnswers; }
  void SetTakesLateAnswers(bool value) { FTakesLateAnswers = value; }
  // Sends type and the stream's whole content; returns when the server has
  // handled the message. Raises EIPCServerGone when the server went away
  // before it had (the message was not handled).
  void SendMessage(std::int32_t msgType, runtime::TStream& stream);
  // SendMessage as a file that includes <windows.h> spells it (top of file).
  void SendMessageA(std::int32_t msgType, runtime::TStream& stream) { SendMessage(msgType, stream); }
  void SendMessageW(std::int32_t msgType, runtime::TStream& stream) { SendMessage(msgType, stream); }
  void SendStringMessage(std::int32_t msgType, const std::string& data);
  // What the server sent back with the acknowledgement of the last message
  // sent (TSimpleIPCServer::SetReplyData); empty when it sent nothing back,
  // as a server that knows no replies never does.
  const std::optional<std::string>& ReplyData() const { return FReplyData; }

 protected:
  void Activate() override;
  void Deactivate() override;
  virtual TIPCClientCommClass CommClass() const;

 private:
  friend class TIPCClientComm;

  std::string FServerInstance;
  std::uint32_t FSendTimeout = 0;
  bool FTakesLateAnswers = false;
  std::optional<std::string> FReplyData;
  std::unique_ptr<TIPCClientComm> FIPCComm;
};

// ---- transports ----

class TIPCServerComm {
 public:
  explicit TIPCServerComm(TSimpleIPCServer* owner) : FOwner(owner) {}
  virtual ~TIPCServerComm() = default;
  TIPCServerComm(const TIPCServerComm&) = delete;
  TIPCServerComm& operator=(const TIPCServerComm&) = delete;

  // Tells this process apart from every other running one.
  virtual std::string GetInstanceID() const = 0;
  virtual void StartServer() = 0;
  virtual void StopServer() = 0;
  // True when a message waits to be read; waits up to timeoutMs (0: no
  // limit) for one to arrive when none is there.
  virtual bool PeekMessage(std::uint32_t timeoutMs) = 0;
  // PeekMessage as a file that includes <windows.h> spells it (top of file).
  bool PeekMessageA(std::uint32_t timeoutMs) { return PeekMessage(timeoutMs); }
  bool PeekMessageW(std::uint32_t timeoutMs) { return PeekMessage(timeoutMs); }
  // Stores the pending message (or the next waiting one) into the owner.
  virtual void ReadMessage() = 0;
  // Sends the answer to a message held for a late answer (the owner's
  // DeferReply); false when its sender cannot be told. A transport that
  // holds none answers false.
  virtual bool AnswerDeferred(std::uint64_t token, std::optional<std::string> reply) {
    (void)token;
    (void)reply;
    return false;
  }

  TSimpleIPCServer* Owner() const { return FOwner; }

 protected:
  // The owner's last message, which the transport fills.
  std::int32_t& OwnerMsgType() { return FOwner->FMsgType; }
  runtime::TStringStream& OwnerMsgData() { return *FOwner->FMsgData; }
  // The reply the owner's handler set for the message it handled last, taken
  // (the owner then has none); empty when it set none.
  std::optional<std::string> TakeOwnerReply() { return std::exchange(FOwner->FReplyData, std::nullopt); }
  // The token under which the owner's handler held the message it handled
  // last for a late answer (DeferReply), taken; 0 when it answered now.
  std::uint64_t TakeOwnerDeferral() { return std::exchange(FOwner->FDeferred, 0); }
  template <class... Args>
  [[noreturn]] void DoError(std::string_view format, const Args&... args) const {
    FOwner->DoError(format, args...);
  }
  template <class E, class... Args>
  [[noreturn]] void DoErrorAs(std::string_view format, const Args&... args) const {
    FOwner->template DoErrorAs<E>(format, args...);
  }

  TSimpleIPCServer* FOwner;
};

class TIPCClientComm {
 public:
  explicit TIPCClientComm(TSimpleIPCClient* owner) : FOwner(owner) {}
  virtual ~TIPCClientComm() = default;
  TIPCClientComm(const TIPCClientComm&) = delete;
  TIPCClientComm& operator=(const TIPCClientComm&) = delete;

  // Raises EIPCServerGone when no server of the name is there.
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool ServerRunning() = 0;
  // Connects when a server of the name is there (true); false when none is.
  // By default ServerRunning, then Connect.
  virtual bool ConnectIfRunning();
  // Whether a server holds the name, running or still starting. A transport
  // that cannot tell a starting server apart answers as ServerRunning does.
  virtual bool ServerClaimed() { return ServerRunning(); }
  // Sends the message; honours the owner's SendTimeout. Returns once the
  // server has handled it; raises EIPCServerGone when the server went away
  // before that. Stores what the server sent back with its acknowledgement
  // (SetOwnerReply); a transport that carries no replies stores nothing.
  virtual void SendMessage(std::int32_t msgType, runtime::TStream& stream) = 0;
  // SendMessage as a file that includes <windows.h> spells it (top of file).
  void SendMessageA(std::int32_t msgType, runtime::TStream& stream) { SendMessage(msgType, stream); }
  void SendMessageW(std::int32_t msgType, runtime::TStream& stream) { SendMessage(msgType, stream); }

  TSimpleIPCClient* Owner() const { return FOwner; }

 protected:
  void SetOwnerReply(std::optional<std::string> data) { FOwner->FReplyData = std::move(data); }
  template <class... Args>
  [[noreturn]] void DoError(std::string_view format, const Args&... args) const {
    FOwner->DoError(format, args...);
  }
  template <class E, class... Args>
  [[noreturn]] void DoErrorAs(std::string_view format, const Args&... args) const {
    FOwner->template DoErrorAs<E>(format, args...);
  }

  TSimpleIPCClient* FOwner;
};

#ifdef UI_SIMPLEIPC_SENDMESSAGE_SAVED
#pragma pop_macro("SendMessage")
#undef UI_SIMPLEIPC_SENDMESSAGE_SAVED
#endif
#ifdef UI_SIMPLEIPC_PEEKMESSAGE_SAVED
#pragma pop_macro("PeekMessage")
#undef UI_SIMPLEIPC_PEEKMESSAGE_SAVED
#endif
