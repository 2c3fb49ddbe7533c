// Maintenance commands of the drive's EEPROM and mode: the one-byte EEPROM write, the command that
// closes the MTBF marker write, and LS2NLS. The marker write itself is WriteMTBF
// (driveupdate/maintenance.h).
#pragma once

namespace ternavox {

// EEPROM write of one byte (0xDF 0x8A): returns 1 when the drive stored value at addrHi addrLo
// (bytes 10 and 11 carry b10 and b11), 0 when the command failed.
int WriteEEPROM(int addrHi, int addrLo, int value, int b10, int b11);
// Closing command of the MTBF marker write (0xDF 00 40): returns 1 when the drive took it.
int CloseMarkerWrite();
// Sends the LS2NLS command; 1 on success, 0 on failure.
int LS2NLS();

}  // namespace ternavox
