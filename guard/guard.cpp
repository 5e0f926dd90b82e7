// The guard's public face and the first instance's serving: each channel
// message becomes a call of the handler.
//
// What the first instance takes:
//   kRequestMessage          a request; the handler's reply goes back with
//                            the acknowledgement. Data that is no request
//                            is dropped without a reply.
//   kStartupIdMessage,       kept for the next parameter message, when the
//   kActivationTokenMessage  text can be an id or a token.
//   0 .. kMaxParamCount      a parameter message: a request with those
//                            arguments, no working directory, and the
//                            activation kept; its sender expects no reply.
//   any other type           dropped.
#include <stdexcept>
#include <utility>

#include "guard/guard.h"
#include "guard/guard_impl.h"
#include "guard/guardaccess.h"
#include "guard/parammessage.h"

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

}  // namespace

Guard::Impl::Impl(std::string identifier, Handler handler, Options options)
    : FServerId(std::string(kServerIdPrefix) + identifier), FHandler(std::move(handler)), FOptions(options) {}

Guard::Impl::~Impl() {
  *FAlive = false;
  if (FServer) {
    FServer->StopServer();
    FServer.reset();
  }
  FLoop.Leave();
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
  FLoop.Leave();
}

void Guard::Impl::OnMessage() {
  const std::int32_t type = FServer->MsgType();
  const std::string& data = FServer->GetStringMessage();
  if (type == kRequestMessage) {
    Request request;
    std::string why;
    if (!DecodeRequest(data, request, why)) return;
    const Reply reply = Handle(request);
    try {
      FServer->SetReplyData(EncodeReply(reply));
    } catch (const std::invalid_argument&) {
      FServer->SetReplyData(EncodeReply(Reply{1, "the reply is too large to send"}));
    }
  } else if (type == kStartupIdMessage || type == kActivationTokenMessage) {
    if (IsActivationText(data)) (type == kStartupIdMessage ? FKeptStartupId : FKeptActivationToken) = data;
    return;
  } else if (type >= 0 && type <= kMaxParamCount) {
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

StartResult Guard::Start(const Request& request) { return FImpl->Start(request); }

bool Guard::Serving() const { return FImpl->FServing; }

void Guard::Dispatch() { FImpl->FLoop.Dispatch(); }

void Guard::Serve() {
  FImpl->FLoop.Serve([impl = FImpl.get()] { return impl->FServing || impl->FStopPending; });
}

void Guard::Stop() { FImpl->Stop(); }

TSimpleIPCServer* GuardAccess::Server(const Guard& guard) {
  return guard.FImpl->FServing ? guard.FImpl->FServer.get() : nullptr;
}

}  // namespace uniqueinstance
