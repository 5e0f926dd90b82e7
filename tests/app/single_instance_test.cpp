// The finished program between real processes on a real display: one
// window, later starts forwarding their parameters to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/common/process.h"
#include "tests/common/text.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

class GuardEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)";
    chmod(FRuntime.Path().c_str(), 0700);
  }

  std::unique_ptr<ChildProcess> Start(const Args& params, const Args& env = {}) {
    Args all{"XDG_RUNTIME_DIR=" + FRuntime.Path()};
    all.insert(all.end(), env.begin(), env.end());
    return std::make_unique<ChildProcess>(AppDir() + "/uniqueinstance-demo", params, all);
  }

  // A first start: waits for its one window.
  std::unique_ptr<ChildProcess> StartFirst(const Args& params, std::string* window) {
    auto first = Start(params);
    std::vector<std::string> ids;
    EXPECT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first->Pid())).size() == 1; })) << first->Stderr();
    *window = ids.empty() ? "" : ids[0];
    return first;
  }

  // A later start: ends by itself, with exit code 0, without loading the
  // Qt module or any X library (the dynamic linker lists every load).
  void Forward(const Args& params) {
    auto later = Start(params, {"LD_DEBUG=files"});
    ASSERT_EQ(later->Wait(15s), 0) << later->Stderr();
    std::string loads = later->Stderr();
    for (const char* library : {"libuniqueinstance-qt", "libQt6", "libxcb", "libX11"})
      EXPECT_THAT(loads, ::testing::Not(::testing::HasSubstr(library))) << "a forwarded start loaded " << library;
    EXPECT_THAT(loads, ::testing::HasSubstr("calling init")) << "LD_DEBUG reported nothing: " << loads;
  }

  TempDir FRuntime;
};

TEST_F(GuardEndToEndTest, ALaterStartReplacesTheListingOfTheFirstAndEndsWithoutAWindow) {
  std::string window;
  auto first = StartFirst({"x"}, &window);
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(MemoLines(window), (Lines{"FormCreate", "ParamCount: 1", "Parameter 1/1: \"x\""}));

  Forward({"a", "", "c"});
  EXPECT_EQ(MemoLines(window), (Lines{"UniInstanceOtherInstance", "ParamCount: 3", "Parameter 1/3: \"a\"",
                                      "Parameter 2/3: \"\"", "Parameter 3/3: \"c\""}));
  Forward({});
  EXPECT_EQ(MemoLines(window), (Lines{"UniInstanceOtherInstance", "ParamCount: 0"}));
  // Parameters that hold the separator of the parameter message arrive
  // whole, listed as a first start lists them.
  Forward({"a|b", "|", "c"});
  EXPECT_EQ(MemoLines(window), (Lines{"UniInstanceOtherInstance", "ParamCount: 3", "Parameter 1/3: \"a|b\"",
                                      "Parameter 2/3: \"|\"", "Parameter 3/3: \"c\""}));
  EXPECT_EQ(VisibleWindowsNamed("Form1"), Lines{window}) << "one window on the screen";
  EXPECT_TRUE(first->Running());
}

TEST_F(GuardEndToEndTest, AfterTheFirstInstanceIsClosedOrKilledTheNextStartHasItsOwnWindow) {
  std::string window;
  auto first = StartFirst({}, &window);
  ASSERT_FALSE(window.empty());
  RunCommand("xdotool mousemove --window " + window + " 140 192 click 1");  // Close
  ASSERT_EQ(first->Wait(15s), 0) << first->Stderr();

  auto second = StartFirst({"two"}, &window);
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(MemoLines(window), (Lines{"FormCreate", "ParamCount: 1", "Parameter 1/1: \"two\""}));
  second->Kill(SIGKILL);
  second->Wait(10s);

  auto third = StartFirst({"three"}, &window);
  ASSERT_FALSE(window.empty());
  Forward({"after"});
  EXPECT_EQ(MemoLines(window), (Lines{"UniInstanceOtherInstance", "ParamCount: 1", "Parameter 1/1: \"after\""}));
}

// A long list forwarded to the running first instance: the later start,
// which returns once the first instance has shown the list, ends within a
// bound that a listing redrawn line by line (hours for this many) cannot
// meet; the window shows every parameter, and still takes the next start.
TEST_F(GuardEndToEndTest, ALongForwardedListIsShownWholeWithoutFreezingTheWindow) {
  constexpr int kCount = 50000;
  constexpr auto kBound = 60s;
  std::string window;
  auto first = StartFirst({"x"}, &window);
  ASSERT_FALSE(window.empty());

  Args params;
  Lines expected{"UniInstanceOtherInstance", "ParamCount: " + std::to_string(kCount)};
  for (int i = 1; i <= kCount; ++i) {
    params.push_back("p" + std::to_string(i));
    expected.push_back("Parameter " + std::to_string(i) + "/" + std::to_string(kCount) + ": \"" + params.back() + "\"");
  }
  auto later = Start(params);
  ASSERT_EQ(later->Wait(kBound), 0) << later->Stderr();

  Lines shown = MemoLines(window);
  ASSERT_EQ(shown.size(), expected.size());
  EXPECT_EQ(shown.front(), expected.front());
  EXPECT_EQ(shown[1], expected[1]);
  EXPECT_EQ(shown.back(), expected.back());
  auto mismatch = std::mismatch(shown.begin(), shown.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == shown.end())
      << "line " << (mismatch.first - shown.begin()) << " shows " << *mismatch.first << " for " << *mismatch.second;

  Forward({"after"});
  EXPECT_EQ(MemoLines(window), (Lines{"UniInstanceOtherInstance", "ParamCount: 1", "Parameter 1/1: \"after\""}));
  EXPECT_TRUE(first->Running());
}

// Many starts at one moment, over and over: exactly one window each round,
// and every other start's parameters reach it. The probe program carries the
// same guard and prints each forwarded list, so that all of them are seen.
TEST_F(GuardEndToEndTest, SixteenSimultaneousStartsGiveOneWindowAndFifteenMessages) {
  constexpr int kStarts = 16, kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    std::string go = FRuntime.Path() + "/go";
    std::vector<std::unique_ptr<ChildProcess>> starts;
    for (int i = 0; i < kStarts; ++i)
      starts.push_back(std::make_unique<ChildProcess>(HelpersDir() + "/guard_probe",
                                                      Args{"--wait-for", go, "p" + std::to_string(i)},
                                                      Args{"XDG_RUNTIME_DIR=" + FRuntime.Path()}));
    std::vector<ChildProcess*> firsts = ReleaseStarts(go, starts, "first");
    ASSERT_EQ(firsts.size(), 1u) << "round " << round << ": " << starts[0]->Stderr();
    ChildProcess& first = *firsts[0];
    for (auto& p : starts) {
      if (p.get() == &first) continue;
      ASSERT_EQ(p->Wait(15s), 0) << p->Stderr();
    }
    ASSERT_TRUE(WaitUntil([&] { return VisibleWindowsOfPid(first.Pid()).size() == 1; })) << "round " << round;
    EXPECT_EQ(VisibleWindowsNamed("Probe").size(), 1u) << "round " << round;
    auto lines = SplitLines(first.Stdout());
    EXPECT_EQ(lines.size(), 1u + kStarts - 1) << first.Stdout();
    first.Kill(SIGKILL);
    first.Wait(10s);
    ASSERT_TRUE(WaitUntil([&] { return VisibleWindowsNamed("Probe").empty(); }));
    std::filesystem::remove(go);
  }
}

}  // namespace
