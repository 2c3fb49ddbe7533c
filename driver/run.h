// Selection and flash run: the drive list, the interactive or automatic run, the result code.
#pragma once

#include "driver/state.h"

namespace ternavox {

// The line typed at the index prompt (at most 15 characters).
inline constexpr auto& gfname = gDriverState.run.gfname;

// Result of RunSelection when the unsealed images do not match the digests the package was built
// with, or a legacy image of a sealed package is broken: the run ends with status 1 and no final
// message (the reason went to stderr).
constexpr int kResultDamagedImages = -2;

// Runs the selection and flash of the drives in devtbl (maxdrv >= 1); returns the result code.
int RunSelection();

// Puts the run's index line back to program start; each run begins with it.
void ResetRunState();

}  // namespace ternavox
