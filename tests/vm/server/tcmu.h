// The user-space side of a TCMU device (the kernel's target_core_user backstore): one mmap of
// /dev/uioN holding a mailbox, the command ring and the data area. The kernel puts each SCSI
// command that reaches the device into the ring and raises a UIO event; the handler answers it in
// place and moves the ring's tail on.
//
// It needs the project's patched target modules, which announce themselves in the mailbox
// flags: every entry then carries at least 16 command bytes and its data direction, and an
// empty data-in answer reports its whole length as residual.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ternavox::vmtest {

enum class DataDirection { None, In, Out };

// One command taken from the ring.
struct RingCommand {
  uint16_t id = 0;
  std::array<uint8_t, 16> cdb{};
  DataDirection direction = DataDirection::None;
  std::vector<uint8_t> data;  // data-out: what the host sent; data-in: the answer, its full length
};

// How the handler answers a command: GOOD, or CHECK CONDITION with fixed-format sense; for
// data-in, how many bytes of the answer reach the host (the rest is the residual).
struct RingAnswer {
  bool checkCondition = false;
  std::array<uint8_t, 18> sense{};
  uint32_t transferred = 0;
  uint64_t lateUs = 0;  // answer only this long after the command arrived
};

// What became of an answered command: answered in time, or early because the host aborted it
// while its late answer was pending.
enum class Completion { InTime, Aborted };

class TcmuRing {
 public:
  TcmuRing() = default;
  ~TcmuRing();
  TcmuRing(const TcmuRing&) = delete;
  TcmuRing& operator=(const TcmuRing&) = delete;

  // Opens and maps the UIO device; false with error set when that fails or the kernel module is
  // not the patched one.
  bool Open(const std::string& uioPath, std::string& error);

  using Handler = std::function<RingAnswer(RingCommand&)>;
  using Finished = std::function<void(const RingCommand&, const RingAnswer&, Completion)>;

  // Serves commands until stop() says so; stop is asked at least every pollMs milliseconds.
  // Commands already in the ring are served before the first wait. Answers go back in ring order;
  // a command whose answer is late holds the ones behind it, except that a task-management abort
  // naming it has it answered at once. false with error set when the ring breaks.
  bool Serve(const Handler& handle, const Finished& finished, const std::function<bool()>& stop,
             int pollMs, std::string& error);

 private:
  bool Drain(const Handler& handle, const Finished& finished, std::string& error);
  bool AbortNamed(uint16_t id) const;
  // Takes the command entry at the tail.
  bool Take(RingCommand& cmd, std::string& error) const;
  // Writes the answer into the entry at the tail and moves the tail past it.
  void Complete(const RingCommand& cmd, const RingAnswer& answer);
  uint8_t* Entry(uint32_t offset) const;
  uint32_t Head() const;
  void MoveTail(uint32_t length);

  int fd_ = -1;
  uint8_t* map_ = nullptr;
  std::size_t mapSize_ = 0;
  uint32_t cmdrOff_ = 0;
  uint32_t cmdrSize_ = 0;
  uint32_t tail_ = 0;
  // The command at the tail whose late answer is pending.
  bool pending_ = false;
  RingCommand pendingCmd_;
  RingAnswer pendingAnswer_;
  uint64_t pendingDueUs_ = 0;
};

// Microseconds of the monotonic clock.
uint64_t MonotonicUs();

}  // namespace ternavox::vmtest
