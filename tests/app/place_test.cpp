// Where the program's starts meet when the usual runtime directory is no
// help, end to end with real processes: two Flatpak-like sandboxes of one
// app (bwrap), each with a runtime directory of its own and one folder
// shared, meet in that folder; and a user without a runtime directory meets
// in one place whatever another user does to the temp dir in between.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "tests/common/process.h"
#include "tests/common/shell.h"
#include "tests/common/text.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

constexpr const char* kAppId = "org.example.UniqueInstanceDemo";
constexpr const char* kVictimUser = "uitest-victim";
constexpr const char* kNeighbourUser = "uitest-other";

std::string Demo() { return AppDir() + "/uniqueinstance-demo"; }
std::string Probe() { return HelpersDir() + "/guard_probe"; }

// ---- Flatpak ----

// The layout Flatpak gives a sandbox, as far as the program sees it: the
// file system read-only, a /tmp of its own with the X socket bound in, and
// at XDG_RUNTIME_DIR a tmpfs of its own (0700) in which only the app folder
// $XDG_RUNTIME_DIR/app/$FLATPAK_ID is a host folder, the same for every
// sandbox of the app.
class FlatpakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasDisplay()) << "these tests need an X display (scripts/test starts Xvfb)";
    ASSERT_TRUE(fs::exists("/usr/bin/bwrap")) << "bwrap is missing: install bubblewrap (scripts/lib/common.sh)";
    int status = -1;
    const std::string out = RunCommand("bwrap --ro-bind / / --tmpfs /tmp true 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "NOT TESTED: Flatpak-like sandboxes: bwrap cannot make one here: " << out;
    chmod(FRoot.Path().c_str(), 0700);
    FShared = FRoot.Path() + "/app-folder";
    ASSERT_EQ(mkdir(FShared.c_str(), 0700), 0);
  }

  // The program in a sandbox of its own.
  std::unique_ptr<ChildProcess> StartSandboxed(const std::string& param) {
    const std::string runtime = "/run/user/" + std::to_string(geteuid());
    Args args{"--ro-bind", "/", "/", "--dev-bind", "/dev", "/dev", "--tmpfs", "/tmp", "--bind", "/tmp/.X11-unix",
              "/tmp/.X11-unix",
              // The program and its Qt module, wherever the build tree is (under /tmp too).
              "--ro-bind", fs::absolute(AppDir()).string(), fs::absolute(AppDir()).string(), "--tmpfs", "/run",
              "--perms", "0700", "--tmpfs", runtime, "--bind", FShared, runtime + "/app/" + kAppId, "--setenv",
              "XDG_RUNTIME_DIR", runtime, "--setenv", "FLATPAK_ID", kAppId, "--die-with-parent", "--", Demo(), param};
    return std::make_unique<ChildProcess>("/usr/bin/bwrap", args, Args{"WAYLAND_DISPLAY="});
  }

  TempDir FRoot;
  std::string FShared;
};

TEST_F(FlatpakTest, StartsInTwoSandboxesOfOneAppMeetInTheSharedAppFolder) {
  // The window belongs to the program inside bwrap, not to bwrap's own
  // process: it is found by its name, on this test's display.
  ASSERT_TRUE(VisibleWindowsNamed("Form1").empty()) << "a window of the program is already on this display";
  auto first = StartSandboxed("first");
  Lines windows;
  ASSERT_TRUE(WaitUntil([&] { return (windows = VisibleWindowsNamed("Form1")).size() == 1; }))
      << "the first sandboxed start shows no window: " << first->Stderr();
  const std::string window = windows[0];

  auto later = StartSandboxed("later");
  EXPECT_EQ(later->Wait(15s), 0) << "the start in the second sandbox does not forward: " << later->Stderr();
  EXPECT_EQ(VisibleWindowsNamed("Form1"), Lines{window}) << "one window on the screen";
  EXPECT_EQ(MemoLines(window), (Lines{"UniInstanceOtherInstance", "ParamCount: 1", "Parameter 1/1: \"later\""}));

  // The server's files are in the shared folder, in a private directory.
  struct stat st {};
  ASSERT_EQ(lstat((FShared + "/simpleipc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  bool socket = false;
  for (const auto& entry : fs::directory_iterator(FShared + "/simpleipc"))
    socket = socket || entry.path().extension() == ".sock";
  EXPECT_TRUE(socket);
  EXPECT_TRUE(first->Running());
}

// ---- another user in the temp dir ----

// Runs the rest of the command line as the user UITEST_UID/UITEST_GID in a
// mount namespace of its own where /run/user is empty, so that no
// /run/user/<uid> is there for the start to use.
constexpr const char* kAsVictim =
    "if [ -d /run/user ]; then mount -t tmpfs -o mode=0755 uitest /run/user || exit 97; fi\n"
    "exec setpriv --reuid=\"$UITEST_UID\" --regid=\"$UITEST_GID\" --clear-groups -- \"$@\"\n";

passwd* EnsureUser(const char* name) {
  if (!getpwnam(name)) {
    int status = -1;
    RunCommand(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + name + " 2>&1", &status);
    if (status != 0) return nullptr;
  }
  return getpwnam(name);
}

// One user without a runtime directory, with a home of its own, and a
// neighbour who shares the temp dir with it.
class NeighbourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "NOT TESTED: that another user cannot split one user's starts into two instances "
                      "(needs root to act as two users)";
    }
    int status = -1;
    RunCommand("unshare --mount --propagation private true >/dev/null 2>&1", &status);
    if (status != 0)
      GTEST_SKIP() << "NOT TESTED: that another user cannot split one user's starts into two instances "
                      "(no mount namespace to keep /run/user/<uid> out of the way)";
    passwd* victim = EnsureUser(kVictimUser);
    ASSERT_NE(victim, nullptr) << "cannot create the user " << kVictimUser;
    FVictimUid = victim->pw_uid;
    FVictimGid = victim->pw_gid;
    passwd* neighbour = EnsureUser(kNeighbourUser);
    ASSERT_NE(neighbour, nullptr) << "cannot create the user " << kNeighbourUser;
    FNeighbourUid = neighbour->pw_uid;
    FNeighbourGid = neighbour->pw_gid;

    // Both may pass through the test's directory; the temp dir is
    // everyone's, the home the victim's alone; the probe is a copy the
    // victim can run wherever the build is.
    chmod(FRoot.Path().c_str(), 0711);
    FTemp = FRoot.Path() + "/tmp";
    ASSERT_EQ(mkdir(FTemp.c_str(), 0755), 0);
    chmod(FTemp.c_str(), 01777);
    FHome = FRoot.Path() + "/home";
    ASSERT_EQ(mkdir(FHome.c_str(), 0700), 0);
    ASSERT_EQ(chown(FHome.c_str(), FVictimUid, FVictimGid), 0);
    FName = FTemp + "/simpleipc-" + std::to_string(FVictimUid);
  }

  // A start of the probe as the victim, without a display or a runtime
  // directory. One that the test stops needs a group of its own
  // (ChildProcess::Group says why).
  std::unique_ptr<ChildProcess> StartAsVictim(const std::string& param,
                                              ChildProcess::Group group = ChildProcess::Group::Shared) {
    Args args{"--mount", "--propagation", "private", "/bin/sh", "-c", kAsVictim, "sh", Probe(), "--hidden", param};
    return std::make_unique<ChildProcess>(
        "/usr/bin/unshare", args,
        Args{"UITEST_UID=" + std::to_string(FVictimUid), "UITEST_GID=" + std::to_string(FVictimGid),
             "XDG_RUNTIME_DIR=", "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=" + FHome, "TMPDIR=" + FTemp},
        group);
  }

  // A shell command run as the neighbour.
  std::string AsNeighbour(const std::string& command) const {
    return "setpriv --reuid=" + std::to_string(FNeighbourUid) + " --regid=" + std::to_string(FNeighbourGid) +
           " --clear-groups -- /bin/sh -c " + ShellQuote(command);
  }

  // Who holds the name in the temp dir; -1 when nothing is there.
  long NameOwner() const {
    struct stat st {};
    return lstat(FName.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
  }

  // The first start, running and forwarded to: its role and what reached it.
  void ExpectOneInstance(ChildProcess& first, ChildProcess& later, const std::string& what) {
    std::optional<int> code = later.Wait(20s);
    EXPECT_EQ(code, 0) << what << ": the later start did not forward: " << later.Stdout() << later.Stderr();
    EXPECT_EQ(SplitLines(later.Stdout()), Lines{"later"}) << what << ": a second first instance";
    EXPECT_TRUE(first.WaitForOutput("other 1 [later]")) << what << ": " << first.Stdout() << first.Stderr();
    EXPECT_TRUE(first.Running()) << what;
  }

  TempDir FRoot;
  std::string FTemp, FHome, FName;
  uid_t FVictimUid = 0, FNeighbourUid = 0;
  gid_t FVictimGid = 0, FNeighbourGid = 0;
};

TEST_F(NeighbourTest, ANameTakenFirstAndGivenBackSplitsNothing) {
  MustRun(AsNeighbour("mkdir -m 0700 " + ShellQuote(FName)));
  ASSERT_EQ(NameOwner(), static_cast<long>(FNeighbourUid));

  auto first = StartAsVictim("first");
  ASSERT_TRUE(first->WaitForOutput("first\n", 20s)) << first->Stdout() << first->Stderr();

  MustRun(AsNeighbour("rmdir " + ShellQuote(FName)));
  ASSERT_EQ(NameOwner(), -1);

  auto later = StartAsVictim("later");
  ExpectOneInstance(*first, *later, "after the neighbour gave the name back");
}

TEST_F(NeighbourTest, ANameTakenAfterTheTempDirWasClearedSplitsNothing) {
  auto first = StartAsVictim("first", ChildProcess::Group::Own);
  ASSERT_TRUE(first->WaitForOutput("first\n", 20s)) << first->Stdout() << first->Stderr();

  // The temp dir is cleared under the running instance (as a cleaner of
  // old files does), and the neighbour takes the name. The instance is
  // stopped meanwhile, so that the neighbour is surely first to the name:
  // running, an instance that lives there races for it to put its files
  // back.
  first->Kill(SIGSTOP);
  std::error_code ignored;
  fs::remove_all(FName, ignored);
  MustRun(AsNeighbour("mkdir -m 0700 " + ShellQuote(FName)));
  first->Kill(SIGCONT);
  ASSERT_EQ(NameOwner(), static_cast<long>(FNeighbourUid));

  auto later = StartAsVictim("later");
  ExpectOneInstance(*first, *later, "after the neighbour took the name");
}

}  // namespace
