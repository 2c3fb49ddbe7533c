/*
 * Emulates the kernel side of Linux SCSI generic devices for tests. Paths map to Nodes, Open hands
 * out descriptors from 100 upward that map back to a path, and Ioctl serves four requests per
 * node, each able to fail with a scripted errno. SG_IO turns the sg_io_hdr into a Command for the
 * node's Drive, moves the virtual clock nowUs on by any late answer, fills the header as the
 * kernel does, lets the tamper hook alter it and appends a LogEntry. Both SG_IO and
 * SleepMicroseconds check the soak limits first, and drive locks are handles into locks_ that are
 * refused while lockedElsewhere holds the address.
 */
#include "sim/host.h"

#include <scsi/scsi.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ternavox::sim {
namespace {

constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint16_t kDidTimeOut = 0x03;
// Fixed-format sense is 18 bytes; byte 7 carries the additional length, 18 - 8 = 10.
constexpr std::size_t kFixedSenseSize = 18;

Direction FromSg(int dxfer) {
  switch (dxfer) {
    case SG_DXFER_FROM_DEV:
      return Direction::In;
    case SG_DXFER_TO_DEV:
      return Direction::Out;
    default:
      return Direction::None;
  }
}

// Reports failure as a system call does: -1 with errno set.
int Fail(int err) {
  errno = err;
  return -1;
}

}  // namespace

// 32-bit FNV-1a; empty input returns the offset basis unchanged.
uint32_t Fnv1a(const uint8_t* data, std::size_t size) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

Node& Host::AddNode(const std::string& path, std::shared_ptr<Drive> drive, int host, int channel,
                    int id, int lun) {
  Node n;
  n.host = host;
  n.channel = channel;
  n.id = id;
  n.lun = lun;
  n.drive = std::move(drive);
  // Busy time and late answers are then measured on this host's nowUs; a drive shared by several
  // nodes points at the clock of the host that added it last.
  if (n.drive) n.drive->clock = &nowUs;
  // Assigning replaces any node already at this path, resetting its error settings and sgIoCount.
  return nodes_[path] = std::move(n);
}

std::vector<LogEntry> Host::LogFor(const std::string& path) const {
  std::vector<LogEntry> out;
  std::copy_if(log.begin(), log.end(), std::back_inserter(out),
               [&](const LogEntry& e) { return e.node == path; });
  return out;
}

int Host::Open(const char* path, int /*flags*/) {
  opens.emplace_back(path);
  auto it = nodes_.find(path);
  // The vanished flag is checked before openErrno, so a vanished node always fails with ENOENT.
  if (it == nodes_.end() || it->second.vanished) return Fail(ENOENT);
  if (it->second.openErrno != 0) return Fail(it->second.openErrno);
  const int fd = nextFd_++;
  fds_[fd] = path;
  return fd;
}

int Host::Close(int fd) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return Fail(EBADF);
  auto node = nodes_.find(it->second);
  // The descriptor is released even when closeErrno makes Close fail, so OpenDescriptors still
  // drops.
  fds_.erase(it);
  if (node != nodes_.end() && node->second.closeErrno != 0) return Fail(node->second.closeErrno);
  return 0;
}

int Host::Ioctl(int fd, unsigned long request, void* arg) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return Fail(EBADF);
  const std::string path = it->second;
  Node& node = nodes_.at(path);
  switch (request) {
    case SCSI_IOCTL_GET_IDLUN: {
      if (node.idlunErrno) return Fail(node.idlunErrno);
      int* words = static_cast<int*>(arg);
      // One byte each, id lowest and host highest: host 1, channel 0, id 3, lun 0 packs to
      // 0x01000003.
      words[0] = (node.id & 0xFF) | ((node.lun & 0xFF) << 8) | ((node.channel & 0xFF) << 16) |
                 ((node.host & 0xFF) << 24);
      words[1] = 0x1000 + node.host;
      return 0;
    }
    case SCSI_IOCTL_GET_BUS_NUMBER:
      if (node.busErrno) return Fail(node.busErrno);
      *static_cast<int*>(arg) = node.host;
      return 0;
    case SG_GET_VERSION_NUM:
      if (node.versionErrno) return Fail(node.versionErrno);
      *static_cast<int*>(arg) = node.sgVersion;
      return 0;
    case SG_IO:
      return SgIo(node, path, arg);
    default:
      return Fail(EINVAL);
  }
}

int Host::SgIo(Node& node, const std::string& path, void* arg) {
  // Throws before logging, so a request past the limit never reaches the drive.
  CheckLimits();
  auto* io = static_cast<sg_io_hdr_t*>(arg);
  LogEntry entry;
  entry.timeUs = nowUs;
  entry.node = path;
  // At most 12 CDB bytes are kept, while cmdLen logs what the program asked for.
  const std::size_t cdbLen = std::min<std::size_t>(io->cmd_len, entry.cdb.size());
  if (io->cmdp != nullptr) std::memcpy(entry.cdb.data(), io->cmdp, cdbLen);
  entry.direction = FromSg(io->dxfer_direction);
  entry.length = io->dxfer_len;
  entry.cmdLen = io->cmd_len;
  entry.mxSbLen = io->mx_sb_len;
  entry.timeoutMs = io->timeout;
  entry.headerFlags = io->flags;

  for (const auto& [handle, address] : locks_) {
    if (address == Address{node.host, node.channel, node.id, node.lun}) entry.driveLocked = true;
  }
  entry.locksHeld = locks_.size();

  // Counted before the failure checks: with failSgIoFrom 3, requests 1 and 2 reach the drive and 3
  // onward fail.
  ++node.sgIoCount;
  int err = 0;
  if (node.vanished) {
    err = ENODEV;
  } else if (node.sgIoErrno != 0 && node.sgIoCount >= node.failSgIoFrom) {
    err = node.sgIoErrno;
  } else if (io->interface_id != 'S') {
    err = ENOSYS;
  } else if (!node.drive) {
    err = ENODEV;
  }
  if (err != 0) {
    entry.ioctlFailed = true;
    log.push_back(entry);
    if (afterRequest) afterRequest(log.back());
    return Fail(err);
  }

  Command cmd;
  cmd.cdb = entry.cdb;
  cmd.direction = entry.direction;
  cmd.data = static_cast<uint8_t*>(io->dxferp);
  cmd.length = io->dxfer_len;
  if (cmd.direction == Direction::Out) cmd.transferred = cmd.length;
  const Sense sense = node.drive->Execute(cmd);
  // A late answer costs its time; past the request's timeout the host gives up on it at the
  // timeout, although the drive carried the command out.
  const uint64_t timeoutUs = uint64_t{io->timeout} * 1000;
  // A timeout of 1000 ms is 1,000,000 us: lateUs 1,000,000 still answers in time, 1,000,001 times
  // out and the clock moves only 1,000,000; a timeout of 0 never expires.
  const bool timedOut = io->timeout != 0 && cmd.lateUs > timeoutUs;
  nowUs += timedOut ? timeoutUs : cmd.lateUs;

  io->status = 0;
  io->masked_status = 0;
  io->host_status = 0;
  io->driver_status = 0;
  io->sb_len_wr = 0;
  io->info = 0;
  io->duration = 0;
  // With mx_sb_len 8, only the first 8 sense bytes are copied and sb_len_wr is 8; masked_status is
  // the status shifted right by one.
  if (!sense.Good()) {
    uint8_t fixed[kFixedSenseSize] = {};
    fixed[0] = 0x70;
    fixed[2] = sense.key;
    fixed[7] = kFixedSenseSize - 8;
    fixed[12] = sense.asc;
    fixed[13] = sense.ascq;
    const std::size_t n = std::min<std::size_t>(io->mx_sb_len, kFixedSenseSize);
    if (io->sbp != nullptr && n > 0) std::memcpy(io->sbp, fixed, n);
    io->sb_len_wr = static_cast<unsigned char>(n);
    io->status = kStatusCheckCondition;
    io->masked_status = kStatusCheckCondition >> 1;
    io->driver_status = kDriverSense;
    io->info = SG_INFO_CHECK;
    // A failed read counts as bringing no data, so resid becomes the full dxfer_len.
    if (cmd.direction == Direction::In) cmd.transferred = 0;
  }
  // A timeout overrides any check condition and reports no data, although the drive's side effects
  // remain.
  if (timedOut) {
    io->status = 0;
    io->masked_status = 0;
    io->driver_status = 0;
    io->sb_len_wr = 0;
    io->host_status = kDidTimeOut;
    io->info = SG_INFO_CHECK;
    io->duration = io->timeout;
    cmd.transferred = 0;
  }
  // Clamped at zero: 4 of 96 bytes moved leaves 92, and a count above dxfer_len leaves 0.
  io->resid = static_cast<int>(io->dxfer_len - std::min(cmd.transferred, io->dxfer_len));

  if (tamper) {
    const int tamperErrno = tamper(*io, entry.tampered);
    // This entry is logged without transferred, sense or digest, and afterRequest is not called.
    if (tamperErrno != 0) {
      entry.ioctlFailed = true;
      log.push_back(entry);
      return Fail(tamperErrno);
    }
  }

  entry.transferred = cmd.transferred;
  entry.sense = sense;
  entry.timedOut = timedOut;
  if (cmd.data != nullptr && cmd.transferred > 0) entry.digest = Fnv1a(cmd.data, cmd.transferred);
  log.push_back(entry);
  if (afterRequest) afterRequest(log.back());
  return 0;
}

void Host::CheckLimits() const {
  // The limit counts log entries, failed ioctls included.
  if (requestLimit != 0 && log.size() >= requestLimit) throw HostGaveUp("request limit passed");
  if (clockLimitUs != 0 && nowUs > clockLimitUs) throw HostGaveUp("clock limit passed");
}

void Host::SleepMicroseconds(unsigned long usec) {
  CheckLimits();
  sleeps.push_back(usec);
  nowUs += usec;
}

int Host::ReadKey() {
  if (keys.empty()) return EOF;
  const int k = keys.front();
  keys.pop_front();
  return k;
}

bool Host::ReadLine(char* buf, std::size_t size) {
  // The buffer is blanked first, so callers see an empty string at end of input; snprintf cuts
  // longer lines to size - 1 characters.
  if (size > 0) buf[0] = '\0';
  if (lines.empty()) return false;
  const std::string line = lines.front();
  lines.pop_front();
  if (size > 0) snprintf(buf, size, "%s", line.c_str());
  return true;
}

int Host::LockDrive(int hostNo, int channel, int id, int lun, int* holder) {
  *holder = 0;
  if (lockErrno != 0) {
    errno = lockErrno;
    // ENOENT or EROFS give kLockUnavailable, any other errno gives kLockFailed.
    return lockErrno == ENOENT || lockErrno == EROFS ? platform::kLockUnavailable
                                                       : platform::kLockFailed;
  }
  const Address address{hostNo, channel, id, lun};
  auto other = lockedElsewhere.find(address);
  if (other != lockedElsewhere.end()) {
    *holder = other->second;
    return platform::kLockBusy;
  }
  // Handles start at 1 and are never reused, so an unlocked handle cannot be confused with a later
  // lock.
  const int handle = nextLock_++;
  locks_[handle] = address;
  return handle;
}

void Host::UnlockDrive(int handle) {
  locks_.erase(handle);
}

std::vector<Address> Host::HeldLocks() const {
  std::vector<Address> held;
  for (const auto& [handle, address] : locks_) held.push_back(address);
  return held;
}

}  // namespace ternavox::sim
