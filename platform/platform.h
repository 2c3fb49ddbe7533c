// The seam between the program and the operating system.
//
// Everything ternavox asks of the OS goes through Os: device nodes (open, close, the four SCSI
// ioctls), microsecond sleeps, the real user id and console input. The Linux implementation is what
// the shipped program binds; tests bind the emulated host of sim/ instead.
#pragma once

#include <cstddef>

namespace ternavox::platform {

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
};

// True when standard error is a terminal, so that a line rewritten in place can be shown. Asked
// of the process's own descriptor whatever implementation is bound.
bool StderrIsTerminal();

// The bound implementation (Linux unless a test bound another).
Os& Current();
// Binds os; nullptr binds the Linux implementation again.
void Bind(Os* os);
Os& Linux();

}  // namespace ternavox::platform
