// State of the emulated drive behind the post-flash handshake: the challenge it hands out and what
// it made of each reply. The drive works out the expected answer itself from its EEPROM words.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ternavox::sim {

// One reply as the drive received it, with its verdict.
struct HandshakeReply {
  std::vector<uint8_t> bytes;       // the 128 bytes sent
  std::array<uint8_t, 2> expected;  // the answer the drive computed (high byte, low byte)
  bool answerRight = false;         // the reply carried the expected answer
  bool afterChallenge = false;      // a challenge had been handed out before it
};

struct HandshakeState {
  // The two challenge bytes handed out; the other bytes of the answer are drive noise.
  std::array<uint8_t, 2> challenge{0x00, 0x00};
  int challengesIssued = 0;
  std::vector<HandshakeReply> replies;
};

}  // namespace ternavox::sim
