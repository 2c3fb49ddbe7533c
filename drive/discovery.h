// Drive discovery and identification: probing device nodes into the drive table, INQUIRY, and
// selecting one entry as the current drive.
#pragma once

#include <cstdint>

#include "drive/state.h"

namespace ternavox {

constexpr int kSelectAttempts = 100;
constexpr int kMinSgVersion = 30000;  // SG driver 3.0.0

// The drive table and the selection (see DriveTable).
inline constexpr auto& devtbl = gDriveState.table.devtbl;
inline constexpr auto& maxdrv = gDriveState.table.maxdrv;
inline constexpr auto& fname = gDriveState.table.fname;
inline constexpr auto& do_numeric = gDriveState.table.do_numeric;
inline constexpr auto& flags = gDriveState.table.flags;
inline constexpr auto& bDevPath = gDriveState.table.bDevPath;
inline constexpr auto& DevPath = gDriveState.table.DevPath;
// Vendor (0-7), product (8-23), revision (24-27), vendor-specific bytes (28-47), NUL.
inline constexpr auto& InquiryString = gDriveState.table.InquiryString;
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

}  // namespace ternavox
