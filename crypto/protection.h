// Transfer protection: the key, IV and MAC of protected transfers, and the rule that decides which
// commits carry the MAC. The drive hands out key and IV at run time (GetInitVecAndSecKey); they
// are never stored in the program's file.
#pragma once

#include "crypto/engine.h"

namespace ternavox {

extern unsigned char pInitVec[kAesBlockSize];  // transfer IV, as the drive gave it
extern unsigned char pSecKey[kAesBlockSize];   // transfer key, as the drive gave it
extern unsigned char pMAC[kAesBlockSize];      // AES-CMAC of the protected bank, as last computed

// 1 when the commit of bank (255: the whole image) is sent without the MAC, 0 when it carries it;
// prints the progress messages of the MAC rule. bootRevision: the drive's 4-character boot-code
// revision as the flash sequence read it (sFWBootCode), all zero when unreadable.
int NotSendCmac(int bankCount, int bank, const unsigned char* bootRevision);

// Puts key, IV and MAC back to program start (all zero).
void ResetProtectionState();

}  // namespace ternavox
