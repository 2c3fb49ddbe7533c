// What the fuzz targets share: a reader of the input that yields zeros once it is used up (so a
// short input means "as the default drive or package has it"), and a whole run of the program
// in-process with its output captured in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/host.h"

namespace ternavox::fuzz {

// Reads the input from the front; past its end every read gives 0.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Multi-byte fields, most-significant byte first (each read sequenced on its own).
  uint16_t Be16() {
    const unsigned high = Byte();
    return static_cast<uint16_t>(high << 8 | Byte());
  }
  uint32_t Be24() {
    const uint32_t high = Byte();
    return high << 16 | Be16();
  }
  uint32_t Be32() {
    const uint32_t high = Be16();
    return high << 16 | Be16();
  }
  void Bytes(uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Byte();
  }
  bool Done() const { return pos_ >= size_; }
  std::size_t Left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  const uint8_t* Rest() const { return data_ + pos_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct RunOutput {
  int status = -1;
  std::string out;
  bool gaveUp = false;  // the emulated host's request or clock limit ended the run
};

// The one drive of a target's runs, "TERNA" "DVD-RW TV8A4S", at /dev/sg0 of host; the host gives
// up (RunOutput::gaveUp) past requestLimit requests or a day of virtual time, so every run ends.
std::shared_ptr<sim::Drive> AddTargetDrive(sim::Host& host, std::size_t requestLimit);

// Runs the program's Main with args (argv[0] added) against whatever host is bound, after putting
// all program state back to program start; stdout and stderr go to memory.
RunOutput RunProgram(const std::vector<std::string>& args);

// Aborts with a message when cond is false: the invariant of a target was broken.
void Check(bool cond, const char* what, const std::string& detail = "");

}  // namespace ternavox::fuzz
