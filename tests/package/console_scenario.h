// The console example (examples/console) as a user drives it, for every
// build of it: a first start serves, later starts from another working
// directory forward their exact arguments and get the instance's reply
// back as their output and exit status, and --quit ends the first, which
// leaves the identifier to the next start. Shared
// by the Linux build's test and the Windows build's under Wine.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "tests/common/text.h"

namespace console_scenario {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// A program's output as lines, without the CR that a Windows program's
// text mode puts before each line feed.
inline Lines OutputLines(const std::string& text) {
  Lines lines = testing_support::SplitLines(text);
  for (std::string& line : lines)
    if (line.ends_with('\r')) line.pop_back();
  return lines;
}

// Runs what is given in directory, then goes back: a child started meanwhile
// has it as its working directory.
inline void InDirectory(const std::string& directory, const std::function<void()>& body) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(directory);
  body();
  std::filesystem::current_path(before);
}

struct Build {
  // Starts the example with args, in this process's working directory.
  std::function<std::unique_ptr<testing_support::ChildProcess>(const Args&)> start;
  // How the example names a directory of this machine (a Windows path
  // under Wine).
  std::function<std::string(const std::string&)> directoryName;
  std::chrono::milliseconds limit{std::chrono::seconds(15)};
};

// Arguments that a parameter list joined by "|" would mangle: "|" inside
// one, one that is only "|", an empty one, one with a blank.
inline const Args kArguments{"a|b", "|", "", "x y"};

inline void Run(const Build& build) {
  testing_support::TempDir laterDir;
  const std::string later = std::filesystem::canonical(laterDir.Path()).string();
  auto first = build.start({});
  ASSERT_TRUE(first->WaitForOutput("serving", build.limit)) << first->Stdout() << first->Stderr();

  std::unique_ptr<testing_support::ChildProcess> forwarded, quit;
  InDirectory(later, [&] { forwarded = build.start(kArguments); });
  EXPECT_EQ(forwarded->Wait(build.limit), 4) << forwarded->Stderr();
  EXPECT_EQ(OutputLines(forwarded->Stdout()), Lines{"got 4 arguments"});
  const Lines request{
      "serving", "request cwd=" + build.directoryName(later), "arg: a|b", "arg: |", "arg: ", "arg: x y"};
  EXPECT_EQ(OutputLines(first->Stdout()), request) << first->Stderr();

  InDirectory(later, [&] { quit = build.start({"--quit"}); });
  EXPECT_EQ(quit->Wait(build.limit), 0) << quit->Stderr();
  EXPECT_EQ(OutputLines(quit->Stdout()), Lines{"bye"});
  EXPECT_EQ(first->Wait(build.limit), 0) << first->Stderr();
  Lines all = request;
  all.insert(all.end(), {"request cwd=" + build.directoryName(later), "arg: --quit"});
  EXPECT_EQ(OutputLines(first->Stdout()), all) << first->Stderr();

  // The identifier is free again: the next start serves.
  auto next = build.start({});
  ASSERT_TRUE(next->WaitForOutput("serving", build.limit)) << next->Stdout() << next->Stderr();
  InDirectory(later, [&] { quit = build.start({"--quit"}); });
  EXPECT_EQ(quit->Wait(build.limit), 0) << quit->Stderr();
  EXPECT_EQ(next->Wait(build.limit), 0) << next->Stderr();
}

// --wait: the first instance answers each request from a timer of its own
// loop, SECONDS after it came. Held for a minute, two later starts wait
// while the instance takes the second and answers --quit at once; the
// instance ends before their answers were due, and each says so. With a
// wait of a few hundred milliseconds (wait), a later start gets its answer
// from the timer.
inline void RunWait(const Build& build, std::chrono::milliseconds wait) {
  testing_support::TempDir laterDir;
  const std::string later = std::filesystem::canonical(laterDir.Path()).string();
  auto first = build.start({"--wait", "60"});
  ASSERT_TRUE(first->WaitForOutput("serving", build.limit)) << first->Stdout() << first->Stderr();
  std::unique_ptr<testing_support::ChildProcess> one, two, quit;
  InDirectory(later, [&] { one = build.start({"one"}); });
  ASSERT_TRUE(first->WaitForOutput("arg: one", build.limit)) << first->Stdout() << first->Stderr();
  InDirectory(later, [&] { two = build.start({"two", "2"}); });
  ASSERT_TRUE(first->WaitForOutput("arg: 2", build.limit)) << first->Stdout() << first->Stderr();
  InDirectory(later, [&] { quit = build.start({"--quit"}); });
  EXPECT_EQ(quit->Wait(build.limit), 0) << quit->Stderr();
  EXPECT_EQ(OutputLines(quit->Stdout()), Lines{"bye"});
  EXPECT_EQ(first->Wait(build.limit), 0) << first->Stderr();
  const std::string cwd = "request cwd=" + build.directoryName(later);
  EXPECT_EQ(OutputLines(first->Stdout()),
            (Lines{"serving", cwd, "arg: one", cwd, "arg: two", "arg: 2", cwd, "arg: --quit"}));
  for (auto* start : {one.get(), two.get()}) {
    EXPECT_EQ(start->Wait(build.limit), 1) << start->Stdout() << start->Stderr();
    EXPECT_EQ(start->Stdout(), "");
    EXPECT_EQ(OutputLines(start->Stderr()),
              Lines{"The running instance of io.github.uniqueinstance.console-example took the request but ended "
                    "before it answered."});
  }

  const std::string seconds = std::to_string(wait.count() / 1000) + "." + std::to_string(wait.count() % 1000 / 100);
  auto timed = build.start({"--wait", seconds});
  ASSERT_TRUE(timed->WaitForOutput("serving", build.limit)) << timed->Stdout() << timed->Stderr();
  InDirectory(later, [&] { one = build.start({"a", "b", "c"}); });
  EXPECT_EQ(one->Wait(build.limit), 3) << one->Stderr();
  EXPECT_EQ(OutputLines(one->Stdout()), Lines{"got 3 arguments"});
  EXPECT_TRUE(timed->WaitForOutput("answered 1", build.limit)) << timed->Stdout();
  InDirectory(later, [&] { quit = build.start({"--quit"}); });
  EXPECT_EQ(quit->Wait(build.limit), 0) << quit->Stderr();
  EXPECT_EQ(timed->Wait(build.limit), 0) << timed->Stderr();
}

}  // namespace console_scenario
