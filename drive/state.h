// The drive layer's process-wide state, as records by owner and lifetime: the open node and the
// last request's outcome, the drive table, the capability as the extended block told it, the
// microcontroller's staging buffer and the progress line. Each member's start value is its
// initialiser; ResetDriveState puts the whole layer back to them. The command block and the three
// buffers stay objects of their own (drive/passthrough.h), so that an overrun from one into the
// next is seen as one.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace ternavox {

constexpr int kMaxDrives = 10;
constexpr int kNodePathSize = 64;  // node paths hold at most 63 characters and the NUL
constexpr int kInquiryStringSize = 49;
constexpr int kIoctlFailed = -1;  // category of a request whose ioctl failed
constexpr int kReportedDriveSize = 160;

struct DevEntry {
  int32_t host_no;
  int32_t channel;
  int32_t scsi_id;
  int32_t lun;
  char dev_name[kNodePathSize];
  bool operator==(const DevEntry&) const = default;
};

// The open drive's node, and what became of the last request sent to it.
struct RequestState {
  int fd = 0;                      // open drive's node, 0 when none
  unsigned char senseKey[3] = {};  // key, ASC, ASCQ of the last failed command
  unsigned xferLength = 0;         // bytes the last request offered or asked for
  int resid = 0;                   // of those, the bytes the drive did not move
  int senseLength = 0;             // sense bytes the drive wrote for the last request (0..18)
  int category = kIoctlFailed;     // how sg3_utils classified the last request
  bool operator==(const RequestState&) const = default;
};

// The drives the scan found, the node named on the command line and the selected drive's
// identification.
struct DriveTable {
  DevEntry devtbl[kMaxDrives] = {};
  int maxdrv = 0;
  char fname[kNodePathSize] = {};
  int do_numeric = 1;
  int flags = O_RDWR;
  int bDevPath = 0;
  char DevPath[kNodePathSize] = {};
  char InquiryString[kInquiryStringSize] = {};
  bool operator==(const DriveTable&) const = default;
};

// What the last extended INQUIRY told besides its block: whether the drive answered it, and the
// length of the standard data its byte 4 says it holds (0 when that byte did not arrive).
struct ExtAnswer {
  bool answered = false;
  int standardLength = 0;
  bool operator==(const ExtAnswer&) const = default;
};

// The selected drive's capability as its extended INQUIRY block told it.
struct Capability {
  int bAES = 0;
  int iExtLength = 0;
  int iAESBank = 0;
  ExtAnswer ext;
  bool operator==(const Capability&) const = default;
};

// The microcontroller flash's staging buffer, null until that flash allocates it, and the
// allocator it uses (a test may put a failing one here).
struct Staging {
  unsigned char* buffer = nullptr;
  void* (*alloc)(std::size_t size) = std::malloc;
  bool operator==(const Staging&) const = default;
};

// The progress line on standard error and the drive the failure lines name.
struct ProgressState {
  bool shown = false;
  char reportedDrive[kReportedDriveSize] = {};  // "/dev/sg0 (VENDOR PRODUCT)", empty when none
  bool operator==(const ProgressState&) const = default;
};

struct DriveState {
  RequestState request;
  DriveTable table;
  Capability capability;
  Staging staging;
  ProgressState progress;
  bool operator==(const DriveState&) const = default;
};

extern DriveState gDriveState;

// Puts the drive layer back to program start: the staging buffer released, every record fresh,
// the command block and the buffers zeroed.
void ResetDriveState();

}  // namespace ternavox
