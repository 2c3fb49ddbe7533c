// Flash-programming profiles: the chip table, the profile library, and the download of the profile
// that matches the drive's flash chip.
#pragma once

namespace ternavox {

// Sends the chip's profile (empty 0) or the empty profile (empty nonzero) with the profile control
// value; 1 when the drive accepted it, 0 when nothing was sent or the command failed.
int WriteProfileToDrive(int empty);

}  // namespace ternavox
