// Drive data updates after a flash: the MTBF marker written into the drive's EEPROM. Its commands
// (and the LS2NLS command) are in drive/maintenance.h.
#pragma once

namespace ternavox {

// Writes the MTBF marker where the drive's class keeps it, then sends the closing command; returns
// the pass-through result of the closing command (0 sent, -1 failed). Failed writes are ignored.
int WriteMTBF();

}  // namespace ternavox
