#include "drive/mmc.h"

#include <cstdio>
#include <cstring>

#include "drive/passthrough.h"
#include "drive/progress.h"
#include "platform/platform.h"

namespace ternavox {
namespace {

constexpr unsigned char kOpTestUnitReady = 0x00;
constexpr unsigned char kOpStartStopUnit = 0x1B;
constexpr unsigned char kOpGetConfiguration = 0x46;
constexpr unsigned char kOpGetEventStatus = 0x4A;
constexpr unsigned char kOpModeSense10 = 0x5A;

constexpr unsigned char kSenseNotReady = 0x02;
constexpr unsigned char kSenseUnitAttention = 0x06;
constexpr unsigned char kAscNotReady = 0x04;  // logical unit not ready, any qualifier
constexpr unsigned char kAscMediumNotPresent = 0x3A;
// Placed in the sense key while a request is out: no drive reports it (keys are 4 bits), so if it
// is still there afterwards the request never reached the drive.
constexpr unsigned char kNoKeyRecorded = 0xFF;

// GET EVENT STATUS NOTIFICATION, polled, media class; media status bit 0 = door or tray open.
constexpr int kMediaClass = 0x10;
constexpr int kEventStatusLength = 8;
constexpr int kMediaStatusByte = 5;
constexpr unsigned char kTrayOpenBit = 0x01;

// GET CONFIGURATION: one feature (RT 2); header data length at 2-3, first descriptor from 8.
constexpr int kRtOneFeature = 2;
constexpr int kFeatureLength = 1024;
constexpr int kDataLengthPos = 2;
constexpr int kFirstFeatureCodePos = 8;
constexpr int kMinFeatureDataLength = 7;  // more than the rest of the header: a descriptor follows

// Removable Medium feature: additional length at 11, loading mechanism in bits 7-5 of byte 12.
constexpr int kFeatureRemovableMedium = 0x0003;
constexpr int kAdditionalLengthPos = 11;
constexpr int kLoadingMechanismPos = 12;
constexpr int kMinRemovableMediumLength = 2;
constexpr int kLoadingMechanismShift = 5;
constexpr int kLoaderCaddySlot = 0;

// Mode page 0x2A behind the 8-byte mode parameter header.
constexpr int kCapabilitiesPage = 0x2A;
constexpr int kCapabilitiesLength = 42;
constexpr int kReadCapabilitiesPos = 10;
constexpr int kWriteCapabilitiesPos = 11;
constexpr unsigned char kDvdRomRead = 0x08;
constexpr unsigned char kCdrWrite = 0x01;
constexpr unsigned char kCdrwWrite = 0x02;

// Profile list (feature 0): additional length at 11, low byte of profile i at 13 + 4i.
constexpr int kFeatureProfileList = 0x0000;
constexpr int kProfileListLength = 248;
constexpr int kProfileListLengthPos = 11;
constexpr int kFirstProfileLowPos = 13;
constexpr int kProfileDescriptorSize = 4;

struct ProfileBit {
  unsigned char profile;
  int bit;
};
constexpr ProfileBit kProfileBits[] = {
    {0x11, 1},  // DVD-R sequential recording
    {0x13, 2},  // DVD-RW restricted overwrite
    {0x1B, 4},  // DVD+R
    {0x1A, 8},  // DVD+RW
};

struct ProfileClass {
  int sum;
  int code;
};
constexpr ProfileClass kProfileClasses[] = {
    {1, 5}, {4, 6}, {2, 8}, {12, 9}, {3, 10}, {15, 11},
};

// Drive classes of GetDeviceType.
constexpr int kClassNoCapabilities = 0;
constexpr int kClassCdRom = 1;
constexpr int kClassDvdRom = 2;
constexpr int kClassCdWriter = 3;
constexpr int kClassOther = 4;

// Data-in transfer of alloc bytes (the 16-bit field the command block carries). An answer longer
// than gRBuf is not asked for.
int DataIn(int alloc) {
  return SendDataIn(static_cast<unsigned>(alloc & 0xFFFF));
}

int ProfileClassOf(int sum) {
  for (const ProfileClass& c : kProfileClasses) {
    if (c.sum == sum) return c.code;
  }
  return kClassOther;
}

}  // namespace

// Returns 1 when the drive reports ready, 0 otherwise.
int TestUnitReady() {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpTestUnitReady;
  return SendNoData();
}

// Returns 1 when the drive accepted the start/stop, load/eject or power-condition request.
int StartStopUnit(int immed, int power, int loej, int start) {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpStartStopUnit;
  CDB[1] = static_cast<unsigned char>(immed & 1);
  CDB[4] = static_cast<unsigned char>(((power & 0x0F) << 4) | ((loej & 1) << 1) | (start & 1));
  return SendNoData();
}

// Returns 1 when the drive opened its tray (ejected).
int TrayOut() {
  return StartStopUnit(0, 0, 1, 0);
}

// Returns 1 when the drive closed its tray (loaded).
int TrayIn() {
  return StartStopUnit(0, 0, 1, 1);
}

// Returns 1 when the feature header and descriptors are in gRBuf.
int GetConfiguration(int rt, int feature, int alloc, int control) {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpGetConfiguration;
  CDB[1] = static_cast<unsigned char>(rt & 3);
  PutBE16(CDB + 2, feature);
  PutBE16(CDB + 7, alloc);
  CDB[9] = static_cast<unsigned char>(control);
  return DataIn(alloc);
}

// Returns 1 when the event status header and descriptor are in gRBuf.
int GetEventStatus(int polled, int cls, int alloc, int control) {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpGetEventStatus;
  CDB[1] = static_cast<unsigned char>(polled & 1);
  CDB[4] = static_cast<unsigned char>(cls);
  PutBE16(CDB + 7, alloc);
  CDB[9] = static_cast<unsigned char>(control);
  return DataIn(alloc);
}

// Returns 1 when the mode parameter header and the page are in gRBuf.
int ModeSense(int dbd, int pc, int page, int alloc, int control) {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpModeSense10;
  CDB[1] = static_cast<unsigned char>((dbd & 1) << 3);
  CDB[2] = static_cast<unsigned char>(((pc & 3) << 6) | (page & 0x3F));
  PutBE16(CDB + 7, alloc);
  CDB[9] = static_cast<unsigned char>(control);
  return DataIn(alloc);
}

namespace {

// How the last poll of a readiness wait ended.
enum class Poll { kNone, kReady, kRefused, kNoAnswer };

// One TEST UNIT READY. When the request never reached the drive, the failure recorded before it
// stays in gSenseKey; when the drive refused, gSenseKey holds this drive's own answer.
Poll PollReady() {
  unsigned char kept[sizeof gSenseKey];
  std::memcpy(kept, gSenseKey, sizeof kept);
  gSenseKey[0] = kNoKeyRecorded;
  if (TestUnitReady()) {
    std::memcpy(gSenseKey, kept, sizeof kept);
    return Poll::kReady;
  }
  if (gSenseKey[0] != kNoKeyRecorded) return Poll::kRefused;
  std::memcpy(gSenseKey, kept, sizeof kept);
  return Poll::kNoAnswer;
}

// A wait longer than this shows how long it has been waiting.
constexpr unsigned long long kSilentWaitUs = 1000000;

// Tells the console how long the wait has lasted, once it lasts longer than a second.
void ShowWait(unsigned long long startUs) {
  const unsigned long long waited = platform::Current().NowMicroseconds() - startUs;
  if (waited <= kSilentWaitUs) return;
  char elapsed[32];
  char text[96];
  FormatDuration(waited, elapsed, sizeof elapsed);
  snprintf(text, sizeof text, "Waiting for the drive to become ready ... %s", elapsed);
  ShowProgress(text);
}

// Polls for readiness for up to about seconds; tells how the last poll ended.
Poll WaitReady(int seconds) {
  const long polls = static_cast<long>(kReadinessPollsPerSecond) * seconds;
  const unsigned long long startUs = platform::Current().NowMicroseconds();
  Poll last = Poll::kNone;
  for (long i = 0; i < polls; ++i) {
    platform::Current().SleepMicroseconds(kReadinessPollUs);
    last = PollReady();
    ShowWait(startUs);
    if (last == Poll::kReady) break;
    // An ioctl-level failure leaves gSenseKey alone, so the previous failure decides then.
    const bool waitMore = gSenseKey[0] == kSenseUnitAttention ||
                          (gSenseKey[0] == kSenseNotReady && gSenseKey[1] == kAscNotReady);
    if (!waitMore) break;
  }
  ClearProgress();
  return last;
}

}  // namespace

int TestUnit(int seconds) {
  WaitReady(seconds);
  return 1;
}

int ClearUnitAttention() {
  for (int attempt = 0; attempt < kUnitAttentionClearLimit; ++attempt) {
    unsigned char kept[sizeof gSenseKey];
    std::memcpy(kept, gSenseKey, sizeof kept);
    gSenseKey[0] = kNoKeyRecorded;
    const int ready = TestUnitReady();
    if (ready || gSenseKey[0] == kNoKeyRecorded) {
      // Success or a request that never reached the drive: the recorded failure stays as it was.
      std::memcpy(gSenseKey, kept, sizeof kept);
      return 1;
    }
    if (gSenseKey[0] != kSenseUnitAttention) return 1;
  }
  return 1;
}

int DiscNotPresent() {
  // Judged from this drive's own answers now: a drive that became ready holds a medium, and a
  // triple left by an earlier command (or by another drive) never decides.
  return WaitReady(kDiscWaitSeconds) == Poll::kRefused && gSenseKey[0] == kSenseNotReady &&
         gSenseKey[1] == kAscMediumNotPresent;
}

// The media event status of an 8-byte answer: true when the command went through and the media
// status byte arrived (a shorter answer tells nothing about the tray).
bool MediaStatusArrived() {
  return GetEventStatus(1, kMediaClass, kEventStatusLength, 0) && Received(kMediaStatusByte + 1);
}

int TrayIsOpen() {
  if (!MediaStatusArrived()) return 0;
  return (gRBuf[kMediaStatusByte] & kTrayOpenBit) != 0;
}

int TrayIsClose() {
  if (!MediaStatusArrived()) return 0;
  return (gRBuf[kMediaStatusByte] & kTrayOpenBit) == 0;
}

int FeatureExists(int feature) {
  if (!GetConfiguration(kRtOneFeature, feature, kFeatureLength, 0)) return 0;
  // The header's data length may claim a descriptor the answer does not hold.
  if (!Received(kFirstFeatureCodePos + 2)) return 0;
  return GetRBufInt(kDataLengthPos) > kMinFeatureDataLength &&
         GetRBufInt(kFirstFeatureCodePos) == feature;
}

int IsSlotLoadType() {
  if (!FeatureExists(kFeatureRemovableMedium)) return 0;
  // The additional length may claim a loading mechanism byte the answer does not hold.
  if (!Received(kLoadingMechanismPos + 1)) return 0;
  return gRBuf[kAdditionalLengthPos] >= kMinRemovableMediumLength &&
         (gRBuf[kLoadingMechanismPos] >> kLoadingMechanismShift) == kLoaderCaddySlot;
}

int GetDeviceType() {
  TestUnit(kDeviceTypeWaitSeconds);
  // A page cut off before its capability bytes counts as not returned.
  if (!ModeSense(0, 0, kCapabilitiesPage, kCapabilitiesLength, 0) ||
      !Received(kWriteCapabilitiesPos + 1)) {
    return kClassNoCapabilities;
  }
  const bool dvdRomRead = (gRBuf[kReadCapabilitiesPos] & kDvdRomRead) != 0;
  const bool cdrWrite = (gRBuf[kWriteCapabilitiesPos] & kCdrWrite) != 0;
  const bool cdrwWrite = (gRBuf[kWriteCapabilitiesPos] & kCdrwWrite) != 0;
  if (!cdrWrite && !dvdRomRead) return kClassCdRom;
  if (dvdRomRead && !cdrwWrite) return kClassDvdRom;
  if (!dvdRomRead && cdrwWrite) return kClassCdWriter;

  if (!GetConfiguration(kRtOneFeature, kFeatureProfileList, kProfileListLength, 0)) {
    return kClassOther;
  }
  // The list's additional length is cut to the profiles that arrived: bytes past the answer were
  // never sent (no more than the allocation can arrive). A list whose length byte is missing is
  // empty.
  const int arrived = static_cast<int>(ReceivedLength());
  const int length = arrived > kProfileListLengthPos ? gRBuf[kProfileListLengthPos] : 0;
  int sum = 0;
  for (int i = 0; i < length && kFirstProfileLowPos + i < arrived; i += kProfileDescriptorSize) {
    for (const ProfileBit& p : kProfileBits) {
      if (gRBuf[kFirstProfileLowPos + i] == p.profile) sum += p.bit;
    }
  }
  return ProfileClassOf(sum);
}

}  // namespace ternavox
