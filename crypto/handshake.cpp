#include "crypto/handshake.h"

#include <cstdlib>

#include "drive/handshake.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"

namespace ternavox {
namespace {

// Parameter words w0..w4: big-endian 16-bit in the EEPROM block read from address 0.
constexpr int kHandshakeWordCount = 5;
constexpr int kHandshakeWordOffsets[kHandshakeWordCount] = {0x20, 0x22, 0x24, 0x26, 0x28};
// Challenge bytes in the challenge answer and the masks that turn them into the four selectors.
constexpr int kChallengeFirstOffset = 0x10;
constexpr int kChallengeSecondOffset = 0x11;
constexpr int kSelectorMaskFirst = 0xA5;
constexpr int kSelectorMaskSecond = 0x3C;
// Masks of the high and low answer byte and their places in the reply.
constexpr int kAnswerMaskHigh = 0x5A;
constexpr int kAnswerMaskLow = 0xC3;
constexpr int kAnswerHighOffset = 0x40;
constexpr int kAnswerLowOffset = 0x41;
// Seed of the C library generator whose values fill the rest of the reply.
constexpr unsigned kReplyFillerSeed = 12061;

constexpr int kEepromAddress = 0;  // the parameter words' EEPROM block

constexpr unsigned kAccumulatorMask = 0xFFFF;
constexpr int kSelectorBits = 4;
constexpr unsigned kSelectorLowMask = 0x0F;
constexpr unsigned kOperationMask = 0x03;
constexpr unsigned kByteMask = 0xFF;

enum Operation : unsigned { kAdd = 0, kSubtract = 1, kMultiply = 2, kDivide = 3 };

// One step on the 16-bit accumulator; a result of 0 goes on as 1, so no divisor is ever 0.
unsigned Apply(unsigned accumulator, unsigned operation, unsigned operand) {
  unsigned result = 0;
  switch (operation & kOperationMask) {
    case kAdd:
      result = accumulator + operand;
      break;
    case kSubtract:
      result = accumulator - operand;
      break;
    case kMultiply:
      result = accumulator * operand;
      break;
    case kDivide:
      result = accumulator / operand;
      break;
  }
  result &= kAccumulatorMask;
  return result == 0 ? 1 : result;
}

// The answer to the challenge bytes first and second from the words w[0..4] (each non-zero): the
// high byte, then the low byte, both masked.
void HandshakeAnswer(const unsigned w[kHandshakeWordCount], int first, int second,
                     unsigned char answer[2]) {
  const unsigned maskedFirst = static_cast<unsigned>(first ^ kSelectorMaskFirst) & kByteMask;
  const unsigned maskedSecond = static_cast<unsigned>(second ^ kSelectorMaskSecond) & kByteMask;
  const unsigned selectors[kHandshakeWordCount - 1] = {
      maskedFirst >> kSelectorBits, maskedFirst & kSelectorLowMask, maskedSecond >> kSelectorBits,
      maskedSecond & kSelectorLowMask};
  unsigned accumulator = w[0];
  for (int i = 0; i < kHandshakeWordCount - 1; ++i) {
    accumulator = Apply(accumulator, selectors[i], w[i + 1]);
  }
  answer[0] = static_cast<unsigned char>(((accumulator >> 8) ^ kAnswerMaskHigh) & kByteMask);
  answer[1] = static_cast<unsigned char>((accumulator ^ kAnswerMaskLow) & kByteMask);
}

}  // namespace

int RegCommand() {
  if (!ReadEEPROM(kEepromAddress, kEepromAddress)) return 0;
  unsigned words[kHandshakeWordCount];
  for (int i = 0; i < kHandshakeWordCount; ++i) {
    const unsigned w = static_cast<unsigned>(GetRBufInt(kHandshakeWordOffsets[i]));
    words[i] = w == 0 ? 1 : w;
  }
  if (!GetChallengeKey()) return 0;
  unsigned char answer[2];
  HandshakeAnswer(words, gRBuf[kChallengeFirstOffset], gRBuf[kChallengeSecondOffset], answer);

  srandom(kReplyFillerSeed);
  for (int i = 0; i < kHandshakeBlockLength; ++i) {
    gWBuf[i] = static_cast<unsigned char>(static_cast<unsigned>(rand()) & kByteMask);
  }
  gWBuf[kAnswerHighOffset] = answer[0];
  gWBuf[kAnswerLowOffset] = answer[1];
  return SendReportKey();
}

}  // namespace ternavox
