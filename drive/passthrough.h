// SCSI pass-through, the shared command buffers and the senders.
//
// Every command goes through ExecATAPICMD: a 12-byte block in CDB, data in gRBuf or out of gWBuf,
// the outcome classified by sg3_utils and, on failure, the sense triple kept in gSenseKey. The
// command builders of drive/ fill CDB and end with one of the senders below, which all answer the
// same way: 1 when the drive took the command, 0 when it did not.
#pragma once

#include <cstdint>

#include "drive/state.h"

namespace ternavox {

constexpr int kCdbLength = 12;
constexpr int kBufferSize = 16384;
constexpr int kSenseLength = 18;
constexpr unsigned kCommandTimeoutMs = 120000;

// Direction argument of ExecATAPICMD: data flows from the drive; any other value sends data to it.
constexpr int kDataIn = 1;
constexpr int kDataOut = 0;

// The command block and the buffers: objects of their own.
extern unsigned char CDB[kCdbLength];          // command block being built
extern unsigned char gRBuf[kBufferSize];       // data-in buffer
extern unsigned char gWBuf[kBufferSize];       // data-out buffer
extern unsigned char gSenseBuf[kSenseLength];  // sense buffer handed to the kernel

// The open node and the last request's outcome (see RequestState).
inline constexpr auto& gsg_fd = gDriveState.request.fd;
inline constexpr auto& gSenseKey = gDriveState.request.senseKey;
inline constexpr auto& gXferLength = gDriveState.request.xferLength;
inline constexpr auto& gResid = gDriveState.request.resid;
inline constexpr auto& gSenseLength = gDriveState.request.senseLength;
// How sg3_utils classified the last request (SG_LIB_CAT_...), kIoctlFailed when it never got that far.
inline constexpr auto& gCategory = gDriveState.request.category;

// Sends cdb (12 bytes) with an optional buffer; 0 on success (clean or recovered), -1 otherwise.
int ExecATAPICMD(int fd, int direction, unsigned char* cdb, unsigned char* buffer,
                 unsigned int length);

// The senders: each sends the command block in CDB to the open drive (gsg_fd) and returns 1 when
// the drive took it (clean or recovered), 0 otherwise, the drive's answer then in gSenseKey.
// Data in: asks for length bytes into gRBuf; 0 without sending when they would not fit it.
int SendDataIn(unsigned length);
// Data in of a fixed-size answer: as SendDataIn, and 0 as well when fewer than length bytes
// arrived, since the fields of a short answer would be read from an earlier one.
int SendDataInWhole(unsigned length);
// Data out: sends length bytes from data (gWBuf, or the microcontroller's staging buffer).
int SendDataOut(unsigned char* data, unsigned length);
// No data.
int SendNoData();

// Big-endian fields of command blocks and answers: the low 16, 24 or 32 bits of value at p.
inline void PutBE16(unsigned char* p, unsigned long value) {
  p[0] = static_cast<unsigned char>(value >> 8);
  p[1] = static_cast<unsigned char>(value);
}
inline void PutBE24(unsigned char* p, unsigned long value) {
  p[0] = static_cast<unsigned char>(value >> 16);
  PutBE16(p + 1, value);
}
inline void PutBE32(unsigned char* p, unsigned long value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  PutBE24(p + 1, value);
}
inline unsigned GetBE16(const unsigned char* p) {
  return (unsigned{p[0]} << 8) | p[1];
}
inline unsigned long GetBE24(const unsigned char* p) {
  return (static_cast<unsigned long>(p[0]) << 16) | GetBE16(p + 1);
}

// Bytes of the last request that actually moved: its length less the residual, bounded by the
// length. A request whose ioctl failed moved nothing.
unsigned ReceivedLength();
// 1 when the first bytes bytes of the last answer arrived: a field read from an answer must lie
// within them, whatever length or count the drive put into the answer.
int Received(unsigned bytes);

// Big-endian 16-bit field of gRBuf at pos, 0..65535.
int GetRBufInt(int pos);
// Big-endian 32-bit field of gRBuf at pos, as a signed 32-bit number.
long GetRBufLong(int pos);
// 1 when gSenseKey equals the low 8 bits of key, asc and ascq.
int SenseKeyIs(int key, int asc, int ascq);

}  // namespace ternavox
