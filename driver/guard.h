// One drive's update kept safe: the advisory lock that keeps a second process off the drive, taken
// before the first command that goes to the drive after the listing (before it is judged, since
// the model guards may change a register) and kept until its update is over, and the end of the
// signal hold that the flash sequence starts (platform/signals.h).
#pragma once

#include "driver/state.h"

namespace ternavox {

// Handle of the drive lock held now (platform::Os::LockDrive), -1 when none.
inline constexpr auto& gDriveLock = gDriverState.guard.gDriveLock;

// Takes the lock of devtbl[index] before it is judged and updated. False when the drive must not be touched:
// another process holds the lock, or it cannot be taken; one line on standard error says which.
// Where the machine keeps no lock directory at all the update goes on, with a line saying so.
bool LockDriveForUpdate(int index);

// The drive's update is over: the signal hold ends (a held stop signal stops the program here; a
// terminating signal waits for the exit sequence) and the drive lock is released.
void EndDriveUpdate();

}  // namespace ternavox
