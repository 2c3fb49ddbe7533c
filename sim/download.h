// The drive's side of the download channel's commits: programming the received bank or image into
// the flash, with the protected bank deciphered and its MAC checked when the drive demands
// protection.
#pragma once

#include "sim/drive.h"

namespace ternavox::sim {

// ILLEGAL REQUEST, invalid field in parameter list: the commit's MAC did not match.
inline constexpr Sense kMacRefused{0x05, 0x26, 0x00};

// Holds a chunk (control 0x00) of cmd to the channel's limits and to what the drive announced:
// inside the download buffer; of the bank of its transfer (its chunk at offset 0 names it); inside
// its 64 KiB bank when byte 10 names one; and, on a drive that asked for bank-wise transfer, short
// of a second bank. Returns good, or the sense of the violation it recorded.
Sense HoldChunk(Drive& drive, const Command& cmd);

// Carries out the commit w (control 0x80 or 0xA0): the download buffer goes into the flash at
// byte 10 × 64 KiB, or at 0 when it holds more than one bank (a whole image). Refused with a sense,
// nothing programmed, when the protected bank's MAC does not match, and with a violation's sense
// when the commit goes against what the drive announced: another bank than its chunks', a bank out
// of the announced order, no MAC where the drive demands one, the protected bank plain. A commit
// carried out at flash offset 0 gives the drive its revisionAfterUpdate, when it has one.
Sense ProgramCommit(Drive& drive, const Command& cmd, const ControlWrite& w);

}  // namespace ternavox::sim
