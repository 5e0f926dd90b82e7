// A program that adopts the guard as any C++ program would, for the tests
// (tests/guard/guard_library_test.cpp). It starts, prints what became of
// the start and, as the first instance, every request it is handed.
//
//   guard_peer [OPTIONS] [-- ARGUMENTS...]
//     --id ID             the identifier (default PeerTest)
//     --limit MS          Options::responseLimit
//     --loop MODE         how the first instance serves: serve, poll, glib
//     --reply STATUS TEXT what the handler answers (default 0, "ok")
//     --throw TEXT        the handler throws an error with this text
//     --stop-after N      the handler stops the guard at the Nth request
//     --hang-on ARG       the handler never returns for a request whose
//                         first argument is ARG
//     --slow-on ARG MS    the handler takes MS milliseconds for a request
//                         whose first argument is ARG
//     --late ARG MS       a late handler (uniqueinstance::LateHandler): a
//                         request whose first argument is ARG is held and
//                         answered MS milliseconds after it came, from a
//                         timer of the first instance's own loop, with
//                         TEXT "late: " and its last argument; any other
//                         is answered at once. The loop then is that
//                         loop, whatever --loop says.
//     --release ARG       (with --late) a request whose first argument is
//                         ARG has every held request answered now
//     --drop ARG          (with --late) the handler lets the responder of a
//                         request whose first argument is ARG go unanswered
//     --this-start        Options::handleThisStart: the first instance's own
//                         request goes to the handler too
//     --handler-when FILE the guard is made without a handler; the first
//                         instance serves without one until FILE exists,
//                         prints "handler" and gives it (Guard::SetHandler)
//     --reply-size N      the reply's text is N bytes (in place of TEXT)
//     --data-size N       the start sends N bytes of application data
//     --env NAME          an environment variable the start sends
//     --add-env NAME VALUE a pair put into the request as it is, past
//                         ThisStart's checks
//     --setenv NAME=VALUE set before the start
//     --chdir DIR         the start's working directory
//     --wait-for FILE     hold the start until FILE exists
//     --main-args ...     the start takes main's own argc and argv, as a
//                         program does: every argument, these options too;
//                         the arguments after it are the start's alone
// Lines (strings as hexadecimal text, tests/common/text.h):
//   first
//   request N count=K args=HEX,HEX,... cwd=HEX env=NAME:HEX,... startup=HEX token=HEX
//   answered N                     (--late: request N got its late answer)
//   handler                        (--handler-when: the handler is given now)
//   served                         (the first instance's loop has ended)
//   delivered replied=0|1 status=S text=HEX
//   not-responding CAUSE TEXT      (exit code 3)
//   refused CAUSE TEXT             (exit code 4)
//   unanswered CAUSE TEXT          (exit code 6)
//   too-large CAUSE TEXT           (exit code 7)
// CAUSE is StartResult::cause by its name (cause=NoUsablePlace, say); a
// first or delivered start whose cause is not None prints
//   cause CAUSE
#include "tests/guard/guard_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/common/text.h"

namespace {

using testing_support::HexEncode;

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string RequestLine(int number, const uniqueinstance::Request& request) {
  std::string line =
      "request " + std::to_string(number) + " count=" + std::to_string(request.arguments.size()) + " args=";
  for (std::size_t i = 0; i < request.arguments.size(); ++i) line += (i ? "," : "") + HexEncode(request.arguments[i]);
  line += " cwd=" + HexEncode(request.workingDirectory) + " env=";
  for (std::size_t i = 0; i < request.environment.size(); ++i)
    line += (i ? "," : "") + request.environment[i].first + ":" + HexEncode(request.environment[i].second);
  line += " startup=" + HexEncode(request.startupId) + " token=" + HexEncode(request.activationToken);
  return line;
}

std::string CauseName(uniqueinstance::Cause cause) {
  switch (cause) {
    case uniqueinstance::Cause::None:
      return "cause=None";
    case uniqueinstance::Cause::NotResponding:
      return "cause=NotResponding";
    case uniqueinstance::Cause::Unanswered:
      return "cause=Unanswered";
    case uniqueinstance::Cause::EndedBeforeAnswer:
      return "cause=EndedBeforeAnswer";
    case uniqueinstance::Cause::TooLarge:
      return "cause=TooLarge";
    case uniqueinstance::Cause::BadRequest:
      return "cause=BadRequest";
    case uniqueinstance::Cause::NoUsablePlace:
      return "cause=NoUsablePlace";
    case uniqueinstance::Cause::HigherRights:
      return "cause=HigherRights";
    case uniqueinstance::Cause::BadReply:
      return "cause=BadReply";
    case uniqueinstance::Cause::Other:
      return "cause=Other";
  }
  return "cause=" + std::to_string(static_cast<int>(cause));
}

}  // namespace

namespace guardpeer {

bool RunLoop(uniqueinstance::Guard& guard, const std::string& mode) {
  if (mode == "serve") {
    guard.Serve();
    return true;
  }
  if (mode == "poll") return RunOwnLoop(guard);
  if (mode == "glib") return RunGlibLoop(guard);
  return false;
}

bool RunLateLoop(uniqueinstance::Guard& guard, std::vector<Held>& held, const std::function<void(int)>& answered) {
  while (guard.Serving()) {
    int timeoutMs = -1;
    if (!held.empty()) {
      auto first =
          std::min_element(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.due < b.due; });
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(first->due - std::chrono::steady_clock::now());
      timeoutMs = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    if (!WaitForWork(guard, timeoutMs)) return false;
    guard.Dispatch();
    // Answered in the order they came; an answer may not take a held one
    // out of the list (the handler may add to it meanwhile).
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < held.size();) {
      if (held[i].due > now) {
        ++i;
        continue;
      }
      Held due = std::move(held[i]);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      due.responder.Answer(std::move(due.reply));
      answered(due.number);
    }
  }
  return true;
}

}  // namespace guardpeer

int main(int argc, char** argv) {
  std::string id = "PeerTest", loop = "serve", replyText = "ok", throwText, hangOn, slowOn, lateOn, releaseOn, dropOn,
              handlerWhen;
  int replyStatus = 0, stopAfter = 0, slowMs = 0, lateMs = 0;
  std::size_t dataSize = 0;
  bool throws = false, mainArgs = false;
  uniqueinstance::Options options;
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> addedEnvironment;
  std::vector<char*> startArgs{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (option == "--") {
      for (++i; i < argc; ++i) startArgs.push_back(argv[i]);
    } else if (option == "--id") {
      id = next();
    } else if (option == "--limit") {
      options.responseLimit = std::chrono::milliseconds(std::atoi(next().c_str()));
    } else if (option == "--loop") {
      loop = next();
    } else if (option == "--reply") {
      replyStatus = std::atoi(next().c_str());
      replyText = next();
    } else if (option == "--throw") {
      throws = true;
      throwText = next();
    } else if (option == "--stop-after") {
      stopAfter = std::atoi(next().c_str());
    } else if (option == "--hang-on") {
      hangOn = next();
    } else if (option == "--slow-on") {
      slowOn = next();
      slowMs = std::atoi(next().c_str());
    } else if (option == "--late") {
      lateOn = next();
      lateMs = std::atoi(next().c_str());
    } else if (option == "--release") {
      releaseOn = next();
    } else if (option == "--drop") {
      dropOn = next();
    } else if (option == "--this-start") {
      options.handleThisStart = true;
    } else if (option == "--handler-when") {
      handlerWhen = next();
    } else if (option == "--reply-size") {
      replyText.assign(std::strtoul(next().c_str(), nullptr, 10), 'r');
    } else if (option == "--data-size") {
      dataSize = std::strtoul(next().c_str(), nullptr, 10);
    } else if (option == "--env") {
      names.push_back(next());
    } else if (option == "--add-env") {
      std::string name = next();
      addedEnvironment.emplace_back(name, next());
    } else if (option == "--setenv") {
      const std::string assignment = next();
      const std::size_t sign = assignment.find('=');
      guardpeer::SetVariable(assignment.substr(0, sign), assignment.substr(sign + 1));
    } else if (option == "--chdir") {
      std::filesystem::current_path(next());
    } else if (option == "--main-args") {
      mainArgs = true;
      break;
    } else if (option == "--wait-for") {
      const std::string file = next();
      while (!std::filesystem::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      std::fprintf(stderr, "guard_peer: unknown option %s\n", option.c_str());
      return 2;
    }
  }

  int handled = 0;
  uniqueinstance::Guard* self = nullptr;
  auto handle = [&](const uniqueinstance::Request& request) {
    Print(RequestLine(++handled, request));
    if (!hangOn.empty() && !request.arguments.empty() && request.arguments[0] == hangOn)
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    if (!slowOn.empty() && !request.arguments.empty() && request.arguments[0] == slowOn)
      std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    if (stopAfter != 0 && handled == stopAfter) self->Stop();
    if (throws) throw std::runtime_error(throwText);
    return uniqueinstance::Reply{replyStatus, replyText};
  };
  // Requests held for a late answer: when each is due, its number, its
  // responder and its reply.
  std::vector<guardpeer::Held> held;
  auto handleLate = [&](const uniqueinstance::Request& request, uniqueinstance::Responder responder) {
    const bool late = !request.arguments.empty() && request.arguments[0] == lateOn;
    const bool release = !releaseOn.empty() && !request.arguments.empty() && request.arguments[0] == releaseOn;
    uniqueinstance::Reply reply = handle(request);
    if (!dropOn.empty() && !request.arguments.empty() && request.arguments[0] == dropOn) return;
    if (release)
      for (guardpeer::Held& each : held) each.due = std::chrono::steady_clock::now();
    if (!late) return responder.Answer(std::move(reply));
    held.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(lateMs), handled, std::move(responder),
                    uniqueinstance::Reply{replyStatus, "late: " + request.arguments.back()}});
  };
  auto guardFor = [&]() -> uniqueinstance::Guard {
    if (!handlerWhen.empty()) return uniqueinstance::Guard(id, options);
    if (lateOn.empty()) return uniqueinstance::Guard(id, handle, options);
    return uniqueinstance::Guard(id, handleLate, options);
  };
  uniqueinstance::Guard guard = guardFor();
  self = &guard;

  uniqueinstance::Request request =
      mainArgs ? uniqueinstance::ThisStart(argc, argv, names)
               : uniqueinstance::ThisStart(static_cast<int>(startArgs.size()), startArgs.data(), names);
  request.applicationData.assign(dataSize, 'd');
  request.environment.insert(request.environment.end(), addedEnvironment.begin(), addedEnvironment.end());
  const uniqueinstance::StartResult start = guard.Start(request);
  const std::string cause = CauseName(start.cause);
  if ((start.outcome == uniqueinstance::Outcome::First || start.outcome == uniqueinstance::Outcome::Delivered) &&
      start.cause != uniqueinstance::Cause::None)
    Print("cause " + cause);
  switch (start.outcome) {
    case uniqueinstance::Outcome::First:
      Print("first");
      if (!handlerWhen.empty()) {
        while (!std::filesystem::exists(handlerWhen)) {
          if (!guardpeer::WaitForWork(guard, 10)) return 2;
          guard.Dispatch();
        }
        Print("handler");
        if (lateOn.empty())
          guard.SetHandler(handle);
        else
          guard.SetHandler(handleLate);
      }
      if (!lateOn.empty()) {
        if (!guardpeer::RunLateLoop(guard, held, [](int number) { Print("answered " + std::to_string(number)); }))
          return 2;
      } else if (!guardpeer::RunLoop(guard, loop)) {
        std::fprintf(stderr, "guard_peer: no loop %s\n", loop.c_str());
        return 2;
      }
      Print("served");
      return 0;
    case uniqueinstance::Outcome::Delivered:
      Print("delivered replied=" + std::to_string(start.replied ? 1 : 0) +
            " status=" + std::to_string(start.reply.status) + " text=" + HexEncode(start.reply.text));
      return 0;
    case uniqueinstance::Outcome::NotResponding:
      Print("not-responding " + cause + " " + start.error);
      return 3;
    case uniqueinstance::Outcome::Refused:
      Print("refused " + cause + " " + start.error);
      return 4;
    case uniqueinstance::Outcome::Unanswered:
      Print("unanswered " + cause + " " + start.error);
      return 6;
    case uniqueinstance::Outcome::TooLarge:
      Print("too-large " + cause + " " + start.error);
      return 7;
  }
  return 5;
}
