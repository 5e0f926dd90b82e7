// Where a user's server files go, decided on real directories: the choice
// among a Flatpak app folder, the runtime directory, /run/user/<uid>, the
// home and the temp dir, what makes a place unusable, and what the error
// then says. The roots are
// given explicitly, each under this test's own directory, so the real
// /run/user, /tmp and home are never touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "channel/ipcpath_unix.h"
#include "tests/common/process.h"

namespace {

namespace fs = std::filesystem;
using channel::DirectoryRoots;
using channel::PrivateDirectoryIn;
using testing_support::TempDir;

// A fixed host name, so that the expected places under a home, such as
// home/.cache/simpleipc/testhost, come out the same on every machine.
constexpr const char* kHost = "testhost";

// The effective user id in decimal, the same id the ownership check at the end of the table's loop
// compares with.
std::string Uid() { return std::to_string(geteuid()); }

// Makes missing parents too, but sets the mode of the last directory only. The chmod is a step of
// its own because the umask would take bits away from a mode given at creation, 01777 for one; it
// also changes the mode of a directory that is already there. A failed ASSERT leaves just this
// helper, so the table's loop asks HasFatalFailure afterwards.
void MakeDir(const std::string& path, mode_t mode) {
  fs::create_directories(path);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The stream is a temporary, so the file is written and closed when the statement ends. The parent
// directory must exist already.
void MakeFile(const std::string& path) { std::ofstream(path) << "x"; }

// A directory that this process cannot write. The administrator writes
// anywhere the file system lets it, so for it the directory is a read-only
// mount, in a mount namespace of this test process's own.
bool MakeReadOnly(const std::string& path) {
  // For an ordinary user taking the write bits away is enough, and no mount is left to undo.
  if (geteuid() != 0) return chmod(path.c_str(), 0555) == 0;
  // Being static, this runs once in the process and its result holds for later calls; the process
  // stays in the new namespace until it exits. Making the whole tree private keeps the mounts
  // below from spreading back to the namespace the process came from. Without the right to do this
  // the result is false and the callers skip their case.
  static const bool ownNamespace =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  // Two calls, since a bind mount does not become read-only in the call that makes it: the
  // directory is first bound onto itself, which makes it a mount point, and that mount is then
  // remounted read-only.
  return ownNamespace && mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Keeps one temporary directory and a set of roots that all lie in it. Fresh replaces both, and
// the path helpers below are computed from them, so a path taken before a call of Fresh no longer
// holds after it. FRoots stays the untouched starting point: the tests change copies of it, while
// changes on disk go straight into the shared directory.
class PrivateDirectoryTest : public ::testing::Test {
 public:  // for the table's cases
  // Serves the tests that are not a table; the table's loop calls Fresh again before each case it
  // runs.
  void SetUp() override { Fresh(); }
  // Mounts must go before FTemp is destroyed, as a directory that is still a mount point cannot be
  // removed.
  void TearDown() override { Unmount(); }

  // A new directory with the roots a user in a full login session has: all
  // there, all fit.
  void Fresh() {
    // Comes first because the next line destroys the previous TempDir, in which a case may have
    // left a read-only mount.
    Unmount();
    FTemp = std::make_unique<TempDir>();
    FRoots.runtimeDir = At("run");
    // Only named here, not made: just its parent is created below. A case that merely clears
    // runtimeDir therefore ends at the home, and one that wants /run/user/<uid> makes it with the
    // owner and mode it needs.
    FRoots.userRunDir = At("runuser/" + Uid());
    FRoots.tempDir = At("tmp");
    FRoots.systemTempDir = At("systmp");
    FRoots.homeVar = At("home");
    FRoots.passwdHome = At("pwhome");
    FRoots.hostName = kHost;
    MakeDir(FRoots.runtimeDir, 0700);
    MakeDir(At("runuser"), 0755);
    // World-writable with the sticky bit, as a real /tmp is.
    MakeDir(FRoots.tempDir, 01777);
    MakeDir(FRoots.systemTempDir, 01777);
    MakeDir(FRoots.homeVar, 0700);
    MakeDir(FRoots.passwdHome, 0700);
  }
  // The detach is lazy, so a mount still in use goes too. Clearing the list makes a second call do
  // nothing, which happens whenever Fresh is followed by TearDown.
  void Unmount() {
    for (const std::string& mount : FMounts) umount2(mount.c_str(), MNT_DETACH);
    FMounts.clear();
  }

  std::string At(const std::string& relative) const { return FTemp->Path() + "/" + relative; }
  // Built from FRoots, not from the copy a case has changed. For user 1000 it is
  // tmp/simpleipc-1000 under the test's directory, even when the case points its own tempDir
  // elsewhere.
  std::string TempName() const { return FRoots.tempDir + "/simpleipc-" + Uid(); }
  std::string SystemTempName() const { return FRoots.systemTempDir + "/simpleipc-" + Uid(); }
  // Takes the home as an argument because the cases expect this place under either $HOME or the
  // passwd entry's home.
  std::string HomePlace(const std::string& home) const { return home + "/.cache/simpleipc/" + kHost; }
  std::string Home() const { return HomePlace(At("home")); }
  std::string AppFolder(const std::string& id) const { return At("run/app/" + id); }

  std::unique_ptr<TempDir> FTemp;
  DirectoryRoots FRoots;
  std::vector<std::string> FMounts;
  // Set by an arrange step that cannot build its situation here, for example without the right to
  // mount. Those steps return nothing, so this flag is how they tell the loop to go on to the next
  // case; the loop clears it before each one.
  bool FSkipCase = false;
};

// One row of the table. The rows are filled in by position, so one that needs the administrator
// but expects no error writes nullptr for errorHolds before the true.
struct Case {
  std::string what;
  // Gets the fixture for changes on disk and the case's own copy of the roots, which is what
  // PrivateDirectoryIn is then given.
  std::function<void(PrivateDirectoryTest&, DirectoryRoots&)> arrange;
  // The directory chosen, or empty when none is usable.
  std::function<std::string(const PrivateDirectoryTest&)> expected;
  // When none is: texts the error must hold (the place and the reason).
  std::function<std::vector<std::string>(const PrivateDirectoryTest&)> errorHolds = nullptr;
  // For rows that give a directory to another user or need a real read-only mount; the loop passes
  // them over for other users.
  bool needsAdministrator = false;
};

// A user without a home: neither $HOME nor the passwd entry names one.
void NoHome(PrivateDirectoryTest& t, DirectoryRoots& r) {
  r.homeVar.clear();
  // An absolute path that does not exist, rather than an empty one, so that the error has a place
  // to name: rows without a home look for "nonexistent: No such file or directory".
  r.passwdHome = t.At("nonexistent");
}

// A well-formed app id. The malformed ones are added after the table.
constexpr const char* kAppId = "org.example.App";

// Each row starts from the full set of roots, spoils some of them and names the place that must
// then win. Many rows come in pairs that differ in one detail, which shows whether a bad place is
// passed over or ends the search with an error.
TEST_F(PrivateDirectoryTest, PicksTheFirstUsablePlaceAndSaysWhyNoneIs) {
  using T = PrivateDirectoryTest;
  using R = DirectoryRoots;
  // The empty string tells the loop that no directory may be found, and that errorHolds is to be
  // checked instead.
  auto none = [](const T&) { return std::string(); };
  auto home = [](const T& t) { return t.Home(); };
  std::vector<Case> cases = {
      {"the runtime directory, set and private", [](T&, R&) {}, [](const T& t) { return t.At("run/simpleipc"); }},
      {"the runtime directory with a trailing slash is the same place", [](T& t, R& r) { r.runtimeDir = t.At("run/"); },
       [](const T& t) { return t.At("run/simpleipc"); }},
      {"the runtime directory open to others gives way to /run/user/<uid>",
       [](T& t, R&) {
         MakeDir(t.At("runuser/" + Uid()), 0700);
         // The directory still exists and belongs to this user; the mode alone rules it out.
         chmod(t.At("run").c_str(), 0755);
       },
       [](const T& t) { return t.At("runuser/" + Uid() + "/simpleipc"); }},
      {"unset, /run/user/<uid> is where the session's runtime directory is",
       [](T& t, R& r) {
         MakeDir(t.At("runuser/" + Uid()), 0700);
         r.runtimeDir.clear();
       },
       [](const T& t) { return t.At("runuser/" + Uid() + "/simpleipc"); }},
      {"set to /run/user/<uid>, the same place as unset",
       [](T& t, R& r) {
         MakeDir(t.At("runuser/" + Uid()), 0700);
         // Both roots now name one directory, so the answer must match that of the row above,
         // where the variable is unset.
         r.runtimeDir = r.userRunDir;
       },
       [](const T& t) { return t.At("runuser/" + Uid() + "/simpleipc"); }},
      {"a relative runtime directory is not taken", [](T&, R& r) { r.runtimeDir = "run"; }, home},
      {"a missing runtime directory is not taken", [](T& t, R& r) { r.runtimeDir = t.At("gone"); }, home},
      {"a runtime directory too long for a socket is passed over",
       [](T& t, R& r) {
         // Too long by itself: 90 characters, 10 for "/simpleipc" and the 22 the loop reserves for
         // what follows the directory make 122, over the limit of 107, before the test's own
         // directory is counted.
         r.runtimeDir = t.At(std::string(90, 'r'));
         MakeDir(r.runtimeDir, 0700);
       },
       home},
      {"/run/user/<uid> open to others is not taken",
       [](T& t, R& r) {
         MakeDir(t.At("runuser/" + Uid()), 0755);
         r.runtimeDir.clear();
       },
       home},
      {"/run/user/<uid> of another user is not taken",
       [](T& t, R& r) {
         MakeDir(t.At("runuser/" + Uid()), 0700);
         // The mode stays 0700, so the owner is the only thing wrong.
         ASSERT_EQ(chown(t.At("runuser/" + Uid()).c_str(), 65534, 65534), 0);
         r.runtimeDir.clear();
       },
       home, nullptr, true},
      {"without a runtime directory: the home, though the temp dir is free", [](T&, R& r) { r.runtimeDir.clear(); },
       home},

      // A missing runtime directory is made only in /run/user/<uid> that is
      // a private directory of this user (under Snap; the start before and
      // after snapd made it are told in a test of their own). Elsewhere it
      // is passed over as ever.
      {"a missing runtime directory in a private directory other than /run/user/<uid> is not made",
       [](T& t, R& r) {
         MakeDir(t.At("runuser/" + Uid()), 0700);
         // The parent is as private as /run/user/<uid> would be, so only its being a different
         // directory can keep the folder from being made.
         MakeDir(t.At("private"), 0700);
         r.runtimeDir = t.At("private/snap.example");
       },
       [](const T& t) { return t.At("runuser/" + Uid() + "/simpleipc"); }},
      {"a missing runtime directory deeper in /run/user/<uid> is not made",
       [](T& t, R& r) {
         MakeDir(t.At("runuser/" + Uid()), 0700);
         // Two levels are missing here. Only a direct child of /run/user/<uid> may be made.
         r.runtimeDir = t.At("runuser/" + Uid() + "/missing/snap.example");
       },
       [](const T& t) { return t.At("runuser/" + Uid() + "/simpleipc"); }},
      {"a missing runtime directory in /run/user/<uid> open to others is not made",
       [](T& t, R& r) {
         MakeDir(t.At("runuser/" + Uid()), 0755);
         r.runtimeDir = t.At("runuser/" + Uid() + "/snap.example");
       },
       home},
      {"a missing runtime directory in /run/user/<uid> of another user is not made",
       [](T& t, R& r) {
         MakeDir(t.At("runuser/" + Uid()), 0700);
         ASSERT_EQ(chown(t.At("runuser/" + Uid()).c_str(), 65534, 65534), 0);
         r.runtimeDir = t.At("runuser/" + Uid() + "/snap.example");
       },
       home, nullptr, true},
      {"a missing runtime directory in /run/user/<uid> that is a link to a private directory is not made",
       [](T& t, R& r) {
         MakeDir(t.At("elsewhere"), 0700);
         // The link's target would pass each check of owner and mode, so a check that followed
         // links would wrongly take it.
         fs::create_directory_symlink(t.At("elsewhere"), t.At("runuser/" + Uid()));
         r.runtimeDir = t.At("runuser/" + Uid() + "/snap.example");
       },
       home},
      {"a missing runtime directory in a missing /run/user/<uid> is not made",
       [](T& t, R& r) { r.runtimeDir = t.At("runuser/" + Uid() + "/snap.example"); }, home},

      // The runtime directory is this user's own: what is wrong in it is an
      // error, never a reason to go elsewhere.
      {"simpleipc in the runtime directory is a file", [](T& t, R&) { MakeFile(t.At("run/simpleipc")); }, none,
       [](const T& t) { return std::vector<std::string>{t.At("run/simpleipc") + ": is not a directory"}; }},
      {"simpleipc in the runtime directory is open to others", [](T& t, R&) { MakeDir(t.At("run/simpleipc"), 0755); },
       none, [](const T& t) { return std::vector<std::string>{t.At("run/simpleipc") + ": mode 0755 lets others in"}; }},
      {"simpleipc in the runtime directory is a link to a private directory",
       [](T& t, R&) {
         MakeDir(t.At("elsewhere"), 0700);
         fs::create_directory_symlink(t.At("elsewhere"), t.At("run/simpleipc"));
       },
       none, [](const T& t) { return std::vector<std::string>{t.At("run/simpleipc") + ": is a symbolic link"}; }},

      // The home: whatever is wrong under it is an error, never a reason to
      // go to the temp dir, which another user could have changed.
      {"the home's place open to others",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         // Group access alone is enough to refuse it. The missing .cache and simpleipc above it
         // are made on the way.
         MakeDir(t.Home(), 0750);
       },
       none, [](const T& t) { return std::vector<std::string>{t.Home() + ": mode 0750 lets others in"}; }},
      {"the home's .cache is a file",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         // The error names .cache/simpleipc, one level below the file, because that is the path
         // the system refuses with "Not a directory".
         MakeFile(t.At("home/.cache"));
       },
       none, [](const T& t) { return std::vector<std::string>{t.At("home/.cache/simpleipc") + ": Not a directory"}; }},
      // Without a home, the temp dir; the same place from every start.
      {"no home: the temp dir",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
       },
       [](const T& t) { return t.TempName(); }},
      {"$HOME unset and the passwd entry's home another user's: the temp dir",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         r.homeVar.clear();
         // The passwd entry's home exists, and just its owner rules it out. Unlike a wrong place
         // inside the user's own home, this counts as having no home, and the temp dir is used.
         ASSERT_EQ(chown(t.At("pwhome").c_str(), 65534, 65534), 0);
       },
       [](const T& t) { return t.TempName(); }, nullptr, true},
      {"the home on a read-only file system: the temp dir",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         // Here a real mount is needed, as a home that merely lacks write bits is not on a
         // read-only file system; hence the row is for the administrator only.
         if (!MakeReadOnly(t.At("home"))) {
           std::cout << "note: no read-only mount to test with: " << strerror(errno) << "\n";
           t.FSkipCase = true;
           return;
         }
         // Recorded only once the mount is in place, so that Unmount takes it away before the
         // directory is removed.
         t.FMounts.push_back(t.At("home"));
       },
       [](const T& t) { return t.TempName(); }, nullptr, true},

      // The temp dir, without a home.
      {"TMPDIR missing: /tmp",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         r.tempDir = t.At("missing");
       },
       [](const T& t) { return t.SystemTempName(); }},
      {"TMPDIR a file: /tmp",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         MakeFile(t.At("tmpfile"));
         r.tempDir = t.At("tmpfile");
       },
       [](const T& t) { return t.SystemTempName(); }},
      {"TMPDIR relative: /tmp",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         // Would depend on the directory each program is started in, so two starts could miss each
         // other.
         r.tempDir = "tmp";
       },
       [](const T& t) { return t.SystemTempName(); }},
      {"TMPDIR read-only: /tmp",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         MakeDir(t.At("readonly"), 0755);
         if (!MakeReadOnly(t.At("readonly"))) {
           // An administrator without the right to mount (a container)
           // writes into every directory.
           std::cout << "note: no read-only directory to test with: " << strerror(errno) << "\n";
           t.FSkipCase = true;
           return;
         }
         // For other users MakeReadOnly only changed the mode, and there is nothing to unmount.
         if (geteuid() == 0) t.FMounts.push_back(t.At("readonly"));
         r.tempDir = t.At("readonly");
       },
       [](const T& t) { return t.SystemTempName(); }},
      {"TMPDIR too long for a socket path: /tmp",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         // Too long by itself: 80 characters, 11 for "/simpleipc-" and the 22 reserved ones make
         // 113, over 107 even without the user id.
         r.tempDir = t.At(std::string(80, 't'));
         MakeDir(r.tempDir, 01777);
       },
       [](const T& t) { return t.SystemTempName(); }},
      {"TMPDIR unset: /tmp",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         r.tempDir.clear();
       },
       [](const T& t) { return t.SystemTempName(); }},

      {"no temp dir leaves room for a socket path: the home all the same",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         r.tempDir.clear();
         // With tempDir cleared this was the last temp dir left, so no place outside the home can
         // hold a socket.
         r.systemTempDir = t.At(std::string(80, 's'));
         MakeDir(r.systemTempDir, 01777);
       },
       [](const T& t) { return t.HomePlace(t.At("home")); }},
      {"no temp dir leaves room for a socket path, and no home",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         r.tempDir.clear();
         r.systemTempDir = t.At(std::string(80, 's'));
         MakeDir(r.systemTempDir, 01777);
       },
       none,
       [](const T& t) {
         // Both reasons must be in the one text: why the temp dir failed and why there was no home
         // to use.
         return std::vector<std::string>{"does not fit (max 107)", t.At("nonexistent") + ": No such file or directory"};
       }},

      // The name in the temp dir, taken first by someone else: nothing to
      // the user with a home, an error for the user without one.
      {"the temp name is a link",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         MakeDir(t.At("elsewhere"), 0700);
         // The target is a private directory of this user, so following the link would succeed;
         // the home must be chosen without regard to it.
         fs::create_directory_symlink(t.At("elsewhere"), t.TempName());
       },
       [](const T& t) { return t.HomePlace(t.At("home")); }},
      {"the temp name is a file",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         MakeFile(t.TempName());
       },
       [](const T& t) { return t.HomePlace(t.At("home")); }},
      {"the temp name is another user's directory",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         MakeDir(t.TempName(), 0700);
         ASSERT_EQ(chown(t.TempName().c_str(), 65534, 65534), 0);
       },
       [](const T& t) { return t.HomePlace(t.At("home")); }, nullptr, true},
      {"no home, and the temp name is a link",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         MakeDir(t.At("elsewhere"), 0700);
         fs::create_directory_symlink(t.At("elsewhere"), t.TempName());
       },
       none, [](const T& t) { return std::vector<std::string>{t.TempName() + ": is a symbolic link"}; }},
      {"no home, and the temp name is another user's directory",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         MakeDir(t.TempName(), 0700);
         ASSERT_EQ(chown(t.TempName().c_str(), 65534, 65534), 0);
       },
       none,
       [](const T& t) {
         return std::vector<std::string>{t.TempName() + ": owned by user 65534",
                                         t.At("nonexistent") + ": No such file or directory"};
       },
       true},
      {"taken, and $HOME is not a directory of this user: the passwd entry's home",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         // The file makes the temp dir unusable, so the row passes only if the second home is
         // really tried.
         MakeFile(t.TempName());
         r.homeVar = t.At("nohome");
       },
       [](const T& t) { return t.HomePlace(t.At("pwhome")); }},
      {"taken, and $HOME is relative: the passwd entry's home",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         MakeFile(t.TempName());
         r.homeVar = "home";
       },
       [](const T& t) { return t.HomePlace(t.At("pwhome")); }},
      {"taken, and a long host name in a deep home: the short form",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         MakeFile(t.TempName());
         // Together with the next line this makes the usual place too long: 31 for the home's
         // folder, 18 for "/.cache/simpleipc/", 40 for the host and 22 reserved make 111, over
         // 107. The short form drops the long middle and fits.
         r.hostName = std::string(40, 'h');
         r.homeVar = t.At(std::string(30, 'd'));
         MakeDir(r.homeVar, 0700);
       },
       [](const T& t) {
         // The end of the short name is not spelled out here, so the directory is searched for its
         // prefix. This works because the loop asks for the expected path after PrivateDirectoryIn
         // has made the directory.
         std::string home = t.At(std::string(30, 'd'));
         for (const auto& entry : fs::directory_iterator(home))
           if (entry.path().filename().string().rfind(".simpleipc-", 0) == 0) return entry.path().string();
         // Not empty, as that would mean no directory is expected, and never equal to a real
         // result, so a missing directory shows up as a readable failure.
         return home + "/.simpleipc-<nothing>";
       }},
      {"taken, and the home's place is another user's",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         MakeFile(t.TempName());
         MakeDir(t.HomePlace(t.At("home")), 0700);
         // An error even though the passwd entry's home is free: a home once chosen is not given
         // up for the other one.
         ASSERT_EQ(chown(t.HomePlace(t.At("home")).c_str(), 65534, 65534), 0);
       },
       none, [](const T& t) { return std::vector<std::string>{t.HomePlace(t.At("home")) + ": owned by user 65534"}; },
       true},
      {"taken, and no home at all",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         MakeFile(t.TempName());
         r.homeVar.clear();
         r.passwdHome = t.At("nonexistent");
       },
       none,
       [](const T& t) {
         return std::vector<std::string>{t.TempName() + ": is not a directory",
                                         t.At("nonexistent") + ": No such file or directory"};
       }},
      {"taken, and a home too deep for any place",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         MakeFile(t.TempName());
         // Deep enough to rule out the short form too: 81 for the folder, 12 for "/.simpleipc-"
         // and 22 reserved make 115, over 107. The error must then tell of the temp name as well
         // as of the home.
         r.homeVar = t.At(std::string(80, 'd'));
         MakeDir(r.homeVar, 0700);
       },
       none,
       [](const T& t) {
         return std::vector<std::string>{t.TempName() + ": is not a directory", "does not fit (max 107)",
                                         t.At(std::string(80, 'd')) + "/.simpleipc-"};
       }},
      // This user's own directory in the temp dir, but open: not looked at
      // with a home, an error without one.
      {"the temp name is this user's directory open to others",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         MakeDir(t.TempName(), 0750);
       },
       home},
      {"no home, and the temp name is this user's directory open to others",
       [](T& t, R& r) {
         r.runtimeDir.clear();
         NoHome(t, r);
         MakeDir(t.TempName(), 0750);
       },
       none, [](const T& t) { return std::vector<std::string>{t.TempName() + ": mode 0750 lets others in"}; }},

      // A Flatpak sandbox: its runtime directory is its own, the app folder
      // in it is shared by the app's sandboxes.
      {"a Flatpak sandbox: the app folder",
       [](T& t, R& r) {
         r.flatpakId = kAppId;
         // The runtime directory itself is still usable, so this shows that the app folder goes
         // before it.
         MakeDir(t.AppFolder(kAppId), 0700);
       },
       [](const T& t) { return t.AppFolder(kAppId) + "/simpleipc"; }},
      {"a Flatpak sandbox without its app folder: the runtime directory", [](T&, R& r) { r.flatpakId = kAppId; },
       [](const T& t) { return t.At("run/simpleipc"); }},
      {"a Flatpak app folder too deep for a socket path: the runtime directory",
       [](T& t, R& r) {
         // A folder that is too deep is passed over like a missing one, while one with a wrong
         // mode, owner or type is an error, as the rows below show.
         r.flatpakId = std::string(90, 'a');
         MakeDir(t.AppFolder(r.flatpakId), 0700);
       },
       [](const T& t) { return t.At("run/simpleipc"); }},
      {"a Flatpak app folder open to others",
       [](T& t, R& r) {
         r.flatpakId = kAppId;
         MakeDir(t.AppFolder(kAppId), 0755);
       },
       none, [](const T& t) { return std::vector<std::string>{t.AppFolder(kAppId) + ": mode 0755 lets others in"}; }},
      {"a Flatpak app folder that is a link to a private directory",
       [](T& t, R& r) {
         r.flatpakId = kAppId;
         MakeDir(t.At("elsewhere"), 0700);
         // Made explicitly because creating a link does not make its parent directories.
         MakeDir(t.At("run/app"), 0700);
         fs::create_directory_symlink(t.At("elsewhere"), t.AppFolder(kAppId));
       },
       none, [](const T& t) { return std::vector<std::string>{t.AppFolder(kAppId) + ": is a symbolic link"}; }},
      {"a Flatpak app folder of another user",
       [](T& t, R& r) {
         r.flatpakId = kAppId;
         MakeDir(t.AppFolder(kAppId), 0700);
         ASSERT_EQ(chown(t.AppFolder(kAppId).c_str(), 65534, 65534), 0);
       },
       none, [](const T& t) { return std::vector<std::string>{t.AppFolder(kAppId) + ": owned by user 65534"}; }, true},
      {"simpleipc in the Flatpak app folder is a file",
       [](T& t, R& r) {
         r.flatpakId = kAppId;
         MakeDir(t.AppFolder(kAppId), 0700);
         MakeFile(t.AppFolder(kAppId) + "/simpleipc");
       },
       none,
       [](const T& t) { return std::vector<std::string>{t.AppFolder(kAppId) + "/simpleipc: is not a directory"}; }},
      {"an app id with a runtime directory open to others: no sandbox, the usual order",
       [](T& t, R& r) {
         r.flatpakId = kAppId;
         MakeDir(t.AppFolder(kAppId), 0700);
         // The app folder is left private; the open directory around it is enough to make the id
         // count for nothing.
         chmod(t.At("run").c_str(), 0755);
       },
       home},
  };
  // Not app ids: the usual order, even where a folder of that name is.
  for (std::string id : {".org.example.App", "org/example/App", "../app", "org.example App", "org.é"}) {
    cases.push_back({"not an app id: " + id,
                     [id](T& t, R& r) {
                       // The id is captured by value, since the loop's variable is gone by the
                       // time the case runs.
                       r.flatpakId = id;
                       // The folder is there and private, so nothing but the form of the id can be
                       // the reason for not using it. For "../app" the path comes out at run/app
                       // itself.
                       MakeDir(t.AppFolder(id), 0700);
                     },
                     [](const T& t) { return t.At("run/simpleipc"); }});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsAdministrator && geteuid() != 0) continue;  // only the administrator can give files away
    Fresh();
    // A copy, so that FRoots and the helpers built on it keep giving the original paths when
    // expected is called.
    DirectoryRoots roots = FRoots;
    FSkipCase = false;
    c.arrange(*this, roots);
    // An ASSERT that fails in Fresh or in an arrange step leaves only that function. Without this
    // check the case would be judged on a half-built situation.
    if (HasFatalFailure()) return;
    if (FSkipCase) continue;

    // A marker: if the call fails without giving a reason, the failure shows this word in place of
    // an error text.
    std::string error = "untouched";
    std::optional<std::string> dir = PrivateDirectoryIn(roots, &error);
    // Asked only after the call, because the short-form row looks on disk for what the call has
    // made.
    const std::string expected = c.expected(*this);
    if (expected.empty()) {
      EXPECT_FALSE(dir.has_value()) << *dir;
      // A row whose expected is empty must set errorHolds, as calling an empty std::function
      // throws.
      for (const std::string& part : c.errorHolds(*this)) EXPECT_THAT(error, ::testing::HasSubstr(part));
      continue;
    }
    // A case that goes wrong does not keep the next ones from being tried.
    if (!dir) {
      ADD_FAILURE() << "no directory, expected " << expected << ": " << error;
      continue;
    }
    EXPECT_EQ(*dir, expected);
    // lstat rather than stat, so that a link to a good directory would not pass for one.
    struct stat st {};
    if (lstat(dir->c_str(), &st) != 0) {
      ADD_FAILURE() << *dir << ": " << strerror(errno);
      continue;
    }
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the permission bits are compared; a setgid bit taken over from the parent does not
    // matter.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    // What follows the directory takes 22 characters. With the limit of 107 named in the error
    // texts, the directory itself may have at most 85.
    EXPECT_LE(dir->size() + 1 + 16 + 5, channel::kMaxSocketPath);
    // Every process of the user computes the same place, again and again.
    EXPECT_EQ(PrivateDirectoryIn(roots), dir);
  }
}

TEST_F(PrivateDirectoryTest, TheDirectoryIsCheckedAgainAtEveryUse) {
  std::optional<std::string> dir = PrivateDirectoryIn(FRoots);
  ASSERT_EQ(dir, At("run/simpleipc"));
  // Others get search permission only and could not even list the directory, yet that is enough to
  // refuse it.
  chmod(dir->c_str(), 0711);
  std::string error;
  // The call neither trusts its earlier answer nor repairs the mode: it reports the directory, and
  // works again below once the mode is put back.
  EXPECT_EQ(PrivateDirectoryIn(FRoots, &error), std::nullopt);
  EXPECT_EQ(error, *dir + ": mode 0711 lets others in");
  chmod(dir->c_str(), 0700);
  EXPECT_EQ(PrivateDirectoryIn(FRoots), dir);
}

// snapd names the snap's own runtime directory, /run/user/<uid>/snap.<name>,
// and makes it some time after the snap's first start. A start before and a
// start after must meet, and neither meets a start from outside the snap.
TEST_F(PrivateDirectoryTest, UnderSnapTheStartsBeforeAndAfterSnapdMadeItsFolderMeet) {
  // Lies under the same root as FRoots.userRunDir and is the same path, which is what allows the
  // missing folder in it to be made.
  const std::string userRun = At("runuser/" + Uid());
  DirectoryRoots snap = FRoots;
  snap.runtimeDir = userRun + "/snap.example";
  DirectoryRoots outside = FRoots;
  outside.runtimeDir = userRun;
  const std::string place = snap.runtimeDir + "/simpleipc";

  // One order of events. The test plays snapd's part itself by making the folder, or leaves that
  // to the starts.
  struct Order {
    const char* what;
    bool snapdFirst;
    int startsAtOnce;
  };
  const Order orders[] = {
      {"a start before snapd made the folder", false, 1},
      {"a start after snapd made the folder", true, 1},
      {"several starts at once before snapd made the folder", false, 4},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.what);
    // Takes away the folder left by the previous order; otherwise a start "before snapd" would
    // find it already made.
    fs::remove_all(userRun);
    MakeDir(userRun, 0700);
    if (order.snapdFirst) MakeDir(snap.runtimeDir, 0700);

    // Both vectors have their full size before a thread starts, and each thread writes only its
    // own element, so no lock is needed.
    std::vector<std::optional<std::string>> found(order.startsAtOnce);
    std::vector<std::string> errors(order.startsAtOnce);
    // A starting gate: each thread counts itself off and then waits for zero, so that all four
    // call at nearly the same moment and compete to make the folder.
    std::atomic<int> waiting{order.startsAtOnce};
    std::vector<std::thread> starts;
    for (int i = 0; i < order.startsAtOnce; ++i) {
      // The index is copied because the loop goes on changing it; the rest is captured by
      // reference and outlives the threads, which are joined below.
      starts.emplace_back([&, i] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        found[i] = PrivateDirectoryIn(snap, &errors[i]);
      });
    }
    // Must come before found and errors are read.
    for (std::thread& start : starts) start.join();
    for (int i = 0; i < order.startsAtOnce; ++i) EXPECT_EQ(found[i], place) << errors[i];

    EXPECT_EQ(PrivateDirectoryIn(snap), place) << "the next start in the snap";
    // The snap's folder now lies in this start's runtime directory, and must not draw it in.
    EXPECT_EQ(PrivateDirectoryIn(outside), userRun + "/simpleipc") << "a start from outside the snap";
    struct stat st {};
    if (lstat(snap.runtimeDir.c_str(), &st) != 0) {
      ADD_FAILURE() << snap.runtimeDir << ": " << strerror(errno);
      continue;
    }
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // In the orders without snapd the folder was made by the call under test, and must be as
    // private as the one the test makes in snapd's place.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
}

// A screen number after the display number is dropped, and so is "unix" before the colon:
// "unix:0.0" becomes ":0". What does not have that form stays as it is, such as ":0." with no
// digits after the point, "unix:" with no display number, or a path. In "[::1]:0.0" the colons of
// the address must not be taken for the one before the display.
TEST(DisplayTest, OneDesktopHasOneName) {
  struct Case {
    const char* display;
    const char* normalised;
  };
  const Case cases[] = {
      {":0", ":0"},
      {":0.0", ":0"},
      {":0.1", ":0"},
      {"unix:0", ":0"},
      {"unix:0.0", ":0"},
      {":12.3", ":12"},
      {"localhost:10.0", "localhost:10"},
      {"localhost:10", "localhost:10"},
      {"host.example:1.2", "host.example:1"},
      {"[::1]:0.0", "[::1]:0"},
      {":1", ":1"},
      {":x", ":x"},
      {":0.", ":0."},
      {":0.x", ":0.x"},
      {"unix:", "unix:"},
      {"wayland-0", "wayland-0"},
      {"/tmp/launch-x/org.x:0", "/tmp/launch-x/org.x:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(channel::NormalisedDisplay(c.display), c.normalised) << c.display;
  // Different desktops stay apart.
  EXPECT_NE(channel::NormalisedDisplay(":1.0"), channel::NormalisedDisplay(":10"));
  // Only "unix" stands for this machine; another host's name is part of the desktop's identity and
  // stays.
  EXPECT_NE(channel::NormalisedDisplay("remote:0"), channel::NormalisedDisplay(":0"));
}

// Unlike the tests above, this one goes through PathsFor and the process environment, with the
// runtime directory as the place for the files.
TEST(DisplayTest, EverySpellingOfADisplayFindsTheSameServerFiles) {
  TempDir runtime;
  // Set explicitly because a runtime directory open to others would be passed over, and the real
  // home could then be used.
  chmod(runtime.Path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  // Removed so that the session the tests run in has no say, and DISPLAY is the only thing that
  // differs.
  unsetenv("WAYLAND_DISPLAY");
  std::vector<std::string> sockets;
  for (const char* display : {":7", ":7.0", "unix:7", "unix:7.0", ":7.1"}) {
    setenv("DISPLAY", display, 1);
    std::optional<channel::ServerPaths> paths = channel::PathsFor("same");
    // Fatal, because the next line reads through paths.
    ASSERT_TRUE(paths.has_value()) << display;
    sockets.push_back(paths->socket);
  }
  for (const std::string& socket : sockets) EXPECT_EQ(socket, sockets.front());
  setenv("DISPLAY", ":8", 1);
  EXPECT_NE(channel::PathsFor("same")->socket, sockets.front()) << "another desktop, another server";
  // The environment belongs to the whole process; left set, it would point later tests at a
  // directory that is gone.
  unsetenv("DISPLAY");
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(PathsForTest, SaysWhichDirectoryIsUnusableAndWhy) {
  TempDir runtime;
  chmod(runtime.Path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  const std::string dir = runtime.Path() + "/simpleipc";
  // A file where the directory should be is an error in the runtime directory, so PathsFor cannot
  // go elsewhere and must hand the reason on.
  MakeFile(dir);
  std::string error;
  EXPECT_EQ(channel::PathsFor("x", &error), std::nullopt);
  EXPECT_EQ(error, dir + ": is not a directory");
  // With the obstacle gone the same call must succeed: a failure is not remembered.
  fs::remove(dir);
  std::optional<channel::ServerPaths> paths = channel::PathsFor("x", &error);
  ASSERT_TRUE(paths.has_value()) << error;
  // The socket lies directly in the private directory, with no further level between.
  EXPECT_EQ(fs::path(paths->socket).parent_path().string(), dir);
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
