// Post-flash handshake: the challenge-response exchange that follows a flash when the package asks
// for it (bDoReg). The drive hands out a challenge; the answer is computed from it and from five
// parameter words of the drive's EEPROM under fixed values of the drive's protocol. Its commands
// are in drive/handshake.h.
#pragma once

namespace ternavox {

// Runs the exchange; 1 when the reply was accepted, 0 when any of its commands failed.
int RegCommand();

}  // namespace ternavox
