// The emulated drive's legacy service protocol, talked to with raw command blocks: what it refuses
// is what makes a wrong block of the program visible.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sim/drive.h"

namespace ternavox::sim {
namespace {

using Block = std::array<uint8_t, 12>;

// Matches the drive's block size; a block command whose data-out length differs from it is refused
// with kInvalidField.
constexpr std::size_t kBlockSize = 16384;
// Local copies of the senses the drive returns for a block out of sequence and for sums that
// disagree with the stored payload; EXPECT_EQ compares them with what Execute returns.
constexpr Sense kSequenceError{0x05, 0x2C, 0x00};
constexpr Sense kMiscompare{0x0E, 0x1D, 0x00};

// Bytes 2-5 are the default access code of LegacyState; bytes 6-11 stay zero because the unlock
// refuses any nonzero byte from byte 6 on.
constexpr Block kUnlock = {0xFD, 0xF1, 0x6E, 0x29, 0xB4, 0x17};

// Block command with the sums given twice as they should be.
constexpr Block Cvt(uint8_t index, uint8_t count, uint16_t plain = 0, uint16_t rotating = 0) {
  // Layout: opcode, then plain and rotating sums big-endian in bytes 1-4, index in 5, marker 0x01
  // in 6, the sums again in 7-10, and count in 11. Cvt(1, 2, 0x1234, 0x5678) gives FA 12 34 56 78
  // 01 01 12 34 56 78 02.
  return {0xFA,
          static_cast<uint8_t>(plain >> 8),
          static_cast<uint8_t>(plain),
          static_cast<uint8_t>(rotating >> 8),
          static_cast<uint8_t>(rotating),
          index,
          0x01,
          static_cast<uint8_t>(plain >> 8),
          static_cast<uint8_t>(plain),
          static_cast<uint8_t>(rotating >> 8),
          static_cast<uint8_t>(rotating),
          count};
}

// Returns a copy with one byte replaced, so each refused variant in the table is one change away
// from a good command.
constexpr Block With(Block b, std::size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

struct Step {
  Block cdb;
  Sense expected;
  std::size_t length = kBlockSize;  // data-out bytes of a block command
};

// Only 0xFA commands get a data-out buffer, of step.length zero bytes; every other command goes
// with no data and Direction::None, which the unlock demands. The caller owns data, so the buffer
// outlives Execute.
Sense Send(Drive& d, const Step& step, std::vector<uint8_t>& data) {
  Command cmd;
  cmd.cdb = step.cdb;
  const bool block = step.cdb[0] == 0xFA;
  data.assign(block ? step.length : 0, 0);
  cmd.direction = block ? Direction::Out : Direction::None;
  cmd.data = block ? data.data() : nullptr;
  cmd.length = static_cast<uint32_t>(data.size());
  cmd.transferred = cmd.length;
  return d.Execute(cmd);
}

// Each row is one conversation; all data blocks are zero bytes, whose two sums are 0.
TEST(SimLegacy, Conversations) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    bool complete;
  };
  // The sum rows rely on zero data: a block claiming sums 0x0001 passes every field check and
  // fails only at the last block's comparison. In the restart row the second unlock resets
  // nextIndex, so Cvt(0, 1) is index 0 again, skips the comparison with the earlier block and
  // completes the transfer.
  const std::vector<Row> rows = {
      {"two blocks in order", {{kUnlock, kGood}, {Cvt(0, 2), kGood}, {Cvt(1, 2), kGood}}, true},
      {"block before the unlock", {{Cvt(0, 1), kInvalidOpcode}}, false},
      {"wrong access code keeps the group shut",
       {{With(kUnlock, 5, 0x18), kInvalidField}, {Cvt(0, 1), kInvalidOpcode}},
       false},
      {"unlock of another group", {{With(kUnlock, 1, 0xF2), kInvalidField}}, false},
      {"unlock with a stray byte", {{With(kUnlock, 11, 0x01), kInvalidField}}, false},
      {"block marker missing",
       {{kUnlock, kGood}, {With(Cvt(0, 1), 6, 0x00), kInvalidField}},
       false},
      {"repeated plain sum differs",
       {{kUnlock, kGood}, {With(Cvt(0, 1), 8, 0x01), kInvalidField}},
       false},
      {"repeated rotating sum differs",
       {{kUnlock, kGood}, {With(Cvt(0, 1), 10, 0x01), kInvalidField}},
       false},
      {"index beyond the count", {{kUnlock, kGood}, {Cvt(1, 1), kInvalidField}}, false},
      {"short block", {{kUnlock, kGood}, {Cvt(0, 1), kInvalidField, kBlockSize - 1}}, false},
      {"block out of order", {{kUnlock, kGood}, {Cvt(1, 2), kSequenceError}}, false},
      {"block sent twice",
       {{kUnlock, kGood}, {Cvt(0, 2), kGood}, {Cvt(0, 2), kSequenceError}},
       false},
      {"count changes", {{kUnlock, kGood}, {Cvt(0, 3), kGood}, {Cvt(1, 2), kSequenceError}}, false},
      {"sums change",
       {{kUnlock, kGood}, {Cvt(0, 2), kGood}, {Cvt(1, 2, 0, 1), kSequenceError}},
       false},
      {"sums do not match the data",
       {{kUnlock, kGood}, {Cvt(0, 1, 0x0001, 0x0001), kMiscompare}},
       false},
      {"a new unlock restarts the transfer",
       {{kUnlock, kGood}, {Cvt(0, 2), kGood}, {kUnlock, kGood}, {Cvt(0, 1), kGood}},
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh drive per row keeps one conversation's state out of the next.
    Drive d;
    std::vector<uint8_t> data;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Send(d, r.steps[i], data), r.steps[i].expected);
    }
    EXPECT_EQ(d.legacy.payloadComplete, r.complete);
  }
}

TEST(SimLegacy, StoresEachBlockAtItsPlace) {
  Drive d;
  // The sums 0x1234 and 0x5678 do not match the filled data, so with the check on, the last block
  // would end in MISCOMPARE.
  d.legacy.checkSums = false;
  std::vector<uint8_t> none;
  ASSERT_TRUE(Send(d, {kUnlock, kGood}, none).Good());
  std::vector<uint8_t> block(kBlockSize);
  for (uint8_t i = 0; i < 2; ++i) {
    Command cmd;
    cmd.cdb = Cvt(i, 2, 0x1234, 0x5678);
    // Block i is filled with 0x40 + i so the two stored blocks can be told apart.
    std::fill(block.begin(), block.end(), static_cast<uint8_t>(0x40 + i));
    cmd.direction = Direction::Out;
    cmd.data = block.data();
    cmd.length = kBlockSize;
    ASSERT_TRUE(d.Execute(cmd).Good());
  }
  ASSERT_EQ(d.legacy.payload.size(), 2 * kBlockSize);
  // The first and last byte of block 0 and the first byte of block 1 show the boundary at 16 KiB.
  EXPECT_EQ(d.legacy.payload[0], 0x40);
  EXPECT_EQ(d.legacy.payload[kBlockSize - 1], 0x40);
  EXPECT_EQ(d.legacy.payload[kBlockSize], 0x41);
  EXPECT_EQ(d.legacy.blocks,
            (std::vector<LegacyBlock>{{0, 2, 0x1234, 0x5678}, {1, 2, 0x1234, 0x5678}}));
}

}  // namespace
}  // namespace ternavox::sim
