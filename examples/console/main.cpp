// One running instance of a console program, on the guard alone.
//
// The first start prints "serving" and then, for each later start, its
// working directory and its arguments, one line each, and answers with
// status = the number of arguments and the text "got <N> arguments". A
// later start prints that text and exits with that status. A later start
// whose one argument is --quit gets "bye" (status 0), and the first
// instance ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "guard/guard.h"

namespace {

const std::vector<std::string> kQuit{"--quit"};

// Output through stdio, not iostreams: a later start is over in about a
// millisecond, and setting up the iostreams' locales is a noticeable share
// of that. Text is written whole, whatever bytes it holds.
void PrintLine(std::FILE* to, std::string_view prefix, const std::string& text) {
  std::fwrite(prefix.data(), 1, prefix.size(), to);
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
}

}  // namespace

int main(int argc, char** argv) {
  // The handler stops the guard it belongs to, so it names it; it only
  // runs from Serve below, long after the guard is made.
  uniqueinstance::Guard guard("io.github.uniqueinstance.console-example",
                              [&guard](const uniqueinstance::Request& request) {
                                PrintLine(stdout, "request cwd=", request.workingDirectory);
                                for (const std::string& argument : request.arguments)
                                  PrintLine(stdout, "arg: ", argument);
                                std::fflush(stdout);
                                if (request.arguments == kQuit) {
                                  guard.Stop();
                                  return uniqueinstance::Reply{0, "bye"};
                                }
                                const auto count = static_cast<std::int32_t>(request.arguments.size());
                                return uniqueinstance::Reply{count, "got " + std::to_string(count) + " arguments"};
                              });

  const uniqueinstance::StartResult start = guard.Start(uniqueinstance::ThisStart(argc, argv));
  switch (start.outcome) {
    case uniqueinstance::Outcome::First:
      PrintLine(stdout, "", "serving");
      std::fflush(stdout);
      guard.Serve();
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
