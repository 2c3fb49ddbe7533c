// The emulated drive's side of the handshake: the challenge it hands out and its verdict on
// replies, driven with raw command blocks.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sim/drive.h"

namespace ternavox::sim {
namespace {

Sense Send(Drive& d, uint8_t byte3, Direction direction, std::vector<uint8_t>& data) {
  Command cmd;
  cmd.cdb = {0xDF, 0x00, 0x0A, byte3};
  cmd.direction = direction;
  cmd.data = data.data();
  cmd.length = static_cast<uint32_t>(data.size());
  return d.Execute(cmd);
}

TEST(SimHandshake, ChallengeSitsAmongNoise) {
  Drive d;
  d.handshake.challenge = {0x12, 0x34};
  std::vector<uint8_t> answer(128, 0);
  ASSERT_TRUE(Send(d, 0x00, Direction::In, answer).Good());
  EXPECT_EQ(answer[0x10], 0x12);
  EXPECT_EQ(answer[0x11], 0x34);
  EXPECT_NE(answer[0x0F], 0x00);  // the rest is not blank, so a misplaced read shows
  EXPECT_NE(answer[0x12], 0x00);
}

// Words all 0 (taken as 1) and a challenge that masks to four additions: 5, masked 5A C6.
TEST(SimHandshake, VerdictOnTheAnswer) {
  struct Row {
    const char* name;
    bool challengeFirst;
    uint8_t high;
    uint8_t low;
    bool right;
  };
  const std::vector<Row> rows = {
      {"right answer", true, 0x5A, 0xC6, true},
      {"high byte off", true, 0x5B, 0xC6, false},
      {"low byte off", true, 0x5A, 0xC7, false},
      {"no challenge before", false, 0x5A, 0xC6, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Drive d;
    d.handshake.challenge = {0xA5, 0x3C};
    std::vector<uint8_t> buffer(128, 0);
    if (r.challengeFirst) {
      ASSERT_TRUE(Send(d, 0x00, Direction::In, buffer).Good());
    }
    buffer.assign(128, 0x99);
    buffer[0x40] = r.high;
    buffer[0x41] = r.low;
    ASSERT_TRUE(Send(d, 0x01, Direction::Out, buffer).Good());
    ASSERT_EQ(d.handshake.replies.size(), 1u);
    EXPECT_EQ(d.handshake.replies[0].bytes, buffer);
    EXPECT_EQ(d.handshake.replies[0].answerRight, r.right);
    EXPECT_EQ(d.handshake.replies[0].afterChallenge, r.challengeFirst);
  }
}

}  // namespace
}  // namespace ternavox::sim
