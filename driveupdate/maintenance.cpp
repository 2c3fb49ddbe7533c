#include "driveupdate/maintenance.h"

#include "drive/mmc.h"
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

constexpr int kMTBFWaitSeconds = 15;
constexpr char kMarker[] = {'M', 'T', 'B', 'F'};

// Drive classes that place the marker apart from the rest.
constexpr int kClassCD = 1;
constexpr int kClassDVD = 2;
constexpr int kClassUnlisted = 4;
constexpr int kMarkerCD = 0x0000;
constexpr int kMarkerDVD = 0x01D0;
constexpr int kMarkerOther = 0x03D0;
// Further writes of a DVD-ROM class drive: 0 to 0x003C..0x003F, then 0x99 to 0x0035.
constexpr int kClearFirst = 0x003C;
constexpr int kClearCount = 4;
constexpr int kFlagAddress = 0x0035;
constexpr int kFlagValue = 0x99;

int MarkerAddress(int driveClass) {
  if (driveClass == kClassCD) return kMarkerCD;
  if (driveClass == kClassDVD || driveClass == kClassUnlisted) return kMarkerDVD;
  return kMarkerOther;
}

int WriteEEPROMAt(int address, int value) {
  return WriteEEPROM((address >> 8) & 0xFF, address & 0xFF, value, 0, 0);
}

}  // namespace

// Returns 1 when the drive stored value at addrHi addrLo, 0 when the command failed.
int WriteEEPROM(int addrHi, int addrLo, int value, int b10, int b11) {
  VendorCommand(kVendorWriteEEPROM, 0);
  CDB[7] = static_cast<unsigned char>(addrHi);
  CDB[8] = static_cast<unsigned char>(addrLo);
  CDB[9] = static_cast<unsigned char>(value);
  CDB[10] = static_cast<unsigned char>(b10);
  CDB[11] = static_cast<unsigned char>(b11);
  return ExecATAPICMD(gsg_fd, kDataOut, CDB, nullptr, 0) != -1;
}

// Returns the pass-through result of the closing command: 0 sent, -1 failed.
int WriteMTBF() {
  TestUnit(kMTBFWaitSeconds);
  const int driveClass = GetDeviceType();
  const int address = MarkerAddress(driveClass);
  for (int k = 0; k < static_cast<int>(sizeof kMarker); ++k) {
    WriteEEPROMAt(address + k, kMarker[k]);
  }
  if (driveClass == kClassDVD) {
    for (int k = 0; k < kClearCount; ++k) WriteEEPROMAt(kClearFirst + k, 0);
    WriteEEPROMAt(kFlagAddress, kFlagValue);
  }
  VendorCommand(0, kCloseByte2);
  return ExecATAPICMD(gsg_fd, kDataOut, CDB, nullptr, 0);
}

// Returns 1 when the drive took the LS2NLS command, 0 when it failed.
int LS2NLS() {
  VendorCommand(kVendorLS2NLS, 0);
  CDB[4] = kLS2NLSByte4;
  CDB[10] = kLS2NLSByte10;
  CDB[11] = kLS2NLSByte11;
  return ExecATAPICMD(gsg_fd, kDataOut, CDB, nullptr, 0) != -1;
}

}  // namespace ternavox
