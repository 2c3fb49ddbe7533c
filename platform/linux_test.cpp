// The Linux console input (single keys only from a terminal, lines cut to the buffer) and the
// drive locks in a directory only root can reach.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/processes.h"

namespace ternavox::platform {
namespace {

// Puts text behind standard input for the life of the object.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& text) {
    saved_ = dup(STDIN_FILENO);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    clearerr(stdin);
  }
  ~StdinFrom() {
    while (getchar() != EOF) {
    }  // drop what stdio still holds of the pipe
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
  }

 private:
  int saved_ = -1;
};

TEST(LinuxConsole, KeysNeedATerminal) {
  StdinFrom input("y\nrest\n");
  // Standard input is a pipe: no key is taken from it and nothing of it is consumed.
  EXPECT_EQ(Linux().ReadKey(), EOF);
  EXPECT_EQ(Linux().ReadKey(), EOF);
  char line[16];
  EXPECT_TRUE(Linux().ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "y");
}

TEST(LinuxConsole, LinesAreCutToTheBufferAndTheRestDropped) {
  StdinFrom input("00000000000000123456\n2\nlast");
  char line[16];
  line[15] = 'X';
  EXPECT_TRUE(Linux().ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "000000000000001");
  EXPECT_TRUE(Linux().ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "2");
  EXPECT_TRUE(Linux().ReadLine(line, sizeof line));  // a last line without its newline
  EXPECT_STREQ(line, "last");
  EXPECT_FALSE(Linux().ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "");
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lock of a drive is a file named by its SCSI address, holding the holder's process id; it
// stays when the lock is given back.
TEST(LinuxDriveLock, FileNamedByTheAddressHoldsThePid) {
  const testing::TempLockDirectory dir;
  int holder = -1;
  const int handle = Linux().LockDrive(2, 0, 1, 3, &holder);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(holder, 0);
  const std::string path = dir.path() + "/ternavox-2:0:1:3.lock";
  char pid[16];
  std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
  EXPECT_EQ(Contents(path), pid);
  Linux().UnlockDrive(handle);
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
}

// Another process holding the lock is named; the lock of another address is free; once the other
// process has let go the lock is ours, and then it keeps the other process out in turn.
TEST(LinuxDriveLock, OneProcessPerDrive) {
  const testing::TempLockDirectory dir;
  testing::LockHolder other(1, 0, 0, 0);
  ASSERT_TRUE(other.holding());
  int holder = 0;
  EXPECT_EQ(Linux().LockDrive(1, 0, 0, 0, &holder), kLockBusy);
  EXPECT_EQ(holder, other.pid());
  const int elsewhere = Linux().LockDrive(1, 0, 0, 1, &holder);
  EXPECT_GE(elsewhere, 0);
  Linux().UnlockDrive(elsewhere);

  other.Release();
  const int handle = Linux().LockDrive(1, 0, 0, 0, &holder);
  ASSERT_GE(handle, 0);
  testing::LockHolder late(1, 0, 0, 0);
  EXPECT_FALSE(late.holding());
  late.Release();
  Linux().UnlockDrive(handle);
}

std::string LockFile(const std::string& dir, const char* address) {
  return dir + "/ternavox-" + address + ".lock";
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

bool IsEmptyDirectory(const std::string& path) {
  std::error_code err;
  return std::filesystem::is_empty(path, err) && !err;
}

// A lock directory that is missing is made 0700 and its lock files 0600, whatever the umask; one
// whose parent is missing too means no locks on this machine.
TEST(LinuxDriveLock, MissingLockDirectoryIsMadeForRootAlone) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const testing::TempDirectory parent;
    const std::string dir = parent.path() + "/locks";
    SetLockDirectory(dir.c_str());
    const mode_t kept = umask(mask);
    int holder = 0;
    const int handle = Linux().LockDrive(0, 0, 2, 0, &holder);
    umask(kept);
    SetLockDirectory(nullptr);
    ASSERT_GE(handle, 0) << Linux().LockProblem();
    Linux().UnlockDrive(handle);
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(ModeOf(LockFile(dir, "0:0:2:0")), 0600u);
  }

  const testing::TempDirectory parent;
  const std::string dir = parent.path() + "/missing/locks";
  SetLockDirectory(dir.c_str());
  int holder = 0;
  EXPECT_EQ(Linux().LockDrive(0, 0, 0, 0, &holder), kLockUnavailable);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Linux().LockProblem(), dir + ": No such file or directory");
  SetLockDirectory(nullptr);
}

// A lock directory that someone else could enter, write or replace is refused before anything in
// it is created or locked, with the reason named.
TEST(LinuxDriveLock, LockDirectoryOthersCouldReachIsRefused) {
  struct Case {
    const char* name;
    // Turns the fresh directory dir into the case; the path to give the program.
    std::string (*place)(const std::string& dir);
    int err;
    const char* problem;  // after the path
  };
  const Case cases[] = {
      {"symbolic link",
       [](const std::string& dir) {
         const std::string link = dir + "-link";
         EXPECT_EQ(symlink(dir.c_str(), link.c_str()), 0);
         return link;
       },
       ELOOP, " is a symbolic link"},
      {"regular file",
       [](const std::string& dir) {
         const std::string file = dir + "-file";
         std::ofstream(file) << "";
         return file;
       },
       ENOTDIR, ": Not a directory"},
      {"0755",
       [](const std::string& dir) {
         EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
         return dir;
       },
       EPERM, " is open to group or others, mode 0755"},
      {"0770",
       [](const std::string& dir) {
         EXPECT_EQ(chmod(dir.c_str(), 0770), 0);
         return dir;
       },
       EPERM, " is open to group or others, mode 0770"},
      {"1777, as /run/lock",
       [](const std::string& dir) {
         EXPECT_EQ(chmod(dir.c_str(), 01777), 0);
         return dir;
       },
       EPERM, " is open to group or others, mode 1777"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDirectory parent;
    const std::string dir = parent.path() + "/locks";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string given = c.place(dir);
    SetLockDirectory(given.c_str());
    int holder = 0;
    EXPECT_EQ(Linux().LockDrive(0, 0, 0, 0, &holder), kLockFailed);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(Linux().LockProblem(), given + c.problem);
    SetLockDirectory(nullptr);
    EXPECT_TRUE(IsEmptyDirectory(dir));
  }
}

// Running as root: a directory of another user is refused, and another user can neither create,
// open nor lock the lock files in the directory the program made.
class LinuxDriveLockOtherUser : public ::testing::Test {
 protected:
  static constexpr uid_t kNobody = 65534;
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  }
};

TEST_F(LinuxDriveLockOtherUser, LockDirectoryOfAnotherUserIsRefused) {
  const testing::TempDirectory parent;
  const std::string dir = parent.path() + "/locks";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
  SetLockDirectory(dir.c_str());
  int holder = 0;
  EXPECT_EQ(Linux().LockDrive(0, 0, 0, 0, &holder), kLockFailed);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(Linux().LockProblem(), dir + " belongs to uid 65534, not to uid 0");
  SetLockDirectory(nullptr);
  EXPECT_TRUE(IsEmptyDirectory(dir));
}

TEST_F(LinuxDriveLockOtherUser, AnotherUserCannotReachTheLocks) {
  const testing::TempDirectory parent;
  ASSERT_EQ(chmod(parent.path().c_str(), 0755), 0);  // others may come as far as the lock directory
  const std::string dir = parent.path() + "/locks";
  SetLockDirectory(dir.c_str());
  int holder = 0;
  const int handle = Linux().LockDrive(0, 0, 0, 0, &holder);
  ASSERT_GE(handle, 0) << Linux().LockProblem();
  Linux().UnlockDrive(handle);
  const std::string existing = LockFile(dir, "0:0:0:0");
  const std::string fresh = LockFile(dir, "0:0:0:1");

  // What the other user managed, one bit each; 77: it could not become that user or reach the
  // parent, so the test says nothing.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(77);
    struct stat st {};
    if (stat(parent.path().c_str(), &st) != 0) _exit(77);
    int reached = 0;
    const int opened = open(existing.c_str(), O_RDONLY);
    if (opened >= 0) {
      reached |= 1;
      struct flock shared {};
      shared.l_type = F_RDLCK;
      shared.l_whence = SEEK_SET;
      if (fcntl(opened, F_SETLK, &shared) == 0) reached |= 2;
    }
    if (open(fresh.c_str(), O_RDWR | O_CREAT, 0666) >= 0) reached |= 4;
    int other = 0;
    if (Linux().LockDrive(0, 0, 0, 0, &other) >= 0) reached |= 8;
    _exit(reached);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "could not act as uid 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  EXPECT_NE(stat(fresh.c_str(), &st), 0);
  // The program's own lock is still its own.
  const int again = Linux().LockDrive(0, 0, 0, 0, &holder);
  EXPECT_GE(again, 0);
  Linux().UnlockDrive(again);
  SetLockDirectory(nullptr);
}

// A lock file that is not the program's own (a link to another file, something else under that
// name) is neither locked nor written.
TEST(LinuxDriveLock, ForeignFileIsLeftAlone) {
  struct Case {
    const char* name;
    int (*place)(const char* victim, const char* lockFile);
    int err;
  };
  const Case cases[] = {
      {"symbolic link", [](const char* v, const char* l) { return symlink(v, l); }, ELOOP},
      {"hard link", [](const char* v, const char* l) { return link(v, l); }, EPERM},
      {"directory", [](const char*, const char* l) { return mkdir(l, 0700); }, EISDIR},
      // Left by an earlier version, or by anyone: others may open it and hold a lock on it.
      {"open to others",
       [](const char*, const char* l) {
         const int fd = open(l, O_RDWR | O_CREAT | O_EXCL, 0600);
         return fd >= 0 && fchmod(fd, 0644) == 0 ? close(fd) : -1;
       },
       EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempLockDirectory dir;
    const std::string victim = dir.path() + "/victim";
    std::ofstream(victim) << "keep me\n";
    const std::string lockFile = dir.path() + "/ternavox-0:0:0:0.lock";
    ASSERT_EQ(c.place(victim.c_str(), lockFile.c_str()), 0);
    int holder = 0;
    EXPECT_EQ(Linux().LockDrive(0, 0, 0, 0, &holder), kLockFailed);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(Contents(victim), "keep me\n");
  }
}

}  // namespace
}  // namespace ternavox::platform
