// State of the emulated drive behind its legacy service protocol: the service group 1 unlock and
// the payload blocks of a legacy firmware transfer.
//
// The drive opens service group 1 only for its access code; until then the block command is
// unknown to it. Each block must come in order (index 0, 1, ... of one count), carry its two sums
// twice and identically in every block, and bring 16 KiB of data, which the drive stores at
// index x 16 KiB. With the last block it checks the sums against what it stored.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ternavox::sim {

// One accepted block command as the drive read it.
struct LegacyBlock {
  uint8_t index = 0;
  uint8_t count = 0;
  uint16_t plainSum = 0;
  uint16_t rotatingSum = 0;
  bool operator==(const LegacyBlock&) const = default;
};

struct LegacyState {
  // The code this drive demands in bytes 2-5 of the unlock.
  std::array<uint8_t, 4> accessCode{0x6E, 0x29, 0xB4, 0x17};
  bool serviceGroupOpen = false;
  // Compare the sums with the stored payload when the last block arrives; a mismatch fails that
  // block with MISCOMPARE.
  bool checkSums = true;
  // Fault: the block with this index arrives with its first byte flipped (-1: none).
  int damagedBlock = -1;

  std::vector<LegacyBlock> blocks;  // accepted blocks, in order of arrival
  std::vector<uint8_t> payload;     // stored blocks, block i at i x 16 KiB
  bool payloadComplete = false;     // every block of the transfer arrived and the sums matched
  // The block the drive expects next; an unlock restarts at 0. A test may set it to pick up a
  // transfer in the middle.
  int nextIndex = 0;
};

}  // namespace ternavox::sim
