// One process per drive: the program takes the drive's lock before it changes anything and keeps
// it for the drive's whole update; a drive that another process holds is left untouched, with a
// line naming it and the holder. The emulated host models the locks; the two-process case takes a
// real lock in a forked child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "package/params.h"
#include "platform/platform.h"
#include "sim/drive.h"
#include "sim/transcript.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"
#include "tests/support/processes.h"

namespace ternavox::testing {
namespace {


// Commands that change a drive: tray and motor, the download channel's writes (chunks, profiles,
// commits), the handshake's reply and the maintenance writes.
bool ChangesTheDrive(const sim::LogEntry& e) {
  static const std::set<std::string> kChanging = {"start stop", "eeprom",    "ls2nls",
                                                  "close",      "challenge", "report"};
  return sim::IsWriteBuffer(e) || kChanging.count(sim::CommandName(e)) > 0;
}

class DriveLockTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    pkg = PackageBuilder{};
    pkg.AddImage(PatternBytes(4096), 8192, "7Q2S");
    pkg.bitByte = kOptBitMTBF;
    pkg.author = std::string(19, 'A') + "*";  // the handshake after the commit
  }

  std::shared_ptr<sim::Drive> Drive(int id) {
    auto d = AddDrive("/dev/sg" + std::to_string(id), "TERNA   ", "DVD-RW TV8A4S   ", "7Q2R", 0, 0,
                      id, 0);
    d->vendor.updateFlags = 0x04;  // no profile
    return d;
  }

  bool Untouched(const std::string& node) const {
    const std::vector<sim::LogEntry> log = host.LogFor(node);
    return std::none_of(log.begin(), log.end(), ChangesTheDrive);
  }

  PackageBuilder pkg;
};

TEST_F(DriveLockTest, DriveHeldByAnotherProcessIsLeftUntouched) {
  auto d = Drive(0);
  host.lockedElsewhere[{0, 0, 0, 0}] = 4321;
  host.lines = {"1"};
  pkg.Load();

  const RunResult r = Run();
  EXPECT_EQ(r.status, 5);
  // Nothing after the chosen index: the drive is not even judged.
  EXPECT_TRUE(r.out.ends_with("\nTarget : 1\nFLASH FAILED !\n")) << r.out;
  EXPECT_EQ(r.err, "/dev/sg0 is being updated by another process (pid 4321); it is left "
                   "untouched.\n");
  EXPECT_TRUE(Untouched("/dev/sg0"));
  EXPECT_TRUE(d->vendor.commits.empty());
}

// In the automatic run the held drive fails like a failed flash; the next one is updated.
TEST_F(DriveLockTest, AutomaticRunGoesOnToTheNextDrive) {
  pkg.Option(kOptAutoMode, 1);
  pkg.Load();
  auto held = Drive(0);
  auto free = Drive(1);
  host.lockedElsewhere[{0, 0, 0, 0}] = 4321;

  const RunResult r = Run();
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "/dev/sg0 is being updated by another process (pid 4321); it is left "
                   "untouched.\n");
  EXPECT_TRUE(Untouched("/dev/sg0"));
  EXPECT_EQ(free->vendor.commits.size(), 1u);
  EXPECT_TRUE(r.out.ends_with(RebootBanner() + "FLASH FAILED !\n")) << r.out;
}

// Every command that changes a drive goes under that drive's lock and no other; each lock is
// given back when its drive is done.
TEST_F(DriveLockTest, EveryChangeGoesUnderTheDrivesOwnLock) {
  pkg.Option(kOptAutoMode, 1);
  pkg.Load();
  Drive(0);
  Drive(1);

  const RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  int changes = 0;
  for (const sim::LogEntry& e : host.log) {
    if (!ChangesTheDrive(e)) continue;
    ++changes;
    EXPECT_TRUE(e.driveLocked) << e.node << " op " << int{e.cdb[0]};
    EXPECT_EQ(e.locksHeld, 1u) << e.node << " op " << int{e.cdb[0]};
  }
  EXPECT_GT(changes, 0);
  EXPECT_TRUE(host.HeldLocks().empty());
}

// A machine without a lock directory still gets its update, with a line saying so; a lock that
// cannot be taken for another reason leaves the drive untouched.
TEST_F(DriveLockTest, LockThatCannotBeTaken) {
  struct Case {
    int err;
    bool updated;
    std::string line;
  };
  const Case cases[] = {
      {ENOENT, true,
       "/dev/sg0 cannot be locked against other processes (No such file or directory); the "
       "update goes on: make sure no other program updates this drive now.\n"},
      {EROFS, true,
       "/dev/sg0 cannot be locked against other processes (Read-only file system); the update "
       "goes on: make sure no other program updates this drive now.\n"},
      {EPERM, false,
       "/dev/sg0 cannot be locked against other processes (Operation not permitted); it is left "
       "untouched.\n"},
      {ELOOP, false,
       "/dev/sg0 cannot be locked against other processes (Too many levels of symbolic links); "
       "it is left untouched.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Restart();
    pkg.Load();
    auto d = Drive(0);
    host.lockErrno = c.err;
    host.lines = {"1"};

    const RunResult r = Run();
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.status, c.updated ? 0 : 5);
    EXPECT_EQ(d->vendor.commits.size(), c.updated ? 1u : 0u);
    EXPECT_EQ(Untouched("/dev/sg0"), !c.updated);
  }
}

// The real lock directory: one that other users could reach leaves the drive untouched, with the
// line naming it; one that cannot be made (its parent missing) lets the update go on, saying so.
TEST_F(DriveLockTest, RealLockDirectoryThatCannotServe) {
  struct Case {
    const char* name;
    const char* sub;  // the lock directory under the temporary one
    mode_t mode;      // of the temporary one
    bool updated;
    std::string line;  // after the directory's path
  };
  const Case cases[] = {
      {"open to others", "", 0755, false,
       " is open to group or others, mode 0755); it is left untouched.\n"},
      {"parent missing", "/missing/locks", 0700, true,
       ": No such file or directory); the update goes on: make sure no other program updates "
       "this drive now.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const TempDirectory parent;
    ASSERT_EQ(chmod(parent.path().c_str(), c.mode), 0);
    const std::string dir = parent.path() + c.sub;
    platform::SetLockDirectory(dir.c_str());
    pkg.Load();
    HostWithRealParts real(host);
    real.realLocks = true;
    platform::Bind(&real);
    auto d = Drive(3);
    host.lines = {"1"};

    const RunResult r = Run();
    platform::Bind(&host);
    platform::SetLockDirectory(nullptr);
    EXPECT_EQ(r.err, "/dev/sg3 cannot be locked against other processes (" + dir + c.line);
    EXPECT_EQ(r.status, c.updated ? 0 : 5);
    EXPECT_EQ(d->vendor.commits.size(), c.updated ? 1u : 0u);
    EXPECT_EQ(Untouched("/dev/sg3"), !c.updated);
  }
}

// Two processes: another one holds the real lock of the drive's address; the program leaves the
// drive alone and names that process. Once it has let go, the same run updates the drive.
TEST_F(DriveLockTest, SecondProcessLeavesTheDriveAlone) {
  const TempLockDirectory locks;
  pkg.Load();
  HostWithRealParts real(host);
  real.realLocks = true;
  platform::Bind(&real);
  auto d = Drive(3);
  host.lines = {"1"};

  LockHolder other(0, 0, 3, 0);
  ASSERT_TRUE(other.holding());
  RunResult r = Run();
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "/dev/sg3 is being updated by another process (pid " +
                       std::to_string(other.pid()) + "); it is left untouched.\n");
  EXPECT_TRUE(Untouched("/dev/sg3"));

  other.Release();
  ResetProgramState();
  pkg.Load();
  host.lines = {"1"};
  r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d->vendor.commits.size(), 1u);
}

}  // namespace
}  // namespace ternavox::testing
