// A start's decision: the election among every start of one identifier, and
// a later start's forwarding to the winner.
//
// A start that finds no server running tries to start one; the channel
// lets exactly one of any number of starts hold the ID. A start that lost
// (or found one running) sends its request to the holder once it takes
// messages. Everything a start waits for counts against one bound,
// Options::responseLimit, from the start's first look: a holder that never
// takes the request makes the start report that the instance does not
// respond; one that took it and did not answer in time, that it did not
// answer (the request must not be sent again). One that took it and said
// that its answer comes later (a late handler, Responder) is waited for
// without that bound, for as long as it runs. An instance that goes away
// before it took what the start sent (it was closing) took nothing that
// counts: the election is held again from the start, request first.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "channel/messagetexts.h"
#include "guard/guard_impl.h"
#include "guard/parammessage.h"
#include "runtime/format.h"
#include "runtime/platformtext.h"

namespace uniqueinstance {
namespace {

using Clock = std::chrono::steady_clock;
// A start that lost the election waits for the winner's server to take
// messages for as long as the winner holds the ID (it is alive and still
// starting), polling first at the shorter interval, then ever less often up
// to the longer one: every look costs the winner time, and on a slow machine
// seven losers looking every few milliseconds kept the winner from starting.
constexpr auto kWinnerPollFirst = std::chrono::milliseconds(5);
constexpr auto kWinnerPollMost = std::chrono::milliseconds(100);
// A start whose instance went away before it handled the request holds the
// election again after this pause, in which the stopping instance removes
// its files.
constexpr auto kReelectPause = std::chrono::milliseconds(5);

// What is left of the time until deadline, in milliseconds, at least 1 (a
// send timeout of 0 would mean no limit).
std::uint32_t MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<std::uint32_t>(std::clamp<long long>(left, 1, 0xFFFFFFFFLL));
}

[[noreturn]] void RaiseNotResponding(const TSimpleIPCClient& client) {
  client.DoErrorAs<EIPCNotResponding>(LoadResString(SErrServerNotResponding), client.ServerID());
}

// A result with the sentence for the program's user.
StartResult Outcomed(Outcome outcome, Cause cause, std::string error) {
  StartResult result;
  result.outcome = outcome;
  result.cause = cause;
  result.error = std::move(error);
  return result;
}

// The channel's text of an error: its endpoints have no name, so the text
// begins with the separator that would follow one.
std::string ChannelText(const std::exception& e) {
  std::string text = e.what();
  if (text.starts_with(": ")) text.erase(0, 2);
  return text;
}

// What the channel raised, as a cause and a sentence for the program's
// user. Decided by the error's class alone; the sentence names the
// identifier, never the server ID or a file.
StartResult FromChannel(const EIPCError& e, const std::string& identifier) {
  const auto with = [&](Outcome outcome, Cause cause, std::string_view format) {
    return Outcomed(outcome, cause, runtime::Format(format, identifier));
  };
  if (dynamic_cast<const EIPCNotResponding*>(&e))
    return with(Outcome::NotResponding, Cause::NotResponding,
                "The running instance of %s does not respond; the request was not delivered.");
  if (dynamic_cast<const EIPCEndedBeforeAnswer*>(&e))
    return with(Outcome::Unanswered, Cause::EndedBeforeAnswer,
                "The running instance of %s took the request but ended before it answered.");
  if (dynamic_cast<const EIPCReplyLost*>(&e))
    return with(Outcome::Unanswered, Cause::Unanswered,
                "The running instance of %s handled the request, but its reply was lost.");
  if (dynamic_cast<const EIPCMayHaveTaken*>(&e))
    return with(Outcome::Unanswered, Cause::Unanswered,
                "The running instance of %s did not answer in time; it may have taken the request.");
  if (dynamic_cast<const EIPCNotAnswered*>(&e))
    return with(Outcome::Unanswered, Cause::Unanswered,
                "The running instance of %s took the request but did not answer in time.");
  // The channel's size check, on a request that passed the guard's (a
  // transport of the program's own may carry less).
  if (dynamic_cast<const EIPCTooLarge*>(&e))
    return with(Outcome::TooLarge, Cause::TooLarge, "The request is too large for the running instance of %s.");
  // An instance of higher rights takes nothing from this start however
  // often it sends, and it still holds the ID.
  if (dynamic_cast<const EIPCRefusedByRights*>(&e))
    return with(Outcome::Refused, Cause::HigherRights, LoadResString(SErrRefusedByRights));
  if (dynamic_cast<const EIPCNoPlace*>(&e))
    return with(Outcome::Refused, Cause::NoUsablePlace,
                "%s cannot start: the private place its instance needs cannot be made or is not safe.");
  return with(Outcome::Refused, Cause::Other, "This start of %s failed in the channel to its instance.");
}

}  // namespace

StartResult Guard::Impl::Start(const Request& request) {
  if (started_) throw std::logic_error("uniqueinstance::Guard: Start is called once");
  started_ = true;
  // The text of what failed as the channel said it, for GuardAccess; the
  // result's sentence is the guard's own.
  auto failed = [this](StartResult result, std::string detail) {
    detail_ = std::move(detail);
    return result;
  };
  // Checked now, made only when it is sent: a start that becomes the first
  // instance never needs it, and one too large to send is refused before
  // anything is made.
  std::uint64_t requestSize = 0;
  try {
    requestSize = EncodedRequestSize(request);
  } catch (const std::invalid_argument& e) {
    return failed(Outcomed(Outcome::Refused, Cause::BadRequest, std::string("The request cannot be sent: ") + e.what()),
                  e.what());
  }
  std::string requestData;
  TSimpleIPCClient client(nullptr);
  client.SetServerID(serverId_);
  // A request held for a late answer is waited for as long as the instance
  // runs.
  client.SetTakesLateAnswers(true);
  const Clock::time_point deadline = Clock::now() + options_.responseLimit;
  try {
    for (;;) {
      try {
        if (!InstanceRunning(client, deadline) && BecomeFirst(client, deadline))
          return Outcomed(Outcome::First, Cause::None, {});
        if (options_.forward && requestSize > kMaxRequestSize) {
          const std::string text = runtime::Format(LoadResString(SErrMessageTooLarge), requestSize);
          return failed(Outcomed(Outcome::TooLarge, Cause::TooLarge, text), text);
        }
        if (requestData.empty()) requestData = EncodeRequest(request);
        return Forward(client, request, requestData, deadline);
      } catch (const EIPCServerGone&) {
        client.SetActive(false);
        if (Clock::now() >= deadline) RaiseNotResponding(client);
        std::this_thread::sleep_for(kReelectPause);
      }
    }
  } catch (const EIPCError& e) {
    return failed(FromChannel(e, identifier_), ChannelText(e));
  } catch (const runtime::Exception& e) {
    // A fault of the system under the channel (its text may name the
    // channel's files): the component shows it, the sentence does not.
    return failed(Outcomed(Outcome::Refused, Cause::Other,
                           runtime::Format("This start of %s failed in the channel to its instance.", identifier_)),
                  ChannelText(e));
  }
}

bool Guard::Impl::InstanceRunning(TSimpleIPCClient& client, Clock::time_point deadline) {
  if (!options_.forward) return client.ServerRunning();
  // The look for a running instance is the connection the request goes
  // on: one connection, and one look at the private directory, for a
  // later start.
  client.SetSendTimeout(MillisecondsLeft(deadline));
  return client.ConnectIfRunning();
}

bool Guard::Impl::BecomeFirst(TSimpleIPCClient& client, Clock::time_point deadline) {
  // Between the check for a running server and the start of this one,
  // another start may claim the ID: then this one is a later start after
  // all, once the winner's server takes messages, within the start's bound.
  // A server that was stopping when this start looked may instead free the
  // ID again: then the start is tried once more at once. A start that fails
  // while nobody holds the ID failed for a cause of its own, which is
  // reported at once.
  bool triedUnclaimed = false;
  auto poll = kWinnerPollFirst;
  for (;;) {
    auto server = std::make_unique<TSimpleIPCServer>(nullptr);
    server->SetServerID(serverId_);
    server->SetGlobal(true);
    server->SetServingLoop(loop_.ServerLoop());
    server->SetOnMessage([this](runtime::TObject*) { OnMessage(); });
    try {
      server->StartServer();
      server_ = std::move(server);
      serving_ = true;
      return true;
    } catch (const EIPCError&) {
      server.reset();
      if (client.ServerRunning()) return false;
      if (!client.ServerClaimed()) {
        if (triedUnclaimed) throw;
        triedUnclaimed = true;
        continue;
      }
      triedUnclaimed = false;
      if (Clock::now() >= deadline) RaiseNotResponding(client);
      std::this_thread::sleep_for(poll);
      poll = std::min<decltype(poll)>(poll * 2, kWinnerPollMost);
    }
  }
}

StartResult Guard::Impl::Forward(TSimpleIPCClient& client, const Request& request, const std::string& requestData,
                                 Clock::time_point deadline) {
  StartResult delivered;
  delivered.outcome = Outcome::Delivered;
  delivered.cause = Cause::None;
  if (!options_.forward) return delivered;
  // Each step waits only for what is left of the start's bound.
  auto send = [&](std::int32_t type, const std::string& data) {
    client.SetSendTimeout(MillisecondsLeft(deadline));
    client.SendStringMessage(type, data);
  };
  // Connected already, unless the start lost the election.
  client.SetSendTimeout(MillisecondsLeft(deadline));
  client.SetActive(true);
  send(kRequestMessage, requestData);
  if (const std::optional<std::string>& data = client.ReplyData()) {
    std::string why;
    if (!DecodeReply(*data, delivered.reply, why)) {
      detail_ = why;
      return Outcomed(
          Outcome::Refused, Cause::BadReply,
          runtime::Format("The running instance of %s did not answer with a reply (%s).", identifier_, why));
    }
    delivered.replied = true;
    return delivered;
  }
  // Taken without a reply: the instance knows only the parameter message.
  if (!request.startupId.empty()) send(kStartupIdMessage, request.startupId);
  if (!request.activationToken.empty()) send(kActivationTokenMessage, request.activationToken);
  // An instance that knows only the parameter message reads 8-bit text.
  send(static_cast<std::int32_t>(request.arguments.size()), runtime::PeerTextFromUtf8(FormatParams(request.arguments)));
  return delivered;
}

}  // namespace uniqueinstance
