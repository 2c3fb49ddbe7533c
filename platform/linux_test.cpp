// The Linux console input: single keys only from a terminal, lines cut to the buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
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

TEST(LinuxDriveLock, MissingLockDirectoryMeansNoLocks) {
  const testing::TempLockDirectory dir;
  SetLockDirectory((dir.path() + "/missing").c_str());
  int holder = 0;
  EXPECT_EQ(Linux().LockDrive(0, 0, 0, 0, &holder), kLockUnavailable);
  EXPECT_EQ(errno, ENOENT);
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
