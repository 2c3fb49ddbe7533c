// The seam between the program and the operating system.
//
// Everything ternavox asks of the OS goes through Os: device nodes (open, close, the four SCSI
// ioctls), microsecond sleeps, the real user id, console input and the drives' advisory locks. The
// Linux implementation is what the shipped program binds; tests bind the emulated host of sim/
// instead. Signal dispositions are process-wide and real even under test: platform/signals.h.
#pragma once

#include <cstddef>

namespace ternavox::platform {

// Results of Os::LockDrive other than a handle.
constexpr int kLockBusy = -1;         // another process holds the lock
constexpr int kLockUnavailable = -2;  // this machine keeps no drive locks (no lock directory)
constexpr int kLockFailed = -3;       // the lock cannot be taken for another reason

class Os {
 public:
  virtual ~Os() = default;

  // open(2): a descriptor, or -1 with errno set.
  virtual int Open(const char* path, int flags) = 0;
  // close(2): 0, or -1 with errno set.
  virtual int Close(int fd) = 0;
  // ioctl(2) for SG_IO, SCSI_IOCTL_GET_IDLUN, SCSI_IOCTL_GET_BUS_NUMBER and SG_GET_VERSION_NUM:
  // negative with errno set on failure.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void SleepMicroseconds(unsigned long usec) = 0;
  // A clock for elapsed times, in microseconds from an arbitrary start; it never goes back.
  virtual unsigned long long NowMicroseconds() = 0;
  virtual unsigned RealUserId() = 0;
  // One key from the console without echo and without waiting for Enter; EOF (-1) when standard
  // input is not a terminal or has ended.
  virtual int ReadKey() = 0;
  // One line from standard input. Keeps at most size-1 characters and the NUL, drops the newline
  // and discards whatever else the line held. False at end of input (buf then holds "").
  virtual bool ReadLine(char* buf, std::size_t size) = 0;
  // Takes the exclusive advisory lock of the drive at SCSI address host:channel:id:lun for this
  // process; every node of the drive (its sg and its sr node) shares it. Returns a handle >= 0
  // for UnlockDrive; kLockBusy when another process holds it (*holder: that process's id, 0 when
  // it cannot be told); kLockUnavailable when the lock directory is missing and cannot be made
  // (its parent missing or read-only), or kLockFailed otherwise, among others when the lock
  // directory or the lock file could be reached by another user (errno says why in both).
  virtual int LockDrive(int host, int channel, int id, int lun, int* holder) = 0;
  virtual void UnlockDrive(int handle) = 0;
  // Why the last LockDrive returned kLockUnavailable or kLockFailed, for people, naming the
  // directory or file concerned ("/run/ternavox is open to group or others, mode 0755"); "" when
  // errno says all there is to say.
  virtual const char* LockProblem() { return ""; }
};

// True when standard error is a terminal, so that a line rewritten in place can be shown. Asked
// of the process's own descriptor whatever implementation is bound.
bool StderrIsTerminal();

// The bound implementation (Linux unless a test bound another).
Os& Current();
// Binds os; nullptr binds the Linux implementation again.
void Bind(Os* os);
Os& Linux();

// For tests: hook runs in the Linux key read once the key has come, right after the terminal's
// settings are put back (nullptr: none), so that a test can raise a signal at that moment.
void SetKeyReadEndHook(void (*hook)());

// Where the Linux implementation keeps the drives' lock files: /run/ternavox, unless a test points
// it at a directory of its own (nullptr: /run/ternavox again). The directory is made 0700 when
// missing; one that is a symbolic link, not a directory, not this user's or open to group or
// others is refused.
void SetLockDirectory(const char* dir);

}  // namespace ternavox::platform
