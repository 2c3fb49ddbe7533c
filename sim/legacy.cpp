// Legacy service protocol of the emulated drive: 0xFD 0xF1 opens service group 1 for the right
// access code, 0xFA carries one 16 KiB payload block with the image's two sums.
#include <algorithm>
#include <cstring>

#include "sim/bytes.h"
#include "sim/drive.h"

namespace ternavox::sim {
namespace {

constexpr uint8_t kServiceUnlock = 0xFD;
constexpr uint8_t kServiceGroup1 = 0xF1;
constexpr uint8_t kSendBlock = 0xFA;
constexpr uint8_t kBlockMarker = 0x01;  // byte 6 of a block command
constexpr std::size_t kBlockSize = 16384;

bool AllZero(const Command& cmd, std::size_t from) {
  return std::all_of(cmd.cdb.begin() + static_cast<long>(from), cmd.cdb.end(),
                     [](uint8_t b) { return b == 0; });
}

// The plain sum and the rotating sum (rotate right by one, then add) over data.
void Sums(const std::vector<uint8_t>& data, uint16_t& plain, uint16_t& rotating) {
  plain = 0;
  rotating = 0;
  for (uint8_t b : data) {
    plain = static_cast<uint16_t>(plain + b);
    rotating = static_cast<uint16_t>(((rotating >> 1) | (rotating << 15)) + b);
  }
}

Sense ServiceUnlock(Drive& d, Command& cmd) {
  LegacyState& s = d.legacy;
  if (cmd.cdb[1] != kServiceGroup1 || !AllZero(cmd, 6) || cmd.direction != Direction::None) {
    return kInvalidField;
  }
  if (!std::equal(s.accessCode.begin(), s.accessCode.end(), cmd.cdb.begin() + 2)) {
    s.serviceGroupOpen = false;
    return kInvalidField;
  }
  s.serviceGroupOpen = true;
  s.nextIndex = 0;
  s.payloadComplete = false;
  return kGood;
}

Sense SendBlock(Drive& d, Command& cmd) {
  LegacyState& s = d.legacy;
  if (!s.serviceGroupOpen) return kInvalidOpcode;
  LegacyBlock b;
  b.plainSum = GetBe16(&cmd.cdb[1]);
  b.rotatingSum = GetBe16(&cmd.cdb[3]);
  b.index = cmd.cdb[5];
  b.count = cmd.cdb[11];
  if (cmd.cdb[6] != kBlockMarker || GetBe16(&cmd.cdb[7]) != b.plainSum ||
      GetBe16(&cmd.cdb[9]) != b.rotatingSum || b.count == 0 || b.index >= b.count) {
    return kInvalidField;
  }
  if (cmd.direction != Direction::Out || cmd.data == nullptr || cmd.length != kBlockSize) {
    return kInvalidField;
  }
  // One transfer: blocks in order, and every block with the count and sums of the one before.
  if (b.index != s.nextIndex) return kSequenceError;
  if (b.index > 0 && !s.blocks.empty()) {
    const LegacyBlock& previous = s.blocks.back();
    if (b.count != previous.count || b.plainSum != previous.plainSum ||
        b.rotatingSum != previous.rotatingSum) {
      return kSequenceError;
    }
  }
  const std::size_t at = std::size_t{b.index} * kBlockSize;
  s.payload.resize(std::size_t{b.count} * kBlockSize, 0);
  std::memcpy(s.payload.data() + at, cmd.data, kBlockSize);
  if (b.index == s.damagedBlock) s.payload[at] ^= 0xFF;
  s.blocks.push_back(b);
  ++s.nextIndex;
  if (b.index + 1 == b.count) {
    uint16_t plain = 0;
    uint16_t rotating = 0;
    Sums(s.payload, plain, rotating);
    if (s.checkSums && (plain != b.plainSum || rotating != b.rotatingSum)) return kMiscompare;
    s.payloadComplete = true;
  }
  return kGood;
}

}  // namespace

void InstallLegacyCommands(Drive& drive) {
  drive.Handle(kServiceUnlock, ServiceUnlock);
  drive.Handle(kSendBlock, SendBlock);
}

}  // namespace ternavox::sim
