// Where the program's instances meet, end to end on the real display: every
// spelling of one desktop reaches the one window, no other user can keep
// the program from starting, a display without the named screen is an
// error that leaves nothing behind, and a start that cannot have its
// directory says which directory and why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "tests/common/process.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

constexpr const char* kOtherUser = "uitest-other";

// Runs the rest of the command line in a mount namespace of its own where
// /run/user is empty, so that a start without XDG_RUNTIME_DIR never meets
// the machine's real /run/user/<uid>; UITEST_READONLY, when set, names a
// directory that is read-only there (the administrator writes anywhere
// else).
constexpr const char* kIsolation =
    "if [ -d /run/user ]; then mount -t tmpfs -o mode=0755 uitest /run/user || exit 97; fi\n"
    "if [ -n \"$UITEST_READONLY\" ]; then mount -o bind,ro \"$UITEST_READONLY\" \"$UITEST_READONLY\" || exit 97; fi\n"
    "exec \"$@\"\n";

bool CanIsolate() {
  int status = -1;
  RunCommand("unshare --mount --propagation private true >/dev/null 2>&1", &status);
  return status == 0;
}

std::string Demo() { return AppDir() + "/uniqueinstance-demo"; }

// Every file that is not a directory under dir.
std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_directory()) files.push_back(it->path().string());
  return files;
}

// The X display of the test with its screen and local host part dropped:
// the number as ":N".
std::string PlainDisplay() {
  std::string display = std::getenv("DISPLAY");
  std::size_t colon = display.rfind(':');
  std::string number = display.substr(colon + 1);
  return ":" + number.substr(0, number.find('.'));
}

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)";
    chmod(FRoot.Path().c_str(), 0700);
    FRuntime = FRoot.Path() + "/run";
    ASSERT_EQ(mkdir(FRuntime.c_str(), 0700), 0);
  }

  // The program; env entries NAME=VALUE (NAME= removes), isolated from
  // /run/user when asked.
  std::unique_ptr<ChildProcess> Start(const Args& params, const Args& env, bool isolated = false) {
    Args all{"XDG_RUNTIME_DIR=" + FRuntime};
    all.insert(all.end(), env.begin(), env.end());
    if (!isolated) return std::make_unique<ChildProcess>(Demo(), params, all);
    Args args{"--mount", "--propagation", "private", "/bin/sh", "-c", kIsolation, "sh", Demo()};
    args.insert(args.end(), params.begin(), params.end());
    return std::make_unique<ChildProcess>("/usr/bin/unshare", args, all);
  }

  // A start that must show its one window; its id.
  std::string WindowOf(ChildProcess& first) {
    std::vector<std::string> ids;
    EXPECT_TRUE(WaitUntil([&] { return (ids = VisibleWindowsOfPid(first.Pid())).size() == 1; })) << first.Stderr();
    return ids.empty() ? "" : ids[0];
  }

  // A start that must forward to the running instance: it ends with exit
  // code 0 without a window of its own.
  void ExpectForwarded(ChildProcess& later, const std::string& what) {
    EXPECT_EQ(later.Wait(15s), 0) << what << ": " << later.Stderr();
    EXPECT_TRUE(VisibleWindowsOfPid(later.Pid()).empty()) << what;
  }

  TempDir FRoot;
  std::string FRuntime;
};

TEST_F(ScopeTest, EverySpellingOfTheDisplayReachesTheOneWindow) {
  const std::string plain = PlainDisplay();
  auto first = Start({"first"}, {"DISPLAY=" + plain});
  const std::string window = WindowOf(*first);
  ASSERT_FALSE(window.empty());
  for (const std::string& display : {plain + ".0", "unix" + plain, "unix" + plain + ".0", plain}) {
    auto later = Start({display}, {"DISPLAY=" + display});
    ExpectForwarded(*later, display);
    EXPECT_EQ(MemoLines(window),
              (Lines{"UniInstanceOtherInstance", "ParamCount: 1", "Parameter 1/1: \"" + display + "\""}))
        << display;
  }
  EXPECT_EQ(VisibleWindowsNamed("Form1"), Lines{window}) << "one window on the screen";
  EXPECT_TRUE(first->Running());
}

TEST_F(ScopeTest, ADisplayWithoutTheNamedScreenIsAnErrorThatLeavesNothingBehind) {
  const std::string plain = PlainDisplay();
  const std::string missing = plain + ".5";  // Xvfb here has screen 0 only
  auto broken = Start({"a"}, {"DISPLAY=" + missing});
  std::optional<int> code = broken->Wait(15s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1) << broken->Stderr();
  EXPECT_THAT(broken->Stderr(), ::testing::HasSubstr("cannot open display " + missing + ": it has no screen 5"));
  EXPECT_TRUE(FilesUnder(FRuntime).empty()) << "left behind: " << FilesUnder(FRuntime).front();

  // The same desktop, spelled without the screen: a first instance.
  auto next = Start({"b"}, {"DISPLAY=" + plain});
  const std::string window = WindowOf(*next);
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(MemoLines(window), (Lines{"FormCreate", "ParamCount: 1", "Parameter 1/1: \"b\""}));
}

TEST_F(ScopeTest, AnUnusablePrivateDirectoryFailsTheStartWithTheDirectoryAndTheReason) {
  const std::string dir = FRuntime + "/simpleipc";
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a file", [&] { std::ofstream(dir) << "x"; }, "is not a directory"},
      {"open to others",
       [&] {
         fs::create_directory(dir);
         chmod(dir.c_str(), 0755);
       },
       "mode 0755 lets others in"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    c.spoil();
    // Without a display, so that the error goes to standard error only.
    auto start = Start({"a"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    std::optional<int> code = start->Wait(20s);
    ASSERT_TRUE(code.has_value()) << c.what;
    EXPECT_EQ(*code, 1) << c.what;
    EXPECT_THAT(start->Stderr(), ::testing::HasSubstr("Failed to create message window "));
    EXPECT_THAT(start->Stderr(), ::testing::HasSubstr(": " + dir + ": " + c.reason));
  }
}

// Starts without XDG_RUNTIME_DIR, a /run/user of their own, in the test's
// directory as far as the rules allow.
class FallbackTest : public ScopeTest {
 protected:
  void SetUp() override {
    ScopeTest::SetUp();
    FIsolated = CanIsolate();
    if (!FIsolated && fs::exists("/run/user/" + std::to_string(geteuid())))
      GTEST_SKIP() << "needs a mount namespace (run as root) to keep /run/user/<uid> out of the way";
    FTemp = FRoot.Path() + "/tmp";
    FHome = FRoot.Path() + "/home";
    ASSERT_EQ(mkdir(FTemp.c_str(), 0755), 0);
    chmod(FTemp.c_str(), 01777);
    ASSERT_EQ(mkdir(FHome.c_str(), 0700), 0);
  }
  std::unique_ptr<ChildProcess> StartUnset(const Args& params, const std::string& tempDir, const Args& env = {}) {
    Args all{"XDG_RUNTIME_DIR=", "TMPDIR=" + tempDir, "HOME=" + FHome, "DISPLAY=" + PlainDisplay()};
    all.insert(all.end(), env.begin(), env.end());
    return Start(params, all, FIsolated);
  }
  std::string Name() const { return "simpleipc-" + std::to_string(geteuid()); }

  std::string FTemp, FHome;
  bool FIsolated = false;
};

TEST_F(FallbackTest, AnotherUserWhoTakesTheTempNameFirstLocksNoOneOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  if (!getpwnam(kOtherUser)) {
    int status = -1;
    RunCommand(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kOtherUser + " 2>&1",
               &status);
    ASSERT_EQ(status, 0) << "cannot create the user " << kOtherUser;
  }
  passwd* other = getpwnam(kOtherUser);
  ASSERT_NE(other, nullptr);
  chmod(FRoot.Path().c_str(), 0711);
  const std::string taken = FTemp + "/" + Name();
  int status = -1;
  RunCommand("setpriv --reuid=" + std::to_string(other->pw_uid) + " --regid=" + std::to_string(other->pw_gid) +
                 " --clear-groups -- mkdir -m 0700 " + taken,
             &status);
  ASSERT_EQ(status, 0);
  struct stat st {};
  ASSERT_EQ(lstat(taken.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, other->pw_uid);

  auto first = StartUnset({"first"}, FTemp);
  const std::string window = WindowOf(*first);
  ASSERT_FALSE(window.empty());
  auto later = StartUnset({"later"}, FTemp);
  ExpectForwarded(*later, "a later start");
  EXPECT_EQ(MemoLines(window), (Lines{"UniInstanceOtherInstance", "ParamCount: 1", "Parameter 1/1: \"later\""}));
  // The server lives in the home, under this machine's name; the other
  // user's directory was never entered.
  const std::vector<std::string> inHome = FilesUnder(FHome + "/.cache/simpleipc");
  EXPECT_EQ(inHome.size(), 2u);
  for (const std::string& file : inHome) EXPECT_TRUE(file.ends_with(".sock") || file.ends_with(".lock")) << file;
  EXPECT_TRUE(FilesUnder(taken).empty());
  EXPECT_TRUE(first->Running());
}

// The temp dir is for a user without a home of their own; here the home is
// too deep for a socket path in either of its forms.
TEST_F(FallbackTest, WithoutAHomeAnUnusableTempDirGivesWayToTmp) {
  const std::string inTmp = "/tmp/" + Name();
  // What the starts made in /tmp goes at the end, however the test ends;
  // only when empty, so nothing of anyone else's goes with it.
  struct RemoveIfMade {
    std::string path;
    bool existed;
    ~RemoveIfMade() {
      std::error_code ignored;
      if (!existed) fs::remove(path, ignored);
    }
  } cleanup{inTmp, fs::exists(inTmp)};
  struct Case {
    const char* what;
    std::string tempDir;
    Args env;
  };
  const std::string readOnly = FRoot.Path() + "/readonly";
  fs::create_directory(readOnly);
  chmod(readOnly.c_str(), 0555);
  const std::string deep = FRoot.Path() + "/" + std::string(80, 'd');
  fs::create_directory(deep);
  chmod(deep.c_str(), 01777);
  const std::string deepHome = FRoot.Path() + "/" + std::string(80, 'h');
  fs::create_directory(deepHome);
  chmod(deepHome.c_str(), 0700);
  const Args noHome{"HOME=" + deepHome};
  const std::vector<Case> cases = {
      {"missing", FRoot.Path() + "/missing", noHome},
      {"read-only", readOnly, {"HOME=" + deepHome, "UITEST_READONLY=" + readOnly}},
      {"too long for a socket path", deep, noHome},
  };
  for (const Case& c : cases) {
    if (c.env.size() > 1 && geteuid() == 0 && !FIsolated) {
      std::cout << "note: no read-only mount to test with\n";  // the administrator writes anywhere else
      continue;
    }
    auto first = StartUnset({"first"}, c.tempDir, c.env);
    const std::string window = WindowOf(*first);
    ASSERT_FALSE(window.empty()) << c.what;
    EXPECT_FALSE(FilesUnder(inTmp).empty()) << c.what << ": the server is in " << inTmp;
    auto later = StartUnset({"later"}, c.tempDir, c.env);
    ExpectForwarded(*later, c.what);
    EXPECT_EQ(MemoLines(window), (Lines{"UniInstanceOtherInstance", "ParamCount: 1", "Parameter 1/1: \"later\""}))
        << c.what;
    RunCommand("xdotool mousemove --window " + window + " 140 192 click 1");  // Close
    EXPECT_EQ(first->Wait(15s), 0) << c.what << ": " << first->Stderr();
    EXPECT_TRUE(FilesUnder(c.tempDir).empty()) << c.what;
    EXPECT_TRUE(FilesUnder(deepHome).empty()) << c.what;
  }
}

}  // namespace
