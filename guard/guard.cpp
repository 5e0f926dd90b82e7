// The guard's public face and the first instance's serving: each channel
// message becomes a call of the handler.
//
// What the first instance takes:
//   kRequestMessage          a request; the handler's reply goes back with
//                            the acknowledgement, or, from a late handler
//                            that keeps its Responder, whenever it answers.
//                            Data that is no request is dropped without a
//                            reply.
//   kStartupIdMessage,       kept for the next parameter message, when the
//   kActivationTokenMessage  text can be an id or a token.
//   0 and up                 a parameter message: a request with those
//                            arguments, no working directory, and the
//                            activation kept; its sender expects no reply.
//                            A count far above the fields the data
//                            carries is no parameter message: dropped.
//   any other type           dropped.
#include <exception>
#include <optional>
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

// What goes back for reply: its encoding, or status 1 and a text that
// says so for a reply too large to travel.
std::string ReplyToSend(const Reply& reply) {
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
  return encoded;
}

}  // namespace

// One request's answer, shared by its responder and, while the handler
// runs, the guard (which answers for a handler that throws).
struct Responder::State {
  Guard::Impl* impl;
  std::weak_ptr<bool> alive;  // the guard's
  std::uint64_t token;        // under which the channel holds the request; 0 for none
  bool sends;                 // its sender expects a reply (a request message)
  bool answered = false;
};

Responder::Responder() = default;
Responder::Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
Responder::Responder(Responder&& other) noexcept : state_(std::move(other.state_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    Responder replaced(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (!state_ || state_->answered) return;
  std::shared_ptr<bool> alive = state_->alive.lock();
  if (!alive || !*alive || ThisThread() != state_->impl->thread_) return;
  // Destroyed as the handler throws: the guard answers with the error.
  Guard::Impl& impl = *state_->impl;
  if (std::uncaught_exceptions() > 0 && impl.inHandler_ && state_->token == impl.handlingToken_) return;
  try {
    Answer(Reply{1, "the request was not answered"});
  } catch (...) {
  }
}

void Responder::Answer(Reply reply) {
  if (!state_ || state_->answered) throw std::logic_error("uniqueinstance::Responder: answered already");
  std::shared_ptr<bool> alive = state_->alive.lock();
  const bool guardThere = alive && *alive;
  if (guardThere) state_->impl->CheckThread();
  state_->answered = true;
  if (guardThere && state_->sends) state_->impl->SendReply(state_->token, reply);
}

bool Responder::Pending() const { return state_ && !state_->answered; }

Guard::Impl::Impl(std::string identifier, Handler handler, LateHandler lateHandler, Options options)
    : thread_(ThisThread()),
      identifier_(identifier),
      serverId_(std::string(kServerIdPrefix) + identifier),
      handler_(std::move(handler)),
      lateHandler_(std::move(lateHandler)),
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
  // Their senders learn that the instance ended before it answered.
  held_.clear();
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
    Deliver(request, true);
  } else if (type == kStartupIdMessage || type == kActivationTokenMessage) {
    if (IsActivationText(data)) (type == kStartupIdMessage ? keptStartupId_ : keptActivationToken_) = data;
    return;
  } else if (ParamCountCarried(type, data)) {
    Request request;
    // Its sender, which knows only this message, sent 8-bit text.
    request.arguments = ParseParams(type, runtime::Utf8FromPeerText(data));
    request.startupId = std::exchange(keptStartupId_, {});
    request.activationToken = std::exchange(keptActivationToken_, {});
    Deliver(request, false);
  } else {
    return;
  }
  StopOncePending();
}

void Guard::Impl::StopOncePending() {
  if (!stopPending_) return;
  std::weak_ptr<bool> alive = alive_;
  loop_.StopAfterReply([this, alive] {
    if (auto still = alive.lock(); still && *still && stopPending_) StopServerNow();
  });
}

void Guard::Impl::Deliver(const Request& request, bool sends) {
  runtime::ScopedFlag delivering(inMessage_);
  if (lateHandler_) {
    HandleLate(request, sends);
  } else if (handler_) {
    const Reply reply = Handle(request);
    if (sends) server_->SetReplyData(ReplyToSend(reply));
  } else {
    // No handler yet: the sender is told its request was taken, and the
    // handler answers it once the program gives one (SetHandler).
    held_.push_back({request, sends ? server_->DeferReply() : 0, sends});
  }
}

void Guard::Impl::DeliverWaiting() {
  if (thisStart_) {
    const Request own = std::move(*thisStart_);
    thisStart_.reset();
    // Its start is this process: the answer goes to nobody.
    if (lateHandler_)
      HandleLate(own, false);
    else
      Handle(own);
  }
  // The handler may take the guard's loop meanwhile and have more held:
  // one at a time, in the order they came.
  while (HasHandler() && !held_.empty()) {
    HeldRequest next = std::move(held_.front());
    held_.erase(held_.begin());
    if (lateHandler_) {
      HandleLate(next.request, next.sends, next.token);
    } else {
      const Reply reply = Handle(next.request);
      if (next.sends) SendReply(next.token, reply);
    }
  }
  StopOncePending();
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

// A late handler's request that expects a reply is held by the channel
// (DeferReply) before the handler runs: an answer in the handler replaces
// that with a reply sent now (SetReplyData), one later goes to the held
// request (AnswerDeferred).
void Guard::Impl::HandleLate(const Request& request, bool sends, std::uint64_t heldUnder) {
  runtime::ScopedFlag scope(inHandler_);
  const std::uint64_t token = heldUnder != 0 ? heldUnder : sends ? server_->DeferReply() : 0;
  auto state = std::make_shared<Responder::State>(Responder::State{this, alive_, token, sends});
  handlingToken_ = token;
  std::optional<Reply> failure;
  try {
    lateHandler_(request, Responder(state));
  } catch (const std::exception& e) {
    failure = Reply{1, e.what()};
  } catch (...) {
    failure = Reply{1, "the handler failed"};
  }
  if (failure && !state->answered) {
    state->answered = true;
    if (sends) SendReply(token, *failure);
  }
  handlingToken_ = 0;
}

void Guard::Impl::SendReply(std::uint64_t token, const Reply& reply) {
  if (!server_) return;
  if (inMessage_ && inHandler_ && token == handlingToken_)
    server_->SetReplyData(ReplyToSend(reply));
  else
    server_->AnswerDeferred(token, ReplyToSend(reply));
}

Guard::Guard(std::string identifier, Handler handler, Options options) {
  if (identifier.empty()) throw std::invalid_argument("uniqueinstance::Guard: the identifier is empty");
  if (!handler) throw std::invalid_argument("uniqueinstance::Guard: no handler");
  impl_ = std::make_unique<Impl>(std::move(identifier), std::move(handler), LateHandler(), options);
}

Guard::Guard(std::string identifier, Options options) {
  if (identifier.empty()) throw std::invalid_argument("uniqueinstance::Guard: the identifier is empty");
  impl_ = std::make_unique<Impl>(std::move(identifier), Handler(), LateHandler(), options);
}

void Guard::SetHandler(Handler handler) {
  impl_->CheckThread();
  if (!handler) throw std::invalid_argument("uniqueinstance::Guard: no handler");
  impl_->lateHandler_ = nullptr;
  impl_->handler_ = std::move(handler);
  impl_->DeliverWaiting();
}

void Guard::SetHandler(LateHandler handler) {
  impl_->CheckThread();
  if (!handler) throw std::invalid_argument("uniqueinstance::Guard: no handler");
  impl_->handler_ = nullptr;
  impl_->lateHandler_ = std::move(handler);
  impl_->DeliverWaiting();
}

Guard::Guard(std::string identifier, LateHandler handler, Options options) {
  if (identifier.empty()) throw std::invalid_argument("uniqueinstance::Guard: the identifier is empty");
  if (!handler) throw std::invalid_argument("uniqueinstance::Guard: no handler");
  impl_ = std::make_unique<Impl>(std::move(identifier), Handler(), std::move(handler), options);
}

Guard::~Guard() = default;

StartResult Guard::Start(const Request& request) {
  impl_->CheckThread();
  StartResult result = impl_->Start(request);
  if (result.outcome == Outcome::First && impl_->options_.handleThisStart) {
    impl_->thisStart_ = request;
    if (impl_->HasHandler()) impl_->DeliverWaiting();
  }
  return result;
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
