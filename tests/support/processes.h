// Other processes and real OS parts for tests: the program run in a forked child (ForkedRun), an
// OS seam that mixes the emulated host with the real console and locks, a temporary (lock)
// directory, and another process holding a drive lock.
//
// ForkedRun is for what cannot happen in-process: a signal that ends or stops the program, a
// closed standard output, a terminal of its own. The child runs Main against its copy of the bound
// OS seam (the emulated host), with the update signals (platform/signals.h) and SIGPIPE at their
// defaults and no signal blocked, without core files, in a process group of its own whose parent
// is in the same session (so that SIGTSTP stops it). Its standard output and error go to files the
// parent reads and standard input is /dev/null, unless the test's own setup in the child replaces
// them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/host.h"

namespace ternavox::testing {

// How the child ended, or that it stopped.
struct ChildEnd {
  bool exited = false;
  int status = -1;
  int signal = 0;  // the signal that ended it
  bool stopped = false;
  int stopSignal = 0;
};

// What the child last reported, after its latest drive request or at its end.
struct ChildReport {
  int requests = 0;      // SG_IO requests the host had seen
  bool updated = false;  // the test's verdict on the drive then
  bool finished = false;  // Main returned
};

class ForkedRun {
 public:
  // Forks at once. In the child: setup (after the redirections), then Main(args); after every
  // request of host and at the end the child reports updated() to the parent.
  ForkedRun(sim::Host& host, std::vector<std::string> args, std::function<bool()> updated,
            std::function<void()> setup = {});
  ~ForkedRun();  // kills and reaps a child that is still there
  ForkedRun(const ForkedRun&) = delete;
  ForkedRun& operator=(const ForkedRun&) = delete;

  // Waits until the child ends or stops.
  ChildEnd Wait();
  // Sends sig to the child.
  void Send(int sig) const;
  pid_t pid() const { return pid_; }
  ChildReport Report() const;
  // What the child printed so far.
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int outFd_ = -1;
  int errFd_ = -1;
  ChildReport* report_ = nullptr;  // shared with the child
};

// An OS seam that sends device nodes, sleeps and the user id to the emulated host and, where a
// test asks, the console keys and the drive locks to the real Linux implementation.
class HostWithRealParts final : public platform::Os {
 public:
  explicit HostWithRealParts(sim::Host& host) : host_(host) {}
  bool realKeys = false;
  bool realLocks = false;

  int Open(const char* path, int flags) override { return host_.Open(path, flags); }
  int Close(int fd) override { return host_.Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    return host_.Ioctl(fd, request, arg);
  }
  void SleepMicroseconds(unsigned long usec) override { host_.SleepMicroseconds(usec); }
  unsigned long long NowMicroseconds() override { return host_.NowMicroseconds(); }
  unsigned RealUserId() override { return host_.RealUserId(); }
  int ReadKey() override { return realKeys ? platform::Linux().ReadKey() : host_.ReadKey(); }
  bool ReadLine(char* buf, std::size_t size) override { return host_.ReadLine(buf, size); }
  int LockDrive(int host, int channel, int id, int lun, int* holder) override {
    return (realLocks ? platform::Linux() : host_).LockDrive(host, channel, id, lun, holder);
  }
  void UnlockDrive(int handle) override {
    (realLocks ? platform::Linux() : host_).UnlockDrive(handle);
  }
  const char* LockProblem() override {
    return (realLocks ? platform::Linux() : host_).LockProblem();
  }

 private:
  sim::Host& host_;
};

// A fresh directory under the test's temporary directory, removed with what it holds.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh directory that the Linux implementation keeps its drive locks in while the object
// lives.
class TempLockDirectory {
 public:
  TempLockDirectory() { platform::SetLockDirectory(dir_.path().c_str()); }
  ~TempLockDirectory() { platform::SetLockDirectory(nullptr); }
  TempLockDirectory(const TempLockDirectory&) = delete;
  TempLockDirectory& operator=(const TempLockDirectory&) = delete;
  const std::string& path() const { return dir_.path(); }

 private:
  TempDirectory dir_;
};

// Another process that holds the real lock of one drive address (platform::Linux) until Release
// or the end of the object.
class LockHolder {
 public:
  LockHolder(int host, int channel, int id, int lun);
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether it got the lock.
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }
  void Release();

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

}  // namespace ternavox::testing
