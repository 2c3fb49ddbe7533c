// The drive's side of the post-flash handshake. The drive hands out two challenge bytes among
// noise, and checks the answer in the reply against the one it computes from the five parameter
// words of its EEPROM and the protocol's masks.
#include "sim/handshake.h"

#include <cstring>

namespace ternavox::sim {
namespace {

constexpr uint8_t kChallengeOut = 0x00;  // byte 3
constexpr uint8_t kReportIn = 0x01;      // byte 3
constexpr std::size_t kBlockSize = 128;

constexpr std::size_t kWordCount = 5;
constexpr std::size_t kWordsAt = 0x20;  // w0..w4, big-endian, back to back
constexpr std::size_t kChallengeAt = 0x10;
constexpr uint8_t kSelectorMasks[2] = {0xA5, 0x3C};
constexpr uint8_t kAnswerMasks[2] = {0x5A, 0xC3};
constexpr std::size_t kAnswerAt = 0x40;  // high byte, then low byte

// Bytes of the challenge answer other than the challenge itself.
uint8_t Noise(std::size_t i) {
  return static_cast<uint8_t>(i * 0x3B + 0x17);
}

uint16_t Word(const std::vector<uint8_t>& eeprom, std::size_t at) {
  const uint8_t hi = at < eeprom.size() ? eeprom[at] : 0;
  const uint8_t lo = at + 1 < eeprom.size() ? eeprom[at + 1] : 0;
  return static_cast<uint16_t>((hi << 8) | lo);
}

uint16_t NonZero(uint16_t v) {
  return v == 0 ? 1 : v;
}

// The answer the drive expects for its challenge.
std::array<uint8_t, 2> ExpectedAnswer(const std::vector<uint8_t>& eeprom,
                                      const std::array<uint8_t, 2>& challenge) {
  uint16_t w[kWordCount];
  for (std::size_t i = 0; i < kWordCount; ++i) w[i] = NonZero(Word(eeprom, kWordsAt + 2 * i));
  const uint8_t a = challenge[0] ^ kSelectorMasks[0];
  const uint8_t b = challenge[1] ^ kSelectorMasks[1];
  const uint8_t selectors[4] = {static_cast<uint8_t>(a >> 4), static_cast<uint8_t>(a & 0x0F),
                                static_cast<uint8_t>(b >> 4), static_cast<uint8_t>(b & 0x0F)};
  uint16_t acc = w[0];
  for (std::size_t i = 0; i < 4; ++i) {
    const uint16_t x = w[i + 1];
    switch (selectors[i] & 0x03) {
      case 0:
        acc = static_cast<uint16_t>(acc + x);
        break;
      case 1:
        acc = static_cast<uint16_t>(acc - x);
        break;
      case 2:
        acc = static_cast<uint16_t>(uint32_t{acc} * x);
        break;
      default:
        acc = static_cast<uint16_t>(acc / x);
        break;
    }
    acc = NonZero(acc);
  }
  return {static_cast<uint8_t>((acc >> 8) ^ kAnswerMasks[0]),
          static_cast<uint8_t>((acc & 0xFF) ^ kAnswerMasks[1])};
}

Sense HandOutChallenge(Drive& d, Command& cmd) {
  if (cmd.direction != Direction::In) return kInvalidField;
  uint8_t answer[kBlockSize];
  for (std::size_t i = 0; i < kBlockSize; ++i) answer[i] = Noise(i);
  std::memcpy(answer + kChallengeAt, d.handshake.challenge.data(), d.handshake.challenge.size());
  ++d.handshake.challengesIssued;
  Drive::Answer(cmd, answer, kBlockSize);
  return kGood;
}

Sense TakeReply(Drive& d, Command& cmd) {
  if (cmd.direction != Direction::Out || cmd.data == nullptr || cmd.length < kBlockSize) {
    return kInvalidField;
  }
  HandshakeReply r;
  r.bytes.assign(cmd.data, cmd.data + kBlockSize);
  r.expected = ExpectedAnswer(d.vendor.eeprom, d.handshake.challenge);
  r.answerRight = r.bytes[kAnswerAt] == r.expected[0] && r.bytes[kAnswerAt + 1] == r.expected[1];
  r.afterChallenge = d.handshake.challengesIssued > 0;
  d.handshake.replies.push_back(std::move(r));
  return kGood;
}

}  // namespace

Sense HandshakeCommand(Drive& d, Command& cmd) {
  switch (cmd.cdb[3]) {
    case kChallengeOut:
      return HandOutChallenge(d, cmd);
    case kReportIn:
      return TakeReply(d, cmd);
    default:
      return kInvalidField;
  }
}

}  // namespace ternavox::sim
