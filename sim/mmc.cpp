// Standard MMC commands of the emulated drive: TEST UNIT READY, START STOP UNIT, GET
// CONFIGURATION, GET EVENT STATUS NOTIFICATION and MODE SENSE(10), answered from MmcState.
#include <algorithm>
#include <map>

#include "sim/bytes.h"
#include "sim/drive.h"

namespace ternavox::sim {
namespace {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kGetEventStatus = 0x4A;
constexpr uint8_t kModeSense10 = 0x5A;

constexpr uint8_t kKeyUnitAttention = 0x06;
constexpr Sense kMediumChanged{0x06, 0x28, 0x00};
constexpr Sense kNoMediumSlot{0x02, 0x3A, 0x00};
constexpr Sense kNoMediumTrayClosed{0x02, 0x3A, 0x01};
constexpr Sense kNoMediumTrayOpen{0x02, 0x3A, 0x02};
constexpr Sense kSavingNotSupported{0x05, 0x39, 0x00};

// GET EVENT STATUS NOTIFICATION: media class (request bit 4, class number 4 in the answer).
constexpr uint8_t kMediaClassRequest = 0x10;
constexpr uint8_t kMediaClassNumber = 0x04;
constexpr uint8_t kNoEventAvailable = 0x80;
constexpr uint8_t kStatusTrayOpen = 0x01;
constexpr uint8_t kStatusMediaPresent = 0x02;

// GET CONFIGURATION request types.
constexpr uint8_t kRtAll = 0;
constexpr uint8_t kRtCurrent = 1;
constexpr uint8_t kRtOne = 2;
constexpr std::size_t kConfigurationHeaderSize = 8;
constexpr uint16_t kFeatureProfileList = 0x0000;
constexpr uint16_t kFeatureCore = 0x0001;
constexpr uint16_t kFeatureRemovableMedium = 0x0003;
constexpr uint8_t kCoreVersion = 2;
constexpr uint8_t kInterfaceAtapi = 2;
constexpr uint8_t kRemovableEject = 0x08;

// MODE SENSE(10): 8-byte header, then page 0x2A of 34 bytes.
constexpr uint8_t kCapabilitiesPage = 0x2A;
constexpr uint8_t kAllPages = 0x3F;
constexpr uint8_t kPcChangeable = 1;
constexpr uint8_t kPcSaved = 3;
constexpr std::size_t kModeHeaderSize = 8;
constexpr std::size_t kCapabilitiesPageSize = 34;

// Answers at most the allocation length the command block carries (bytes 7-8).
void AnswerAllocated(Command& cmd, const std::vector<uint8_t>& answer) {
  // Bytes 7-8 cap the answer: a 42-byte MODE SENSE answer under an allocation of 8 sends only the
  // header.
  const std::size_t alloc = GetBe16(&cmd.cdb[7]);
  Drive::Answer(cmd, answer.data(), std::min(alloc, answer.size()));
}

// Every mechanism except the caddy/slot loader counts as a tray; a disc in an open tray is present
// but not loaded.
bool HasTray(const MmcState& m) {
  return m.loadingMechanism != kLoaderCaddySlot;
}
bool DiscLoaded(const MmcState& m) {
  return m.discPresent && !(HasTray(m) && m.trayOpen);
}

// The next pending unit attention, reported once: queued conditions first, then the medium
// change of a freshly loaded disc once it is ready.
Sense TakeUnitAttention(Drive& d) {
  // Runs before the work of TEST UNIT READY, START STOP UNIT and MODE SENSE, so an attention is
  // consumed by whichever of them comes first. While the disc spins up, the medium change stays
  // pending and TEST UNIT READY reports becoming ready instead.
  MmcState& m = d.mmc;
  if (!m.unitAttentions.empty()) {
    const UnitAttention ua = m.unitAttentions.front();
    m.unitAttentions.pop_front();
    return Sense{kKeyUnitAttention, ua.asc, ua.ascq};
  }
  if (m.mediumChangePending && DiscLoaded(m) && d.Now() >= m.readyAtUs) {
    m.mediumChangePending = false;
    return kMediumChanged;
  }
  return kGood;
}

Sense Readiness(Drive& d) {
  const MmcState& m = d.mmc;
  // The order decides the reported cause: an open tray wins over a disc inside it, and a closed
  // tray without a disc is reported before spin-up.
  if (!HasTray(m) && !m.discPresent) return kNoMediumSlot;
  if (HasTray(m) && m.trayOpen) return kNoMediumTrayOpen;
  if (!m.discPresent) return kNoMediumTrayClosed;
  if (d.Now() < m.readyAtUs) return kBecomingReady;
  return kGood;
}

Sense TestUnitReady(Drive& d, Command&) {
  // A scripted sense replaces the whole answer, one per call, and leaves pending attentions queued
  // for later calls.
  if (!d.turScript.empty()) {
    const Sense s = d.turScript.front();
    d.turScript.pop_front();
    return s;
  }
  const Sense ua = TakeUnitAttention(d);
  if (!ua.Good()) return ua;
  return Readiness(d);
}

Sense Eject(Drive& d) {
  MmcState& m = d.mmc;
  m.motorOn = false;
  // Ejecting cancels a medium change that has not yet been reported.
  m.mediumChangePending = false;
  if (!HasTray(m)) {
    // A slot loader pushes the disc out; it is gone once the user takes it.
    if (m.discPresent) m.mediaEvent = kMediaRemoval;
    m.discPresent = false;
    return kGood;
  }
  // Removal is reported only when a closed tray held a disc; the disc stays in the open tray
  // unless discTakenOnEject is set.
  if (!m.trayOpen && m.discPresent) m.mediaEvent = kMediaRemoval;
  m.trayOpen = true;
  if (m.discTakenOnEject) m.discPresent = false;
  return kGood;
}

Sense Load(Drive& d) {
  MmcState& m = d.mmc;
  // A slot loader, an already closed tray or a tray that does not close on load makes this a no-op
  // that still succeeds.
  if (!HasTray(m) || !m.trayOpen || !m.trayClosesOnLoad) return kGood;
  m.trayOpen = false;
  if (m.discPresent) {
    // Spin-up restarts: the disc reads ready spinUpUs after now, and the medium change is queued
    // only if reportsMediumChange is set.
    m.readyAtUs = d.Now() + m.spinUpUs;
    m.mediumChangePending = m.reportsMediumChange;
    m.motorOn = true;
    m.mediaEvent = kMediaNewMedia;
  }
  return kGood;
}

Sense StartStopUnit(Drive& d, Command& cmd) {
  const Sense ua = TakeUnitAttention(d);
  if (!ua.Good()) return ua;
  // Byte 4 holds the power condition in bits 7-4, LoEj in bit 1 and Start in bit 0. So 0x02
  // ejects, 0x03 loads, 0x01 starts the motor and 0x00 stops it.
  const uint8_t power = cmd.cdb[4] >> 4;
  const bool loej = (cmd.cdb[4] & 0x02) != 0;
  const bool start = (cmd.cdb[4] & 0x01) != 0;
  if (power != 0) return kGood;  // a power condition; eject and start are ignored
  if (loej) return start ? Load(d) : Eject(d);
  if (start) {
    const Sense ready = Readiness(d);
    // Only key and ASC are compared, so a readiness sense that differs from kNotReadyNoMedium only
    // in its ASCQ also refuses the start. Becoming ready does not refuse it, and the motor goes
    // on.
    if (ready.key == kNotReadyNoMedium.key && ready.asc == kNotReadyNoMedium.asc) return ready;
    d.mmc.motorOn = true;
    return kGood;
  }
  d.mmc.motorOn = false;
  return kGood;
}

Sense GetEventStatus(Drive& d, Command& cmd) {
  MmcState& m = d.mmc;
  if (!m.eventStatusSupported) return kInvalidOpcode;
  // Byte 1 bit 0 asks for polled operation; byte 4 is the class request mask.
  if ((cmd.cdb[1] & 0x01) == 0) return kInvalidField;  // only polled operation
  std::vector<uint8_t> answer;
  if ((cmd.cdb[4] & kMediaClassRequest) == 0) {
    // Without the media class bit, the answer is the 4-byte header alone, with event data length 2
    // and the no-event bit set.
    answer = {0x00, 0x02, kNoEventAvailable, kMediaClassRequest};
  } else {
    uint8_t status = 0;
    if (HasTray(m) && m.trayOpen) status |= kStatusTrayOpen;
    if (DiscLoaded(m)) status |= kStatusMediaPresent;
    // The media event is reported once: it is cleared to no change after this answer, so a second
    // poll sees none.
    answer = {0x00, 0x06, kMediaClassNumber, kMediaClassRequest, m.mediaEvent, status, 0, 0};
    m.mediaEvent = kMediaNoChange;
  }
  AnswerAllocated(cmd, answer);
  return kGood;
}

// Byte 2 packs version << 2, persistent and current. The core feature, version 2, persistent and
// current, gives 0x0B. The additional length is cut to 8 bits.
std::vector<uint8_t> FeatureHeader(uint16_t code, uint8_t version, bool persistent, bool current,
                                   std::size_t length) {
  return {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF),
          static_cast<uint8_t>((version << 2) | (persistent ? 0x02 : 0) | (current ? 0x01 : 0)),
          static_cast<uint8_t>(length)};
}

struct BuiltFeature {
  bool current = true;
  std::vector<uint8_t> bytes;
};

// Every feature the drive reports, by feature number.
std::map<uint16_t, BuiltFeature> Features(const MmcState& m, uint16_t currentProfile) {
  // The map yields features in ascending code order. A descriptor in m.features with a built-in
  // feature's code replaces it, since it is assigned afterwards.
  std::map<uint16_t, BuiltFeature> out;

  BuiltFeature list;
  list.bytes = FeatureHeader(kFeatureProfileList, 0, true, true, 4 * m.profiles.size());
  // Each profile takes four bytes, with byte 2 set to 1 for the current profile; currentProfile is
  // 0 when no disc is loaded.
  for (uint16_t p : m.profiles) {
    list.bytes.insert(list.bytes.end(),
                      {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p & 0xFF),
                       static_cast<uint8_t>(p == currentProfile ? 1 : 0), 0});
  }
  out[kFeatureProfileList] = list;

  BuiltFeature core;
  core.bytes = FeatureHeader(kFeatureCore, kCoreVersion, true, true, 8);
  core.bytes.insert(core.bytes.end(), {0, 0, 0, kInterfaceAtapi, 0, 0, 0, 0});
  out[kFeatureCore] = core;

  BuiltFeature removable;
  removable.bytes = FeatureHeader(kFeatureRemovableMedium, 0, true, true, m.removableMediumLength);
  const uint8_t body[4] = {static_cast<uint8_t>((m.loadingMechanism << 5) | kRemovableEject), 0, 0,
                           0};
  // The body is cut or zero-padded to removableMediumLength. Byte 0 holds the loading mechanism in
  // bits 7-5, together with the eject bit.
  for (std::size_t i = 0; i < m.removableMediumLength; ++i) {
    removable.bytes.push_back(i < sizeof body ? body[i] : 0);
  }
  out[kFeatureRemovableMedium] = removable;

  for (const FeatureDescriptor& f : m.features) {
    BuiltFeature extra;
    extra.current = f.current;
    extra.bytes = FeatureHeader(f.code, f.version, f.persistent, f.current, f.data.size());
    extra.bytes.insert(extra.bytes.end(), f.data.begin(), f.data.end());
    out[f.code] = extra;
  }
  return out;
}

Sense GetConfiguration(Drive& d, Command& cmd) {
  const MmcState& m = d.mmc;
  if (!m.configurationSupported) return kInvalidOpcode;
  const uint8_t rt = cmd.cdb[1] & 0x03;
  if (rt != kRtAll && rt != kRtCurrent && rt != kRtOne) return kInvalidField;
  const uint16_t start = GetBe16(&cmd.cdb[2]);
  const uint16_t currentProfile = DiscLoaded(m) ? m.discProfile : 0;

  std::vector<uint8_t> answer(kConfigurationHeaderSize, 0);
  for (const auto& [code, feature] : Features(m, currentProfile)) {
    // Type 2 returns only the feature numbered start, type 0 returns every feature from start on,
    // and type 1 returns only those marked current from start on.
    const bool wanted =
        rt == kRtOne ? code == start : code >= start && (rt == kRtAll || feature.current);
    if (wanted) answer.insert(answer.end(), feature.bytes.begin(), feature.bytes.end());
  }
  // The data length counts the bytes after itself: a header with no feature gives 4.
  PutBe32(answer.data(), answer.size() - 4);
  PutBe16(answer.data() + 6, currentProfile);
  AnswerAllocated(cmd, answer);
  return kGood;
}

Sense ModeSense(Drive& d, Command& cmd) {
  const Sense ua = TakeUnitAttention(d);
  if (!ua.Good()) return ua;
  const MmcState& m = d.mmc;
  // Byte 2 holds the page control in bits 7-6 and the page code below them; a request for page
  // 0x3F is answered with the capabilities page alone.
  const uint8_t pc = cmd.cdb[2] >> 6;
  const uint8_t page = cmd.cdb[2] & 0x3F;
  if (pc == kPcSaved) return kSavingNotSupported;
  if (!m.capabilitiesPage || (page != kCapabilitiesPage && page != kAllPages)) {
    return kInvalidField;
  }
  std::vector<uint8_t> answer(kModeHeaderSize + kCapabilitiesPageSize, 0);
  // The mode data length excludes its own two bytes: 8 + 34 - 2 = 40.
  PutBe16(answer.data(), answer.size() - 2);
  uint8_t* p = answer.data() + kModeHeaderSize;
  p[0] = kCapabilitiesPage;
  p[1] = static_cast<uint8_t>(kCapabilitiesPageSize - 2);
  // For the changeable values, the page stays zero after its code and length.
  if (pc != kPcChangeable) {  // nothing of this page can be changed
    p[2] = m.readCapabilities;
    p[3] = m.writeCapabilities;
    p[4] = 0x71;  // audio play, composite, digital ports, multi-session
    p[5] = 0x5F;  // CD-DA commands, accurate stream, R-W, C2 pointers, ISRC, UPC
    p[6] = static_cast<uint8_t>((m.loadingMechanism << 5) | kRemovableEject);
    p[7] = 0x03;  // separate volume, separate channel mute
  }
  AnswerAllocated(cmd, answer);
  return kGood;
}

}  // namespace

void InstallMmcCommands(Drive& drive) {
  drive.Handle(kTestUnitReady, TestUnitReady);
  drive.Handle(kStartStopUnit, StartStopUnit);
  drive.Handle(kGetConfiguration, GetConfiguration);
  drive.Handle(kGetEventStatus, GetEventStatus);
  drive.Handle(kModeSense10, ModeSense);
}

}  // namespace ternavox::sim
