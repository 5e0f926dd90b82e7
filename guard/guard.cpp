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
#include "runtime/platformtext.h"
#include "runtime/scopedflag.h"

namespace uniqueinstance {

namespace {

// Tells the running threads apart: a thread-local object has an address
// of its own in each of them.
const void* ThisThread() {
  static thread_local char tag;
  return &tag;
}

}  // namespace

Guard::Impl::Impl(std::string identifier, Handler handler, Options options)
    : thread_(ThisThread()),
      identifier_(identifier),
      serverId_(std::string(kServerIdPrefix) + identifier),
      handler_(std::move(handler)),
      options_(options) {}

void Guard::Impl::CheckThread() const {
  if (ThisThread() != thread_)
    throw std::logic_error("uniqueinstance::Guard: used on a thread other than the one that made it");
}

Guard::Impl::~Impl() {
  *alive_ = false;
  if (server_) {
    server_->StopServer();
    server_.reset();
  }
}

void Guard::Impl::Stop() {
  if (!serving_) return;
  serving_ = false;
  loop_.Wake();
  // The handler's reply is not set yet: OnMessage stops the server once it
  // is.
  if (inHandler_) {
    stopPending_ = true;
    return;
  }
  StopServerNow();
}

void Guard::Impl::StopServerNow() {
  stopPending_ = false;
  // Only stopped: the server may be inside its own delivery, which still
  // uses the object; it goes with the guard.
  if (server_) server_->StopServer();
}

void Guard::Impl::OnMessage() {
  const std::int32_t type = server_->MsgType();
  const std::string& data = server_->GetStringMessage();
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
    server_->SetReplyData(std::move(encoded));
  } else if (type == kStartupIdMessage || type == kActivationTokenMessage) {
    if (IsActivationText(data)) (type == kStartupIdMessage ? keptStartupId_ : keptActivationToken_) = data;
    return;
  } else if (ParamCountCarried(type, data)) {
    Request request;
    // Its sender, which knows only this message, sent 8-bit text.
    request.arguments = ParseParams(type, runtime::Utf8FromPeerText(data));
    request.startupId = std::exchange(keptStartupId_, {});
    request.activationToken = std::exchange(keptActivationToken_, {});
    Handle(request);
  } else {
    return;
  }
  if (stopPending_) {
    std::weak_ptr<bool> alive = alive_;
    loop_.StopAfterReply([this, alive] {
      if (auto still = alive.lock(); still && *still && stopPending_) StopServerNow();
    });
  }
}

Reply Guard::Impl::Handle(const Request& request) {
  runtime::ScopedFlag scope(inHandler_);
  try {
    return handler_(request);
  } catch (const std::exception& e) {
    return Reply{1, e.what()};
  } catch (...) {
    return Reply{1, "the handler failed"};
  }
}

Guard::Guard(std::string identifier, Handler handler, Options options) {
  if (identifier.empty()) throw std::invalid_argument("uniqueinstance::Guard: the identifier is empty");
  if (!handler) throw std::invalid_argument("uniqueinstance::Guard: no handler");
  impl_ = std::make_unique<Impl>(std::move(identifier), std::move(handler), options);
}

Guard::~Guard() = default;

StartResult Guard::Start(const Request& request) {
  impl_->CheckThread();
  return impl_->Start(request);
}

bool Guard::Serving() const { return impl_->serving_; }

void Guard::Dispatch() {
  impl_->CheckThread();
  impl_->loop_.Dispatch();
}

void Guard::Serve() {
  impl_->CheckThread();
  impl_->loop_.Serve([impl = impl_.get()] { return impl->serving_ || impl->stopPending_; });
}

void Guard::Stop() {
  impl_->CheckThread();
  impl_->Stop();
}

const std::string& GuardAccess::StartFailure(const Guard& guard) { return guard.impl_->detail_; }

TSimpleIPCServer* GuardAccess::Server(const Guard& guard) {
  return guard.impl_->serving_ ? guard.impl_->server_.get() : nullptr;
}

}  // namespace uniqueinstance
