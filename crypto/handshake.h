// Post-flash handshake: the challenge-response exchange that follows a flash when the package asks
// for it (bDoReg).
#pragma once

namespace ternavox {

// Runs the exchange; 1 when the reply was accepted, 0 when any of its commands failed.
int RegCommand();

}  // namespace ternavox
