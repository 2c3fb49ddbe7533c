// Standard MMC commands (TEST UNIT READY, START STOP UNIT, GET CONFIGURATION, GET EVENT STATUS
// NOTIFICATION, MODE SENSE(10)) and the drive-state queries built on them: readiness waits, disc
// and tray state, loader type and the drive class.
#pragma once

namespace ternavox {

// TestUnit polls this often per second of its wait, sleeping this long before each poll.
constexpr int kReadinessPollsPerSecond = 5;
constexpr unsigned long kReadinessPollUs = 200000;
// Waits (seconds) of DiscNotPresent and GetDeviceType.
constexpr int kDiscWaitSeconds = 30;
constexpr int kDeviceTypeWaitSeconds = 30;
// ClearUnitAttention gives up after this many TEST UNIT READY commands, so a drive that never
// stops reporting UNIT ATTENTION cannot hold the program.
constexpr int kUnitAttentionClearLimit = 300;

// Returns 1 when the drive reports ready, 0 otherwise.
int TestUnitReady();
// Returns 1 when the drive accepted the start/stop, load/eject or power-condition request.
int StartStopUnit(int immed, int power, int loej, int start);
// Returns 1 when the drive opened its tray (ejected).
int TrayOut();
// Returns 1 when the drive closed its tray (loaded).
int TrayIn();
// Returns 1 when the feature header and descriptors are in gRBuf.
int GetConfiguration(int rt, int feature, int alloc, int control);
// Returns 1 when the event status header and descriptor are in gRBuf.
int GetEventStatus(int polled, int cls, int alloc, int control);
// Returns 1 when the mode parameter header and the page are in gRBuf.
int ModeSense(int dbd, int pc, int page, int alloc, int control);

// Waits up to about seconds for readiness; always 1, the outcome is in gSenseKey.
int TestUnit(int seconds);
// Consumes pending unit attention conditions; always 1.
int ClearUnitAttention();
// 1 when a wait of up to 30 seconds ends with the drive itself answering "medium not present";
// 0 when it became ready (a medium is in) or gave no answer.
int DiscNotPresent();
// 1 when the drive reports its tray or door open; 0 when closed or on failure.
int TrayIsOpen();
// 1 when the drive reports its tray or door closed; 0 when open or on failure.
int TrayIsClose();
// 1 when the drive returns a descriptor for feature.
int FeatureExists(int feature);
// 1 when the drive's loading mechanism is of the caddy/slot type.
int IsSlotLoadType();
// Drive class 0..11 from the capabilities page and the profile list (7 is never returned).
int GetDeviceType();

}  // namespace ternavox
