// One running instance of a console program, on the guard alone.
//
//   uniqueinstance-console [--wait SECONDS] [ARGUMENTS...]
//
// The first start prints "serving" and then, for each later start, its
// working directory and its arguments, one line each, and answers with
// status = the number of arguments and the text "got <N> arguments". A
// later start prints that text and exits with that status. A later start
// whose one argument is --quit gets "bye" (status 0), and the first
// instance ends.
//
// --wait SECONDS (a first start's option; it may have a fraction, 0.5):
// the first instance answers each request SECONDS after it came, as a
// program a caller waits on does (an editor started as $EDITOR, a
// converter), from a timer of its own loop, and serves other starts
// meanwhile. It prints "answered <N>" when it answers the Nth request. A
// later start waits for its answer however long that takes, as long as the
// instance runs. The option is no argument of a start: it is never handed
// over.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

#include "guard/guard.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kQuit{"--quit"};

// Output through stdio, not iostreams: a later start is over in about a
// millisecond, and setting up the iostreams' locales is a noticeable share
// of that. Text is written whole, whatever bytes it holds.
void PrintLine(std::FILE* to, std::string_view prefix, const std::string& text) {
  std::fwrite(prefix.data(), 1, prefix.size(), to);
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
}

// A request whose answer is due later (--wait).
struct Waiting {
  Clock::time_point due;
  int number;
  uniqueinstance::Responder responder;
  uniqueinstance::Reply reply;
};

// Waits for the guard's work for at most timeoutMs (-1: however long), as
// the program's own loop: on Unix on the guard's descriptor, on Windows for
// the thread's messages (the guard's window is served by them).
void WaitForWork([[maybe_unused]] uniqueinstance::Guard& guard, int timeoutMs) {
#if defined(_WIN32)
  MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs), QS_ALLINPUT);
#else
  pollfd ready{guard.Fd(), POLLIN, 0};
  ::poll(&ready, 1, timeoutMs);
#endif
}

// Serves the guard until it stops, answering each waiting request once it
// is due: the loop's wait ends by then (its timer).
void ServeWithTimer(uniqueinstance::Guard& guard, std::vector<Waiting>& waiting) {
  while (guard.Serving()) {
    int timeoutMs = -1;
    if (!waiting.empty()) {
      const auto next = std::min_element(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
                          return a.due < b.due;
                        })->due;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
    }
    WaitForWork(guard, timeoutMs);
    guard.Dispatch();
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waiting.size();) {
      if (waiting[i].due > now) {
        ++i;
        continue;
      }
      Waiting due = std::move(waiting[i]);
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      due.responder.Answer(std::move(due.reply));
      PrintLine(stdout, "answered ", std::to_string(due.number));
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --wait SECONDS comes first, and is taken out of what the start hands
  // over.
  double waitSeconds = 0;
  std::vector<char*> args(argv, argv + argc);
  if (args.size() >= 3 && std::string_view(args[1]) == "--wait") {
    char* end = nullptr;
    waitSeconds = std::strtod(args[2], &end);
    if (*end != '\0' || waitSeconds < 0 || waitSeconds > 24 * 3600) {
      PrintLine(stderr, "uniqueinstance-console: --wait takes seconds, not ", args[2]);
      return EXIT_FAILURE;
    }
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitSeconds));

  int handled = 0;
  std::vector<Waiting> waiting;
  // The handler stops the guard it belongs to, so it names it; it only
  // runs from the loop below, long after the guard is made.
  uniqueinstance::Guard guard("io.github.uniqueinstance.console-example", [&](const uniqueinstance::Request& request,
                                                                              uniqueinstance::Responder responder) {
    ++handled;
    PrintLine(stdout, "request cwd=", request.workingDirectory);
    for (const std::string& argument : request.arguments) PrintLine(stdout, "arg: ", argument);
    std::fflush(stdout);
    if (request.arguments == kQuit) {
      guard.Stop();
      return responder.Answer(uniqueinstance::Reply{0, "bye"});
    }
    const auto count = static_cast<std::int32_t>(request.arguments.size());
    uniqueinstance::Reply reply{count, "got " + std::to_string(count) + " arguments"};
    if (waitSeconds == 0) return responder.Answer(std::move(reply));
    waiting.push_back({Clock::now() + wait, handled, std::move(responder), std::move(reply)});
  });

  const uniqueinstance::StartResult start =
      guard.Start(uniqueinstance::ThisStart(static_cast<int>(args.size()), args.data()));
  switch (start.outcome) {
    case uniqueinstance::Outcome::First:
      PrintLine(stdout, "", "serving");
      std::fflush(stdout);
      ServeWithTimer(guard, waiting);
      return EXIT_SUCCESS;
    case uniqueinstance::Outcome::Delivered:
      // An instance that knows only the parameter message took the
      // arguments and answered nothing.
      if (start.replied) PrintLine(stdout, "", start.reply.text);
      return start.reply.status;
    case uniqueinstance::Outcome::NotResponding:
    case uniqueinstance::Outcome::Unanswered:
    case uniqueinstance::Outcome::TooLarge:
    case uniqueinstance::Outcome::Refused:
      break;
  }
  PrintLine(stderr, "", start.error);
  return EXIT_FAILURE;
}
