// Canned answers of a probed drive: given back byte for byte while the drive is the one probed,
// register writes refused, and the model answering from the first command that may change it.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/drive.h"

namespace ternavox::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Cdb = std::array<uint8_t, 12>;

constexpr Cdb kInquiry96{0x12, 0, 0, 0, 96, 0};
constexpr Cdb kTestUnitReady{};
constexpr Cdb kFWExtension{0xF3, 0x0E, 0x02};
constexpr Cdb kReadXbyte{0xDF, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x48, 0x10};
constexpr Cdb kWriteXbyte{0xDF, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x48, 0x16, 0x01};
constexpr Cdb kStop{0x1B, 0x01};

struct Answer {
  Sense sense;
  Bytes data;
  uint32_t transferred = 0;
  uint64_t lateUs = 0;
};

Answer Send(Drive& d, const Cdb& cdb, uint32_t length = 0) {
  Bytes data(length, 0xEE);
  Command cmd;
  cmd.cdb = cdb;
  cmd.direction = length == 0 ? Direction::None : Direction::In;
  cmd.data = length == 0 ? nullptr : data.data();
  cmd.length = length;
  Answer a;
  a.sense = d.Execute(cmd);
  a.transferred = cmd.transferred;
  a.lateUs = cmd.lateUs;
  a.data = data;
  return a;
}

Drive ProbedDrive() {
  Drive d;
  d.id.revision = "1.00";
  d.canned.push_back({kInquiry96, Bytes{0x05, 0x80, 0x00, 0x32, 0x5B, 1, 2, 3}, kGood, false});
  d.canned.push_back({kTestUnitReady, {}, Sense{0x02, 0x3A, 0x00}, false});
  d.canned.push_back({kFWExtension, {}, kGood, true});
  return d;
}

TEST(CannedAnswersTest, AnswerAsProbedUntilTheFirstChange) {
  Drive d = ProbedDrive();
  // The drive's own answer, byte for byte: 8 bytes arrived of the 96 asked for.
  const Answer inquiry = Send(d, kInquiry96, 96);
  EXPECT_TRUE(inquiry.sense.Good());
  EXPECT_EQ(inquiry.transferred, 8u);
  EXPECT_EQ(Bytes(inquiry.data.begin(), inquiry.data.begin() + 8),
            (Bytes{0x05, 0x80, 0x00, 0x32, 0x5B, 1, 2, 3}));
  EXPECT_EQ(Send(d, kTestUnitReady).sense, (Sense{0x02, 0x3A, 0x00}));
  // No answer: late past any timeout.
  EXPECT_GE(Send(d, kFWExtension, 16).lateUs, 3600ull * 1000000);
  // A read without a canned answer goes to the model; the answers still hold.
  EXPECT_TRUE(Send(d, kReadXbyte, 128).sense.Good());
  // The register write no probe made is refused, and changes nothing.
  d.vendor.xbyte[0x4816] = 0x40;
  EXPECT_EQ(Send(d, kWriteXbyte).sense, (Sense{0x05, 0x20, 0x00}));
  EXPECT_EQ(d.vendor.xbyte[0x4816], 0x40);
  EXPECT_TRUE(d.cannedHold);
  EXPECT_EQ(Send(d, kTestUnitReady).sense, (Sense{0x02, 0x3A, 0x00}));

  // The first command that is no read ends them: the model answers it and what follows.
  EXPECT_TRUE(Send(d, kStop).sense.Good());
  EXPECT_FALSE(d.cannedHold);
  const Answer after = Send(d, kInquiry96, 96);
  EXPECT_EQ(after.transferred, 96u);
  EXPECT_EQ(std::string(after.data.begin() + 32, after.data.begin() + 36), "1.00");
  EXPECT_NE(Send(d, kTestUnitReady).sense, (Sense{0x02, 0x3A, 0x00}));
  d.vendor.xbyte[0x4816] = 0x40;
  EXPECT_TRUE(Send(d, kWriteXbyte).sense.Good());
  EXPECT_EQ(d.vendor.xbyte[0x4816], 0x01);
}

}  // namespace
}  // namespace ternavox::sim
