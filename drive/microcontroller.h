// Microcontroller commands: the Renesas microcontroller's own command set (0xCB flash operations,
// 0xCC mode and checksum operations) and the staging buffer its write command sends from. The
// microcontroller flash that drives them is Renesas_Flash (flash/microcontroller.h).
#pragma once

#include <cstddef>

#include "drive/state.h"

namespace ternavox {

// Staging buffer: every write command sends from its start.
constexpr int kRnsasBufSize = 131072;

// Staging buffer of the microcontroller flash; null until that flash allocates it.
inline constexpr auto& gRnsasBuf = gDriveState.staging.buffer;
// Allocates the staging buffer (std::malloc); a test may put a failing allocator here.
inline constexpr auto& gRnsasAlloc = gDriveState.staging.alloc;

// Releases the staging buffer if it was allocated.
void ReleaseRnsasBuf();

// Command operations; each returns 1 when the drive accepted the command, 0 otherwise.
// Switches the drive into flash mode (enter 1) or back (enter 0) with parameters P0..P3.
int Renesas_ModeChange(int enter, int p0, int p1, int p2, int p3);
// Has the drive compare its sum over the staged boot code with checksum.
int Renesas_BootCodeChecksumChecking(int checksum);
// Has the drive check checksum: stage 1 the pre-check before erasing, stage 0 the main code after
// writing.
int Renesas_ChecksumChecking(int stage, int checksum);
// Erases 64 KiB block `block`, with the boot variant of the command when boot is set.
int Renesas_EraseFlashROM(int boot, int block);
// Sends length bytes from gRnsasBuf for address; the main variant carries their word sum.
int Renesas_WriteMicroCode(int boot, long address, int length, int wordSum);
// Has the drive program what was written for length bytes at address; final marks a main block.
int Renesas_SyncMicroCode(int boot, long address, int length, int final);

}  // namespace ternavox
