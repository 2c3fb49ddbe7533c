#include "crypto/handshake.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "drive/handshake.h"
#include "drive/passthrough.h"
#include "tests/support/harness.h"

namespace ternavox::testing {
namespace {

using Cdb = std::array<uint8_t, 12>;

// The protocol's fixed values, from the drive's documentation.
constexpr int kWordsAt = 0x20;
constexpr uint8_t kSelectorMaskFirst = 0xA5;
constexpr uint8_t kSelectorMaskSecond = 0x3C;
constexpr uint8_t kAnswerMaskHigh = 0x5A;
constexpr uint8_t kAnswerMaskLow = 0xC3;
constexpr int kAnswerAt = 0x40;
constexpr unsigned kSeed = 12061;

// Selector nibbles; the low two bits name the operation, the upper two must not matter.
constexpr uint8_t kAdd = 0x0, kAdd2 = 0xC;
constexpr uint8_t kSub = 0x1, kSub2 = 0x5;
constexpr uint8_t kMul = 0x2, kMul2 = 0xE;
constexpr uint8_t kDiv = 0x3, kDiv2 = 0xB;

class HandshakeTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    drive = AddOpenDrive();
  }

  // EEPROM with w0..w4 big-endian at their place, the rest noise that must not be read.
  void SetWords(const std::array<uint16_t, 5>& w) {
    drive->vendor.eeprom.assign(128, 0x77);
    for (int i = 0; i < 5; ++i) {
      drive->vendor.eeprom[static_cast<std::size_t>(kWordsAt + 2 * i)] =
          static_cast<uint8_t>(w[static_cast<std::size_t>(i)] >> 8);
      drive->vendor.eeprom[static_cast<std::size_t>(kWordsAt + 2 * i + 1)] =
          static_cast<uint8_t>(w[static_cast<std::size_t>(i)]);
    }
  }

  // The challenge that masks to the four selector nibbles s.
  void SetSelectors(const std::array<uint8_t, 4>& s) {
    drive->handshake.challenge = {static_cast<uint8_t>(((s[0] << 4) | s[1]) ^ kSelectorMaskFirst),
                                  static_cast<uint8_t>(((s[2] << 4) | s[3]) ^ kSelectorMaskSecond)};
  }

  std::vector<Cdb> SentCdbs() const {
    std::vector<Cdb> out;
    for (const sim::LogEntry& e : host.log) out.push_back(e.cdb);
    return out;
  }

  std::shared_ptr<sim::Drive> drive;
};

constexpr Cdb kEepromCdb{0xDF, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Cdb kChallengeCdb{0xDF, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Cdb kReplyCdb{0xDF, 0x00, 0x0A, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};

// The answer for hand-worked words and selectors, as the drive checks it and as it was sent.
TEST_F(HandshakeTest, AnswerArithmetic) {
  struct Row {
    const char* name;
    std::array<uint16_t, 5> words;
    std::array<uint8_t, 4> selectors;
    uint16_t accumulator;  // worked out by hand
  };
  const std::vector<Row> rows = {
      // 0x8000 + 0x7000 + 0x2000 wraps to 0x1000; + 0x100 + 0x10.
      {"sum with wrap",
       {0x8000, 0x7000, 0x2000, 0x0100, 0x0010},
       {kAdd, kAdd2, kAdd, kAdd2},
       0x1110},
      // 0xFFFF + 1 is 0 and goes on as 1: 1 + 2 + 3 + 4.
      {"sum through zero", {0xFFFF, 1, 2, 3, 4}, {kAdd2, kAdd, kAdd2, kAdd}, 10},
      // 5 - 5 = 0 -> 1; 1 - 2 = 0xFFFF; + 1 = 0 -> 1; + 7.
      {"subtraction to zero and below", {5, 5, 2, 1, 7}, {kSub, kSub2, kAdd, kAdd2}, 8},
      // 1000 / (0 -> 1) = 1000; / 3 = 333; / 1000 = 0 -> 1; + (0 -> 1).
      // 3 + 1 + 1 + 1 - 6 = 0: the final result goes on as 1 too.
      {"last result zero", {3, 1, 1, 1, 6}, {kAdd, kAdd2, kAdd, kSub2}, 1},
      {"division", {1000, 0, 3, 1000, 0}, {kDiv, kDiv2, kDiv, kAdd}, 2},
      // 0x1234 * 0x100 -> 0x3400; * 0x10 -> 0x4000; * 4 -> 0 -> 1; * 0xABCD.
      {"multiplication overflow",
       {0x1234, 0x0100, 0x0010, 4, 0xABCD},
       {kMul, kMul2, kMul, kMul2},
       0xABCD},
      // w0 0 -> 1; * 0x300; - 7 = 0x2F9; / 2 = 0x17C; + 0xF00: selectors apply in order.
      {"every operation in order", {0, 0x0300, 7, 2, 0x0F00}, {kMul2, kSub, kDiv2, kAdd2}, 0x107C},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetWords(r.words);
    SetSelectors(r.selectors);
    drive->handshake.replies.clear();
    ASSERT_EQ(RegCommand(), 1);
    ASSERT_EQ(drive->handshake.replies.size(), 1u);
    const sim::HandshakeReply& reply = drive->handshake.replies[0];
    const std::array<uint8_t, 2> answer{
        static_cast<uint8_t>((r.accumulator >> 8) ^ kAnswerMaskHigh),
        static_cast<uint8_t>((r.accumulator & 0xFF) ^ kAnswerMaskLow)};
    EXPECT_EQ(reply.bytes[kAnswerAt], answer[0]);
    EXPECT_EQ(reply.bytes[kAnswerAt + 1], answer[1]);
    EXPECT_EQ(reply.expected, answer);  // the drive's own working agrees with the hand's
    EXPECT_TRUE(reply.answerRight);
  }
}

// The conversation: EEPROM, challenge, reply; the reply is the seeded filler with the answer at
// its place, and a second exchange sends the same bytes whatever the generator did in between.
TEST_F(HandshakeTest, ExchangeSendsTheSameReplyEveryTime) {
  SetWords({0x1234, 0x0042, 0x0100, 0x0003, 0x0777});
  SetSelectors({kAdd, kSub, kMul, kDiv});
  ASSERT_EQ(RegCommand(), 1);
  srandom(99);
  (void)rand();
  ASSERT_EQ(RegCommand(), 1);

  EXPECT_EQ(SentCdbs(), (std::vector<Cdb>{kEepromCdb, kChallengeCdb, kReplyCdb, kEepromCdb,
                                          kChallengeCdb, kReplyCdb}));
  for (const sim::LogEntry& e : host.log) EXPECT_EQ(e.length, 128u);
  EXPECT_EQ(host.log[2].direction, sim::Direction::Out);

  ASSERT_EQ(drive->handshake.replies.size(), 2u);
  const sim::HandshakeReply& first = drive->handshake.replies[0];
  EXPECT_TRUE(first.answerRight);
  EXPECT_TRUE(first.afterChallenge);
  EXPECT_EQ(first.bytes, drive->handshake.replies[1].bytes);

  srandom(kSeed);
  std::vector<uint8_t> filler;
  for (int i = 0; i < 128; ++i) filler.push_back(static_cast<uint8_t>(rand() & 0xFF));
  filler[kAnswerAt] = first.bytes[kAnswerAt];
  filler[kAnswerAt + 1] = first.bytes[kAnswerAt + 1];
  EXPECT_EQ(first.bytes, filler);
}

// A failed command ends the exchange at once: nothing after it is sent.
TEST_F(HandshakeTest, FailedCommandEndsTheExchange) {
  struct Row {
    const char* name;
    int subByte;
    uint8_t subValue;
    std::vector<Cdb> sent;
  };
  const std::vector<Row> rows = {
      {"EEPROM read", 1, 0x89, {kEepromCdb}},
      {"challenge", 2, 0x0A, {kEepromCdb, kChallengeCdb}},
      {"reply", 3, 0x01, {kEepromCdb, kChallengeCdb, kReplyCdb}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host.log.clear();
    drive->handshake = {};
    drive->faults.clear();
    drive->FailNth(0xDF, 1, sim::kInvalidField, false, r.subByte, r.subValue);
    EXPECT_EQ(RegCommand(), 0);
    EXPECT_EQ(SentCdbs(), r.sent);
    EXPECT_TRUE(drive->handshake.replies.empty());
  }
}

}  // namespace
}  // namespace ternavox::testing
