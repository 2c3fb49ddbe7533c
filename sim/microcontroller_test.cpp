// The emulated microcontroller refuses what a real one would, driven with raw command blocks.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "sim/drive.h"

namespace ternavox::sim {
namespace {

using Cdb = std::array<uint8_t, 12>;

// Both carry parameters 10 20 30 40 in bytes 4-7 and 0x01 in byte 8; they differ only in byte 2,
// which is 1 to enter and 0 to leave.
const Cdb kEnter{0xCC, 0x01, 0x01, 0x00, 0x10, 0x20, 0x30, 0x40, 0x01, 0x00, 0x00, 0x00};
const Cdb kLeave{0xCC, 0x01, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x01, 0x00, 0x00, 0x00};

// Without out, the command carries no data; the INQUIRY test passes Direction::In to read the
// answer into out.
Sense Send(Drive& d, const Cdb& cdb, std::vector<uint8_t>* out = nullptr,
           Direction direction = Direction::Out) {
  Command cmd;
  cmd.cdb = cdb;
  if (out != nullptr) {
    cmd.direction = direction;
    cmd.data = out->data();
    cmd.length = static_cast<uint32_t>(out->size());
  }
  return d.Execute(cmd);
}

// A main write of 4 bytes 12 34 FF FF at 0x30000 carrying word sum `sum`.
Cdb MainWrite(uint16_t sum) {
  // Bytes 2-5 give address 0x30000 and bytes 6-8 give length 4. The matching sum is 0x1233, so
  // MainWrite(0x1234) is the wrong-sum case.
  return {0xCB,
          0x11,
          0x00,
          0x03,
          0x00,
          0x00,
          0x00,
          0x00,
          0x04,
          0x00,
          static_cast<uint8_t>(sum >> 8),
          static_cast<uint8_t>(sum)};
}

TEST(SimMicro, Refusals) {
  // Address 0x30000, length 0x10000, byte 10 = 1; main is prefilled with 0x22, so block 3 is not
  // erased.
  const Cdb kSyncBlock3{0xCB, 0x12, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
  const Cdb kLeaveOther{0xCC, 0x01, 0x00, 0x00, 0x10, 0x20, 0x30, 0x41, 0x01, 0x00, 0x00, 0x00};
  const Cdb kEraseBoot{0xCB, 0x14, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Row {
    const char* name;
    bool present;
    std::vector<Cdb> before;  // each must succeed
    Cdb cdb;
    Sense expected;
  };
  const std::vector<Row> rows = {
      {"no microcontroller", false, {}, MainWrite(0x1233), kInvalidOpcode},
      {"write outside flash mode", true, {}, MainWrite(0x1233), Sense{0x05, 0x2C, 0x00}},
      {"write with a wrong word sum", true, {kEnter}, MainWrite(0x1234), Sense{0x0E, 0x1D, 0x00}},
      {"sync of a block not erased", true, {kEnter}, kSyncBlock3, Sense{0x03, 0x0C, 0x00}},
      {"erase of the boot block", true, {kEnter}, kEraseBoot, kInvalidField},
      {"switch back with other parameters", true, {kEnter}, kLeaveOther, kInvalidField},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Drive d;
    d.micro.present = r.present;
    // A full-size main of 0x22 survives SizeAreas and stands for old firmware. The checks below
    // show that no refusal staged or programmed anything; without the microcontroller, the stage
    // is never sized.
    d.micro.main.assign(kMicroMainSize, 0x22);
    for (const Cdb& c : r.before) ASSERT_TRUE(Send(d, c).Good());
    std::vector<uint8_t> data{0x12, 0x34, 0xFF, 0xFF};
    EXPECT_EQ(Send(d, r.cdb, &data), r.expected);
    EXPECT_EQ(d.micro.mainStage, std::vector<uint8_t>(r.present ? kMicroMainSize : 0, 0xFF));
    EXPECT_EQ(d.micro.main, std::vector<uint8_t>(kMicroMainSize, 0x22));
  }
}

// In flash mode INQUIRY bytes 34 and 35 are the drive's flash-mode bytes; back out of it the
// revision is whole again.
TEST(SimMicro, FlashModeInquiryBytes) {
  Drive d;
  d.micro.present = true;
  d.id.revision = "1.07";
  d.micro.flashInquiry = {'Q', 'R'};
  const Cdb inquiry{0x12, 0x00, 0x00, 0x00, 96, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::vector<uint8_t> answer(96);
  // The second enter must keep the saved revision, so that leaving restores "1.07".
  const std::vector<std::pair<Cdb, std::string>> steps = {
      {kEnter, "1.QR"}, {kEnter, "1.QR"}, {kLeave, "1.07"}};
  for (const auto& [cdb, revision] : steps) {
    ASSERT_TRUE(Send(d, cdb).Good());
    ASSERT_TRUE(Send(d, inquiry, &answer, Direction::In).Good());
    // Bytes 32-35 of the INQUIRY answer hold the revision.
    EXPECT_EQ(std::string(answer.begin() + 32, answer.begin() + 36), revision);
  }
}

}  // namespace
}  // namespace ternavox::sim
