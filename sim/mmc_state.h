// State of the emulated drive behind the standard MMC commands (readiness, tray and disc,
// configuration, events, mode pages).
//
// The drive has a tray (or a slot) and maybe a disc. Closing the tray on a disc makes the drive
// "becoming ready" (02/04/01) for spinUpUs of virtual time, then it reports the medium change
// (06/28/00) once and is ready. Without a disc it reports "medium not present" (02/3A/01 tray
// closed, 02/3A/02 tray open). Pending unit attentions are reported first, one per command, by
// TEST UNIT READY, START STOP UNIT and MODE SENSE. Command faults (Drive::FailNth) come before all
// of this: a failed command changes nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace ternavox::sim {

// Loading mechanism types (3 bits) as the removable-medium feature and page 0x2A report them.
inline constexpr uint8_t kLoaderCaddySlot = 0;
inline constexpr uint8_t kLoaderTray = 1;
inline constexpr uint8_t kLoaderPopUp = 2;

// A unit attention condition (sense key 6) by its ASC and ASCQ.
struct UnitAttention {
  uint8_t asc = 0x29;  // power on, reset or bus device reset
  uint8_t ascq = 0x00;
};

// Media event codes of GET EVENT STATUS NOTIFICATION.
inline constexpr uint8_t kMediaNoChange = 0;
inline constexpr uint8_t kMediaEjectRequest = 1;
inline constexpr uint8_t kMediaNewMedia = 2;
inline constexpr uint8_t kMediaRemoval = 3;

// A feature descriptor beyond the ones the drive builds from its state (profile list, core,
// removable medium).
struct FeatureDescriptor {
  uint16_t code = 0;
  uint8_t version = 0;
  bool persistent = false;
  bool current = true;
  std::vector<uint8_t> data;  // the bytes after the 4-byte header; their count is the length
};

struct MmcState {
  // Tray and disc.
  uint8_t loadingMechanism = kLoaderTray;
  bool trayOpen = false;
  bool discPresent = false;       // a disc in the tray (open or closed) or in the slot
  bool trayClosesOnLoad = true;   // false: a load is acknowledged but the tray stays open
  bool discTakenOnEject = false;  // the user takes the disc out as soon as the tray opens
  bool motorOn = false;           // spindle turning (after a load or start, until a stop or eject)
  uint16_t discProfile = 0x0010;  // profile of the disc (DVD-ROM)

  // Readiness.
  uint64_t spinUpUs = 2000000;       // how long a loaded disc takes to become ready
  uint64_t readyAtUs = 0;            // a present disc is "becoming ready" until this virtual time
  bool mediumChangePending = false;  // 06/28/00 once the loaded disc is ready
  bool reportsMediumChange = true;   // false: a loaded disc becomes ready without the 06/28/00
  std::deque<UnitAttention> unitAttentions;  // pending conditions, reported one per command

  // GET EVENT STATUS NOTIFICATION (polled, media class); an event is reported once.
  bool eventStatusSupported = true;
  uint8_t mediaEvent = kMediaNoChange;

  // GET CONFIGURATION: the profiles the drive lists (feature 0), and further features.
  bool configurationSupported = true;
  std::vector<uint16_t> profiles = {0x0008, 0x0009, 0x000A, 0x0010, 0x0011,
                                    0x0013, 0x0014, 0x001A, 0x001B};
  // Additional length of the removable-medium feature (4 by the standard; a drive may report
  // fewer bytes, the rest of the descriptor is then cut off).
  uint8_t removableMediumLength = 4;
  std::vector<FeatureDescriptor> features;

  // MODE SENSE(10) page 0x2A: read capabilities (page byte 2: bit 0 CD-R, 1 CD-RW, 3 DVD-ROM,
  // 4 DVD-R, 5 DVD-RAM) and write capabilities (page byte 3: bit 0 CD-R, 1 CD-RW, 2 test write,
  // 4 DVD-R, 5 DVD-RAM).
  bool capabilitiesPage = true;
  uint8_t readCapabilities = 0x3B;
  uint8_t writeCapabilities = 0x17;
};

}  // namespace ternavox::sim
