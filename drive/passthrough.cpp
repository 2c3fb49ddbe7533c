/*
 * Carries every drive command to the kernel's SG_IO pass-through and keeps its outcome in the
 * request record of gDriveState. ExecATAPICMD builds the request header from the command block and
 * buffer and then classifies the result. The senders run it on gsg_fd and turn its 0 or -1 into 1
 * or 0. ReceivedLength, Received and the gRBuf readers then read the answer, and SenseKeyIs reads
 * a failure.
 */
#include "drive/passthrough.h"

#include <scsi/sg.h>

#include <cstdio>
#include <cstring>

extern "C" {
#include <scsi/sg_io_linux.h>
#include <scsi/sg_lib.h>
}

#include "drive/microcontroller.h"
#include "platform/platform.h"

namespace ternavox {

DriveState gDriveState;
unsigned char CDB[kCdbLength];
unsigned char gRBuf[kBufferSize];
unsigned char gWBuf[kBufferSize];
unsigned char gSenseBuf[kSenseLength];

int ExecATAPICMD(int fd, int direction, unsigned char* cdb, unsigned char* buffer,
                 unsigned int length) {
  sg_io_hdr_t io;
  std::memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  if (buffer == nullptr) {
    io.dxfer_direction = SG_DXFER_NONE;
  } else if (direction == kDataIn) {
    io.dxfer_direction = SG_DXFER_FROM_DEV;
  } else {
    io.dxfer_direction = SG_DXFER_TO_DEV;
  }
  io.cmd_len = kCdbLength;
  io.mx_sb_len = kSenseLength;
  io.iovec_count = 0;
  io.dxfer_len = length;
  io.dxferp = buffer;
  io.cmdp = cdb;
  io.sbp = gSenseBuf;
  io.timeout = kCommandTimeoutMs;
  io.flags = 0;

  // Set before the ioctl, so a failed ioctl leaves a residual equal to the length (0 bytes moved),
  // no sense and the category kIoctlFailed, while gSenseKey keeps the earlier triple.
  gXferLength = length;
  gResid = static_cast<int>(length);
  gSenseLength = 0;
  gCategory = kIoctlFailed;
  if (platform::Current().Ioctl(fd, SG_IO, &io) < 0) {
    perror("TERNAVOX : SG_IO ioctl error");
    printf("CDB[%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X]\n", cdb[0], cdb[1],
           cdb[2], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], cdb[10], cdb[11]);
    return -1;
  }

  gResid = io.resid;
  gSenseLength = io.sb_len_wr < kSenseLength ? io.sb_len_wr : kSenseLength;
  // Sense bytes the drive did not write for this request read as 0, not as an earlier request's.
  std::memset(gSenseBuf + gSenseLength, 0, static_cast<std::size_t>(kSenseLength - gSenseLength));
  // Hands sg3_utils the clamped count, so it classifies from no more than the 18 bytes gSenseBuf
  // holds.
  io.sb_len_wr = static_cast<unsigned char>(gSenseLength);
  gCategory = sg_err_category3(&io);
  switch (gCategory) {
    case SG_LIB_CAT_CLEAN:
    case SG_LIB_CAT_RECOVERED:
      return 0;
    default:
      // Fixed-format sense positions, whatever the response code says.
      gSenseKey[0] = gSenseBuf[2] & 0x0F;
      gSenseKey[1] = gSenseBuf[12];
      gSenseKey[2] = gSenseBuf[13];
      return -1;
  }
}

int SendDataIn(unsigned length) {
  // Refuses before sending, so a request such as 16385 bytes never overruns gRBuf.
  if (length > kBufferSize) return 0;
  return ExecATAPICMD(gsg_fd, kDataIn, CDB, gRBuf, length) != -1;
}

int SendDataInWhole(unsigned length) {
  return SendDataIn(length) && Received(length);
}

int SendDataOut(unsigned char* data, unsigned length) {
  return ExecATAPICMD(gsg_fd, kDataOut, CDB, data, length) != -1;
}

int SendNoData() {
  return ExecATAPICMD(gsg_fd, kDataOut, CDB, nullptr, 0) != -1;
}

unsigned ReceivedLength() {
  // A residual of 0 or below counts as the whole length; 64 asked with residual 44 gives 20, and a
  // residual of 64 or more gives 0.
  if (gResid <= 0) return gXferLength;
  const unsigned resid = static_cast<unsigned>(gResid);
  return resid >= gXferLength ? 0 : gXferLength - resid;
}

int Received(unsigned bytes) {
  return ReceivedLength() >= bytes;
}

int GetRBufInt(int pos) {
  return (gRBuf[pos] << 8) | gRBuf[pos + 1];
}

long GetRBufLong(int pos) {
  uint32_t v = (uint32_t{gRBuf[pos]} << 24) | (uint32_t{gRBuf[pos + 1]} << 16) |
               (uint32_t{gRBuf[pos + 2]} << 8) | uint32_t{gRBuf[pos + 3]};
  // Reinterpreted as signed 32-bit, so FF FF FF FE reads as -2.
  return static_cast<int32_t>(v);
}

int SenseKeyIs(int key, int asc, int ascq) {
  return gSenseKey[0] == (key & 0xFF) && gSenseKey[1] == (asc & 0xFF) &&
         gSenseKey[2] == (ascq & 0xFF);
}

void ResetDriveState() {
  // Runs while gDriveState still holds the staging pointer, which the reset below sets back to
  // null.
  ReleaseRnsasBuf();
  gDriveState = DriveState{};
  std::memset(CDB, 0, sizeof CDB);
  std::memset(gRBuf, 0, sizeof gRBuf);
  std::memset(gWBuf, 0, sizeof gWBuf);
  std::memset(gSenseBuf, 0, sizeof gSenseBuf);
}

}  // namespace ternavox
