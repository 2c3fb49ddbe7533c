// The drive's side of the download channel's commits: programming the received bank or image into
// the flash, with the protected bank deciphered and its MAC checked when the drive demands
// protection.
#pragma once

#include "sim/drive.h"

namespace ternavox::sim {

// ILLEGAL REQUEST, invalid field in parameter list: the commit's MAC did not match.
inline constexpr Sense kMacRefused{0x05, 0x26, 0x00};

// Carries out the commit w (control 0x80 or 0xA0): the download buffer goes into the flash at
// byte 10 × 64 KiB, or at 0 when it holds more than one bank (a whole image). Refused with a sense,
// nothing programmed, when the protected bank's MAC does not match.
Sense ProgramCommit(Drive& drive, const ControlWrite& w);

}  // namespace ternavox::sim
