// Drive data updates after a flash: the MTBF marker written into the drive's EEPROM, and the
// LS2NLS command.
#pragma once

namespace ternavox {

// EEPROM write of one byte (0xDF 0x8A): returns 1 when the drive stored value at addrHi addrLo
// (bytes 10 and 11 carry b10 and b11), 0 when the command failed.
int WriteEEPROM(int addrHi, int addrLo, int value, int b10, int b11);
// Writes the MTBF marker where the drive's class keeps it, then sends the closing command; returns
// the pass-through result of the closing command (0 sent, -1 failed). Failed writes are ignored.
int WriteMTBF();
// Sends the LS2NLS command; 1 on success, 0 on failure.
int LS2NLS();

}  // namespace ternavox
