// Drive discovery and identification: probing device nodes into the drive table, INQUIRY, and
// selecting one entry as the current drive.
#pragma once

#include <cstdint>

namespace ternavox {

constexpr int kMaxDrives = 10;
constexpr int kNodePathSize = 64;  // node paths hold at most 63 characters and the NUL
constexpr int kInquiryStringSize = 49;
constexpr int kSelectAttempts = 100;
constexpr int kMinSgVersion = 30000;  // SG driver 3.0.0

struct DevEntry {
  int32_t host_no;
  int32_t channel;
  int32_t scsi_id;
  int32_t lun;
  char dev_name[kNodePathSize];
};

extern DevEntry devtbl[kMaxDrives];
extern int maxdrv;
extern char fname[kNodePathSize];
extern int do_numeric;
extern int flags;
extern int bDevPath;
extern char DevPath[kNodePathSize];
// Vendor (0-7), product (8-23), revision (24-27), vendor-specific bytes (28-47), NUL.
extern char InquiryString[kInquiryStringSize];
// Fields of InquiryString; vendor and product together are the model.
constexpr int kIdVendorOffset = 0;
constexpr int kIdVendorLength = 8;
constexpr int kIdProductOffset = 8;
constexpr int kIdProductLength = 16;
constexpr int kIdModelLength = kIdVendorLength + kIdProductLength;
constexpr int kIdRevisionOffset = 24;
constexpr int kIdRevisionLength = 4;

// INQUIRY (0x12) into gRBuf; 1 on success, 0 on failure.
int Inquiry(int cmddt, int evpd, int page, int alloc, int control);

// Appends the suffix of node number k to dst, a node-path buffer of kNodePathSize bytes.
void make_dev_name(char* dst, int k, int numeric);

// Probes prefix+suffix(0..count-1), or the node prefix itself while bDevPath is set, and appends
// each usable node to devtbl from position maxdrv; returns how many were appended.
int FindAtapiCD(const char* prefix, int count);

// Opens entry index as the current drive and reads its identification into InquiryString;
// 1 on success, 0 on failure.
int SelectPort(int index);

void ResetDiscoveryState();

}  // namespace ternavox
