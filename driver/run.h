// Selection and flash run: the drive list, the interactive or automatic run, the result code.
#pragma once

namespace ternavox {

constexpr int kIndexLineSize = 16;

// The line typed at the index prompt (at most 15 characters).
extern char gfname[kIndexLineSize];

// Runs the selection and flash of the drives in devtbl (maxdrv >= 1); returns the result code.
int RunSelection();

void ResetRunState();

}  // namespace ternavox
