// Handshake commands: the challenge the drive hands out after a flash and the reply it takes. The
// exchange that computes the reply from the challenge is RegCommand (crypto/handshake.h).
#pragma once

namespace ternavox {

constexpr int kHandshakeBlockLength = 128;  // challenge and reply

// Challenge command (0xDF 00 0A 00): returns 1 when its 128-byte answer arrived whole in gRBuf.
int GetChallengeKey();
// Reply command (0xDF 00 0A 01): returns 1 when the drive took the 128-byte reply from gWBuf.
int SendReportKey();

}  // namespace ternavox
