// Post-flash handshake: the challenge-response exchange that follows a flash when the package asks
// for it (bDoReg). The drive hands out a challenge; the answer is computed from it and from five
// parameter words of the drive's EEPROM under fixed values of the drive's protocol.
#pragma once

namespace ternavox {

// Challenge command (0xDF 00 0A 00): returns 1 when its 128-byte answer arrived in gRBuf.
int GetChallengeKey();
// Reply command (0xDF 00 0A 01): returns 1 when the drive took the 128-byte reply from gWBuf.
int SendReportKey();

// Runs the exchange; 1 when the reply was accepted, 0 when any of its commands failed.
int RegCommand();

}  // namespace ternavox
