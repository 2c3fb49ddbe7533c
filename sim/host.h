// The emulated host: device nodes by path, the kernel's side of the four SCSI ioctls, a virtual
// clock, scripted console input and a log of everything the program asked for. Bind it with
// platform::Bind(&host) in place of the Linux implementation.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/drive.h"

struct sg_io_hdr;

namespace ternavox::sim {

struct Node {
  int host = 0;
  int channel = 0;
  int id = 0;
  int lun = 0;
  int sgVersion = 30536;  // SG driver 3.5.36
  int openErrno = 0;      // non-zero: open fails with this errno (EBUSY, EACCES, ...)
  int closeErrno = 0;     // non-zero: close fails with this errno
  int idlunErrno = 0;     // non-zero: SCSI_IOCTL_GET_IDLUN fails
  int busErrno = 0;       // non-zero: SCSI_IOCTL_GET_BUS_NUMBER fails
  int versionErrno = 0;   // non-zero: SG_GET_VERSION_NUM fails
  int sgIoErrno = 0;      // non-zero: SG_IO fails once failSgIoFrom requests were made
  int failSgIoFrom = 1;   // counting from 1
  int sgIoCount = 0;
  bool vanished = false;         // node gone: open ENOENT, SG_IO ENODEV
  std::shared_ptr<Drive> drive;  // may be shared by several nodes (sg and scd of one drive)
};

// One SG_IO request as the drive saw it.
struct LogEntry {
  uint64_t timeUs = 0;
  std::string node;
  std::array<uint8_t, 12> cdb{};
  Direction direction = Direction::None;
  uint32_t length = 0;
  uint32_t transferred = 0;
  uint32_t digest = 0;  // FNV-1a over the bytes moved
  Sense sense;
  bool ioctlFailed = false;
  bool timedOut = false;  // the drive answered past the request's timeout
  // Drive locks the program held when the request came: the lock of this node's address, and
  // how many in all.
  bool driveLocked = false;
  std::size_t locksHeld = 0;
  bool tampered = false;  // the host's tamper hook changed what came back
  // Request header fields as the program filled them.
  unsigned cmdLen = 0;
  unsigned mxSbLen = 0;
  unsigned timeoutMs = 0;
  unsigned headerFlags = 0;
};

// SCSI address of a drive: host, channel, id, LUN.
using Address = std::array<int, 4>;

// Thrown into the program by a host whose request or clock limit is passed.
struct HostGaveUp : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Host final : public platform::Os {
 public:
  // Adds a node (replacing one of the same path) and returns it for further setup.
  Node& AddNode(const std::string& path, std::shared_ptr<Drive> drive, int host = 0,
                int channel = 0, int id = 0, int lun = 0);
  Node& node(const std::string& path) { return nodes_.at(path); }
  // The nodes by path (for a look over every drive).
  const std::map<std::string, Node>& nodes() const { return nodes_; }

  unsigned uid = 0;
  uint64_t nowUs = 0;             // virtual clock
  std::deque<int> keys;           // keys for ReadKey; EOF once used up
  std::deque<std::string> lines;  // lines for ReadLine; end of input once used up

  // Every open attempted, in order, and every SG_IO request.
  std::vector<std::string> opens;
  std::vector<LogEntry> log;
  std::vector<uint64_t> sleeps;  // each sleep asked for, in microseconds
  // Limits for soak runs (0: none): past this many SG_IO requests, or past this virtual time, the
  // next request or sleep throws HostGaveUp, so a program that would go on forever ends.
  std::size_t requestLimit = 0;
  uint64_t clockLimitUs = 0;
  // Runs after each SG_IO request is logged (a forked test reports the drive's state from here).
  std::function<void(const LogEntry&)> afterRequest;

  // Drive locks by address: those other processes hold (with their process ids), and a failure
  // of every lock attempt (ENOENT or EROFS: the machine keeps no lock directory; anything else:
  // the lock cannot be taken).
  std::map<Address, int> lockedElsewhere;
  int lockErrno = 0;
  // The drive locks the program holds now.
  std::vector<Address> HeldLocks() const;
  // Changes what a finished SG_IO request brings back, after the drive answered and the header was
  // filled as the kernel fills it: the data that arrived, the residual, the status bytes, the sense
  // bytes and their count may all be altered, as a broken bus, adapter or drive could. A non-zero
  // result makes the ioctl itself fail with that errno; tampered tells the log that something
  // changed. For fuzzing: unset, nothing changes.
  std::function<int(sg_io_hdr& io, bool& tampered)> tamper;
  int OpenDescriptors() const { return static_cast<int>(fds_.size()); }
  // Requests sent to one node (in order).
  std::vector<LogEntry> LogFor(const std::string& path) const;

  int Open(const char* path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void SleepMicroseconds(unsigned long usec) override;
  unsigned long long NowMicroseconds() override { return nowUs; }
  unsigned RealUserId() override { return uid; }
  int ReadKey() override;
  bool ReadLine(char* buf, std::size_t size) override;
  int LockDrive(int host, int channel, int id, int lun, int* holder) override;
  void UnlockDrive(int handle) override;

 private:
  void CheckLimits() const;
  int SgIo(Node& node, const std::string& path, void* arg);

  std::map<std::string, Node> nodes_;
  std::map<int, std::string> fds_;
  int nextFd_ = 100;
  std::map<int, Address> locks_;  // by handle
  int nextLock_ = 1;
};

uint32_t Fnv1a(const uint8_t* data, std::size_t size);

}  // namespace ternavox::sim
