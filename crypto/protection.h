// Transfer protection: the key, IV and MAC of protected transfers. The drive hands out key and IV
// at run time (GetInitVecAndSecKey); they are never stored in the program's file. Which commits
// carry the MAC depends on the drive's model and is decided above this folder (NotSendCmac).
#pragma once

#include "crypto/engine.h"

namespace ternavox {

extern unsigned char pInitVec[kAesBlockSize];  // transfer IV, as the drive gave it
extern unsigned char pSecKey[kAesBlockSize];   // transfer key, as the drive gave it
extern unsigned char pMAC[kAesBlockSize];      // AES-CMAC of the protected bank, as last computed

// Puts key, IV and MAC back to program start (all zero).
void ResetProtectionState();

}  // namespace ternavox
