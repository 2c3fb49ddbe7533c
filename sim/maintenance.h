// The drive's side of the post-flash maintenance commands: the EEPROM write (0xDF 0x8A), the
// closing command of the marker write (0xDF 0x00 0x40) and LS2NLS (0xDF 0x0A).
#pragma once

#include "sim/drive.h"

namespace ternavox::sim {

// 0xDF 0x8A: stores byte 9 at EEPROM address bytes 7-8.
Sense WriteEeprom(Drive& drive, Command& cmd);
// 0xDF 0x00 with byte 2 = 0x40: the closing command.
Sense CloseMaintenance(Drive& drive, Command& cmd);
// 0xDF 0x0A: LS2NLS when byte 4 is 0xF0 and bytes 10-11 are 0xEE 0xFA.
Sense Ls2Nls(Drive& drive, Command& cmd);

}  // namespace ternavox::sim
