// The guard's public face and the first instance's serving: each channel
// message becomes a call of the handler.
//
// What the first instance takes:
//   kRequestMessage          a request; the handler's reply goes back with
//                            the acknowledgement. Data that is no request
//                            is dropped without a reply.
//   kStartupIdMessage,       kept for the next parameter message, when the
//   kActivationTokenMessage  text can be an id or a token.
//   0 and up                 a parameter message: a request with those
//                            arguments, no working directory, and the
//                            activation kept; its sender expects no reply.
//                            A count far above the fields the data
//                            carries is no parameter message: dropped.
//   any other type           dropped.
#include <stdexcept>
#include <utility>

#include "guard/guard.h"
#include "guard/guard_impl.h"
#include "guard/guardaccess.h"
#include "guard/parammessage.h"
#include "runtime/format.h"

namespace uniqueinstance {

namespace {

// Marks the time the handler runs, also when it throws.
class HandlerScope {
 public:
  explicit HandlerScope(bool& flag) : FFlag(flag) { FFlag = true; }
  ~HandlerScope() { FFlag = false; }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  bool& FFlag;
};

// Tells the running threads apart: a thread-local object has an address
// of its own in each of them.
const void* ThisThread() {
  static thread_local char tag;
  return &tag;
}

}  // namespace

Guard::Impl::Impl(std::string identifier, Handler handler, Options options)
    : FThread(ThisThread()),
      FServerId(std::string(kServerIdPrefix) + identifier),
      FHandler(std::move(handler)),
      FOptions(options) {}

void Guard::Impl::CheckThread() const {
  if (ThisThread() != FThread)
    throw std::logic_error("uniqueinstance::Guard: used on a thread other than the one that made it");
}

Guard::Impl::~Impl() {
  *FAlive = false;
  if (FServer) {
    FServer->StopServer();
    FServer.reset();
  }
}

void Guard::Impl::Stop() {
  if (!FServing) return;
  FServing = false;
  FLoop.Wake();
  // The handler's reply is not set yet: OnMessage stops the server once it
  // is.
  if (FInHandler) {
    FStopPending = true;
    return;
  }
  StopServerNow();
}

void Guard::Impl::StopServerNow() {
  FStopPending = false;
  // Only stopped: the server may be inside its own delivery, which still
  // uses the object; it goes with the guard.
  if (FServer) FServer->StopServer();
}

void Guard::Impl::OnMessage() {
  const std::int32_t type = FServer->MsgType();
  const std::string& data = FServer->GetStringMessage();
  if (type == kRequestMessage) {
    Request request;
    std::string why;
    if (!DecodeRequest(data, request, why)) return;
    const Reply reply = Handle(request);
    std::string encoded;
    try {
      encoded = EncodeReply(reply);
    } catch (const std::invalid_argument&) {
    }
    if (encoded.empty() || encoded.size() > kMaxRequestSize)
      encoded =
          EncodeReply(Reply{1, runtime::Format("the reply is too large to send (%u bytes of text; at most %u in all)",
                                               static_cast<std::uint64_t>(reply.text.size()),
                                               static_cast<std::uint64_t>(kMaxRequestSize))});
    FServer->SetReplyData(std::move(encoded));
  } else if (type == kStartupIdMessage || type == kActivationTokenMessage) {
    if (IsActivationText(data)) (type == kStartupIdMessage ? FKeptStartupId : FKeptActivationToken) = data;
    return;
  } else if (ParamCountCarried(type, data)) {
    Request request;
    request.arguments = ParseParams(type, data);
    request.startupId = std::exchange(FKeptStartupId, {});
    request.activationToken = std::exchange(FKeptActivationToken, {});
    Handle(request);
  } else {
    return;
  }
  if (FStopPending) {
    std::weak_ptr<bool> alive = FAlive;
    FLoop.StopAfterReply([this, alive] {
      if (auto still = alive.lock(); still && *still && FStopPending) StopServerNow();
    });
  }
}

Reply Guard::Impl::Handle(const Request& request) {
  HandlerScope scope(FInHandler);
  try {
    return FHandler(request);
  } catch (const std::exception& e) {
    return Reply{1, e.what()};
  } catch (...) {
    return Reply{1, "the handler failed"};
  }
}

Guard::Guard(std::string identifier, Handler handler, Options options) {
  if (identifier.empty()) throw std::invalid_argument("uniqueinstance::Guard: the identifier is empty");
  if (!handler) throw std::invalid_argument("uniqueinstance::Guard: no handler");
  FImpl = std::make_unique<Impl>(std::move(identifier), std::move(handler), options);
}

Guard::~Guard() = default;

StartResult Guard::Start(const Request& request) {
  FImpl->CheckThread();
  return FImpl->Start(request);
}

bool Guard::Serving() const { return FImpl->FServing; }

void Guard::Dispatch() {
  FImpl->CheckThread();
  FImpl->FLoop.Dispatch();
}

void Guard::Serve() {
  FImpl->CheckThread();
  FImpl->FLoop.Serve([impl = FImpl.get()] { return impl->FServing || impl->FStopPending; });
}

void Guard::Stop() {
  FImpl->CheckThread();
  FImpl->Stop();
}

TSimpleIPCServer* GuardAccess::Server(const Guard& guard) {
  return guard.FImpl->FServing ? guard.FImpl->FServer.get() : nullptr;
}

}  // namespace uniqueinstance
