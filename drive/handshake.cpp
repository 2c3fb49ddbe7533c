#include "drive/handshake.h"

#include "drive/passthrough.h"
#include "drive/vendor.h"

namespace ternavox {
namespace {

constexpr unsigned char kHandshakeSub = 0x00;  // byte 1
constexpr unsigned char kHandshakeKey = 0x0A;  // byte 2
constexpr unsigned char kChallengeOut = 0x00;  // byte 3: the drive hands out the challenge
constexpr unsigned char kReportIn = 0x01;      // byte 3: the drive takes the reply

// Zeroes CDB and fills the handshake command with byte 3 = direction.
void HandshakeCommand(unsigned char direction) {
  VendorCommand(kHandshakeSub, kHandshakeKey);
  CDB[3] = direction;
}

}  // namespace

// Returns 1 when the 128-byte challenge answer arrived whole in gRBuf.
int GetChallengeKey() {
  HandshakeCommand(kChallengeOut);
  return SendDataInWhole(kHandshakeBlockLength);
}

// Returns 1 when the drive took the 128-byte reply from gWBuf.
int SendReportKey() {
  HandshakeCommand(kReportIn);
  return SendDataOut(gWBuf, kHandshakeBlockLength);
}

}  // namespace ternavox
