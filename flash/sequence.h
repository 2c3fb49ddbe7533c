// The flash sequence: prepares the selected drive and sends the chosen image (iWhichBin,
// lBinSize, lBinStartAddr, bCVTFile) with the vendor update commands, bank by bank or whole; a
// legacy or microcontroller image goes through its own transfer instead.
#pragma once

#include "flash/state.h"

namespace ternavox {

// First 8 bytes of the drive's firmware extension, zero when unreadable.
inline constexpr auto& sFWExt = gFlashState.sequence.sFWExt;
// The drive's 4-character boot-code revision followed by zeros, all zero when unreadable.
inline constexpr auto& sFWBootCode = gFlashState.sequence.sFWBootCode;

// Flashes the chosen image into the selected drive; 1 on success, 0 on failure.
int StartFlash();
// Sends one 64 KiB bank (0..254) or the whole image (255) in chunks, each read back and compared;
// 1 when every chunk came back identical, 0 otherwise.
int WriteBinToDrive(int bank);

}  // namespace ternavox
