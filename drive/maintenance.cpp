#include "drive/maintenance.h"

#include "drive/passthrough.h"
#include "drive/vendor.h"

namespace ternavox {
namespace {

constexpr unsigned char kVendorWriteEEPROM = 0x8A;
// Closing command of the marker write: byte 1 = 0, byte 2 = 0x40.
constexpr unsigned char kCloseByte2 = 0x40;
// LS2NLS: byte 1 = 0x0A, byte 4 = 0xF0, bytes 10-11 = 0xEE 0xFA.
constexpr unsigned char kVendorLS2NLS = 0x0A;
constexpr unsigned char kLS2NLSByte4 = 0xF0;
constexpr unsigned char kLS2NLSByte10 = 0xEE;
constexpr unsigned char kLS2NLSByte11 = 0xFA;

}  // namespace

// Returns 1 when the drive stored value at addrHi addrLo, 0 when the command failed.
int WriteEEPROM(int addrHi, int addrLo, int value, int b10, int b11) {
  VendorCommand(kVendorWriteEEPROM, 0);
  CDB[7] = static_cast<unsigned char>(addrHi);
  CDB[8] = static_cast<unsigned char>(addrLo);
  CDB[9] = static_cast<unsigned char>(value);
  CDB[10] = static_cast<unsigned char>(b10);
  CDB[11] = static_cast<unsigned char>(b11);
  return SendNoData();
}

// Returns 1 when the drive took the closing command of the marker write.
int CloseMarkerWrite() {
  VendorCommand(0, kCloseByte2);
  return SendNoData();
}

// Returns 1 when the drive took the LS2NLS command, 0 when it failed.
int LS2NLS() {
  VendorCommand(kVendorLS2NLS, 0);
  CDB[4] = kLS2NLSByte4;
  CDB[10] = kLS2NLSByte10;
  CDB[11] = kLS2NLSByte11;
  return SendNoData();
}

}  // namespace ternavox
