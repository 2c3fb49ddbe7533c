// Drive data updates after a flash: the MTBF marker and the LS2NLS command.
#pragma once

namespace ternavox {

// Writes the MTBF marker into the drive; 1 on success, 0 on failure.
int WriteMTBF();
// Sends the LS2NLS command; 1 on success, 0 on failure.
int LS2NLS();

}  // namespace ternavox
