// Selection and flash run: the drive list, the interactive or automatic run, the result code.
#pragma once

namespace ternavox {

constexpr int kIndexLineSize = 16;

// The line typed at the index prompt (at most 15 characters).
extern char gfname[kIndexLineSize];

// Result of RunSelection when the unsealed images do not match the digests the package was built
// with, or a legacy image of a sealed package is broken: the run ends with status 1 and no final
// message (the reason went to stderr).
constexpr int kResultDamagedImages = -2;

// Runs the selection and flash of the drives in devtbl (maxdrv >= 1); returns the result code.
int RunSelection();

void ResetRunState();

}  // namespace ternavox
