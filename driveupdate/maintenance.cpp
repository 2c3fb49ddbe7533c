#include "driveupdate/maintenance.h"

#include "drive/maintenance.h"
#include "drive/mmc.h"

namespace ternavox {
namespace {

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
  return CloseMarkerWrite() ? 0 : -1;
}

}  // namespace ternavox
