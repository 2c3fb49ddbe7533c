#include "tests/vm/server/tcmu.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

namespace ternavox::vmtest {
namespace {

// The ring's layout, mailbox version 2, as include/uapi/linux/target_core_user.h of the kernel
// source gives it (packed structures; that header's inline helpers do not compile as C++).
constexpr uint16_t kMailboxVersion = 2;
constexpr std::size_t kMbVersion = 0;    // u16
constexpr std::size_t kMbFlags = 2;      // u16
constexpr std::size_t kMbCmdrOff = 4;    // u32
constexpr std::size_t kMbCmdrSize = 8;   // u32
constexpr std::size_t kMbCmdHead = 12;   // u32, written by the kernel
constexpr std::size_t kMbCmdTail = 64;   // u32, written by user space, on its own cache line
constexpr std::size_t kMailboxSize = 68;
// Entry header: len_op (u32: length, operation in the low 3 bits), cmd_id (u16), kflags, uflags.
constexpr std::size_t kHdrLenOp = 0;
constexpr std::size_t kHdrCmdId = 4;
constexpr std::size_t kHdrKflags = 6;
constexpr std::size_t kHdrUflags = 7;
constexpr uint32_t kOpMask = 0x7;
constexpr uint32_t kOpPad = 0;
constexpr uint32_t kOpCmd = 1;
constexpr uint32_t kOpTmr = 2;
// Request of a command entry (the union after the header is not packed, so its fields sit at
// their natural alignment): iov_cnt, iov_bidi_cnt, iov_dif_cnt (u32), cdb_off (u64, from the
// start of the map), two u64 pads, then the iovecs (base: offset from the start of the map).
constexpr std::size_t kReqIovCnt = 8;
constexpr std::size_t kReqCdbOff = 24;
constexpr std::size_t kReqIov = 48;
constexpr std::size_t kIovecSize = 16;  // u64 base, u64 length
// Response, written over the request: scsi_status (u8), pads, read_len (u32), 96 sense bytes.
constexpr std::size_t kRspStatus = 8;
constexpr std::size_t kRspReadLen = 12;
constexpr std::size_t kRspSense = 16;
constexpr std::size_t kRspSenseSize = 96;
constexpr uint8_t kUflagReadLen = 0x2;
// Task-management entry: tmr_type (u8), pads, cmd_cnt (u32), two u64 pads, cmd_ids (u16 each).
constexpr std::size_t kTmrCmdCnt = 12;
constexpr std::size_t kTmrCmdIds = 32;

// Announced by the project's patched target_core_user: full 16-byte command blocks, the data
// direction in hdr.kflags, READ_LEN 0 honoured.
constexpr uint16_t kCapDataDirection = 1u << 7;
constexpr uint8_t kKflagDataIn = 0x1;
constexpr uint8_t kKflagDataOut = 0x2;
constexpr uint8_t kStatusCheckCondition = 0x02;

template <typename T>
T Get(const uint8_t* p) {
  T v{};
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

uint32_t* Word(uint8_t* base, std::size_t offset) {
  return reinterpret_cast<uint32_t*>(base + offset);
}

// Size of the first (only) map of a UIO device, from sysfs.
std::size_t MapSize(const std::string& uioPath) {
  const std::string name = uioPath.substr(uioPath.rfind('/') + 1);
  std::ifstream f("/sys/class/uio/" + name + "/maps/map0/size");
  std::string text;
  if (!(f >> text)) return 0;
  return static_cast<std::size_t>(std::stoull(text, nullptr, 0));
}

}  // namespace

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

TcmuRing::~TcmuRing() {
  if (map_ != nullptr) munmap(map_, mapSize_);
  if (fd_ >= 0) close(fd_);
}

bool TcmuRing::Open(const std::string& uioPath, std::string& error) {
  mapSize_ = MapSize(uioPath);
  if (mapSize_ < kMailboxSize) {
    error = "no map size for " + uioPath + " in sysfs";
    return false;
  }
  fd_ = open(uioPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    error = uioPath + ": " + std::strerror(errno);
    return false;
  }
  void* m = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) {
    error = "mmap of " + uioPath + ": " + std::strerror(errno);
    return false;
  }
  map_ = static_cast<uint8_t*>(m);
  const auto version = Get<uint16_t>(map_ + kMbVersion);
  if (version != kMailboxVersion) {
    error = "mailbox version " + std::to_string(version) + ", expected " +
            std::to_string(kMailboxVersion);
    return false;
  }
  if ((Get<uint16_t>(map_ + kMbFlags) & kCapDataDirection) == 0) {
    error = "target_core_user does not pass the data direction (the stock module, not the "
            "patched one)";
    return false;
  }
  cmdrOff_ = Get<uint32_t>(map_ + kMbCmdrOff);
  cmdrSize_ = Get<uint32_t>(map_ + kMbCmdrSize);
  if (cmdrSize_ == 0 || std::size_t{cmdrOff_} + cmdrSize_ > mapSize_) {
    error = "command ring outside the map";
    return false;
  }
  tail_ = __atomic_load_n(Word(map_, kMbCmdTail), __ATOMIC_ACQUIRE);
  return true;
}

uint8_t* TcmuRing::Entry(uint32_t offset) const {
  return map_ + cmdrOff_ + offset % cmdrSize_;
}

uint32_t TcmuRing::Head() const {
  return __atomic_load_n(Word(map_, kMbCmdHead), __ATOMIC_ACQUIRE);
}

void TcmuRing::MoveTail(uint32_t length) {
  tail_ = (tail_ + length) % cmdrSize_;
  __atomic_store_n(Word(map_, kMbCmdTail), tail_, __ATOMIC_RELEASE);
}

bool TcmuRing::Serve(const Handler& handle, const Finished& finished,
                     const std::function<bool()>& stop, int pollMs, std::string& error) {
  // The kernel may have posted commands (the scan's first INQUIRY) before the device was opened;
  // no event comes for those, so they are taken before the first wait.
  if (!Drain(handle, finished, error)) return false;
  while (!stop()) {
    int timeout = pollMs;
    if (pending_) {
      const uint64_t now = MonotonicUs();
      const uint64_t left = pendingDueUs_ > now ? pendingDueUs_ - now : 0;
      timeout = static_cast<int>(
          std::min<uint64_t>(static_cast<uint64_t>(pollMs), (left + 999) / 1000));
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, timeout);
    if (r < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    if (r > 0) {
      uint32_t events = 0;
      if (read(fd_, &events, sizeof events) < 0 && errno != EINTR) {
        error = std::string("read: ") + std::strerror(errno);
        return false;
      }
    }
    if (!Drain(handle, finished, error)) return false;
  }
  return true;
}

// A task-management entry behind the pending command that names it.
bool TcmuRing::AbortNamed(uint16_t id) const {
  const uint32_t head = Head();
  uint32_t at = tail_;
  while (at != head) {
    const uint8_t* e = Entry(at);
    const auto lenOp = Get<uint32_t>(e + kHdrLenOp);
    const uint32_t len = lenOp & ~kOpMask;
    if (len == 0) return false;
    if ((lenOp & kOpMask) == kOpTmr) {
      const auto count = Get<uint32_t>(e + kTmrCmdCnt);
      for (uint32_t i = 0; i < count; ++i) {
        if (Get<uint16_t>(e + kTmrCmdIds + 2 * i) == id) return true;
      }
    }
    at = (at + len) % cmdrSize_;
  }
  return false;
}

void TcmuRing::Complete(const RingCommand& cmd, const RingAnswer& answer) {
  uint8_t* e = Entry(tail_);
  uint32_t readLen = 0;
  if (cmd.direction == DataDirection::In) {
    // The answer goes into the data area through the entry's iovecs, before the response
    // overwrites them.
    readLen = answer.checkCondition
                  ? 0
                  : std::min<uint32_t>(answer.transferred, static_cast<uint32_t>(cmd.data.size()));
    const auto iovCount = Get<uint32_t>(e + kReqIovCnt);
    uint32_t done = 0;
    for (uint32_t i = 0; i < iovCount && done < readLen; ++i) {
      const uint8_t* iov = e + kReqIov + i * kIovecSize;
      const auto base = Get<uint64_t>(iov);
      const auto length = Get<uint64_t>(iov + 8);
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, readLen - done));
      std::memcpy(map_ + base, cmd.data.data() + done, n);
      done += n;
    }
    e[kHdrUflags] |= kUflagReadLen;
  }
  std::memset(e + kRspStatus, 0, kRspSense + kRspSenseSize - kRspStatus);
  Put<uint32_t>(e + kRspReadLen, readLen);
  if (answer.checkCondition) {
    e[kRspStatus] = kStatusCheckCondition;
    std::memcpy(e + kRspSense, answer.sense.data(), answer.sense.size());
  }
  MoveTail(Get<uint32_t>(e + kHdrLenOp) & ~kOpMask);
  // Tells the kernel to collect the answer.
  const uint32_t one = 1;
  if (write(fd_, &one, sizeof one) < 0) {
    // Nothing to do: the next answer tells again.
  }
}

bool TcmuRing::Take(RingCommand& cmd, std::string& error) const {
  const uint8_t* e = Entry(tail_);
  cmd.id = Get<uint16_t>(e + kHdrCmdId);
  const auto cdbOff = Get<uint64_t>(e + kReqCdbOff);
  if (cdbOff + cmd.cdb.size() > mapSize_) {
    error = "command block outside the map";
    return false;
  }
  std::memcpy(cmd.cdb.data(), map_ + cdbOff, cmd.cdb.size());
  const uint8_t kflags = e[kHdrKflags];
  if ((kflags & kKflagDataOut) != 0) {
    cmd.direction = DataDirection::Out;
  } else if ((kflags & kKflagDataIn) != 0) {
    cmd.direction = DataDirection::In;
  }
  const auto iovCount = Get<uint32_t>(e + kReqIovCnt);
  for (uint32_t i = 0; i < iovCount; ++i) {
    const uint8_t* iov = e + kReqIov + i * kIovecSize;
    const auto base = Get<uint64_t>(iov);
    const auto length = Get<uint64_t>(iov + 8);
    if (base + length > mapSize_) {
      error = "data outside the map";
      return false;
    }
    if (cmd.direction == DataDirection::Out) {
      cmd.data.insert(cmd.data.end(), map_ + base, map_ + base + length);
    } else {
      cmd.data.resize(cmd.data.size() + length);
    }
  }
  return true;
}

bool TcmuRing::Drain(const Handler& handle, const Finished& finished, std::string& error) {
  for (;;) {
    if (pending_) {
      const bool aborted = AbortNamed(pendingCmd_.id);
      if (!aborted && MonotonicUs() < pendingDueUs_) return true;
      pending_ = false;
      Complete(pendingCmd_, pendingAnswer_);
      finished(pendingCmd_, pendingAnswer_, aborted ? Completion::Aborted : Completion::InTime);
      continue;
    }
    if (tail_ == Head()) return true;
    const auto lenOp = Get<uint32_t>(Entry(tail_) + kHdrLenOp);
    const uint32_t len = lenOp & ~kOpMask;
    const uint32_t op = lenOp & kOpMask;
    if (len == 0 || len > cmdrSize_) {
      error = "ring entry of length " + std::to_string(len);
      return false;
    }
    if (op == kOpPad || op == kOpTmr) {
      // A task-management entry for a command already answered needs nothing more.
      MoveTail(len);
      continue;
    }
    if (op != kOpCmd) {
      error = "ring entry of unknown kind " + std::to_string(op);
      return false;
    }
    const uint64_t arrived = MonotonicUs();
    RingCommand cmd;
    if (!Take(cmd, error)) return false;
    RingAnswer answer = handle(cmd);
    if (answer.lateUs > 0) {
      pending_ = true;
      pendingCmd_ = std::move(cmd);
      pendingAnswer_ = answer;
      pendingDueUs_ = arrived + answer.lateUs;
      continue;
    }
    Complete(cmd, answer);
    finished(cmd, answer, Completion::InTime);
  }
}

}  // namespace ternavox::vmtest
