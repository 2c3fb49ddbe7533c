#include "flash/legacy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "drive/discovery.h"
#include "drive/passthrough.h"
#include "drive/progress.h"
#include "platform/platform.h"

// The service-group access code comes from the build (CMake cache TERNAVOX_SERVICE_ACCESS_CODE).
#ifndef TERNAVOX_SERVICE_ACCESS_CODE
#error "TERNAVOX_SERVICE_ACCESS_CODE must be defined by the build"
#endif

namespace ternavox {
namespace {

constexpr unsigned char kOpServiceUnlock = 0xFD;
constexpr unsigned char kServiceGroup1 = 0xF1;
constexpr unsigned char kOpSendCVT = 0xFA;
constexpr unsigned char kCVTBlockMarker = 0x01;  // byte 6 of every block command

static_assert(TERNAVOX_SERVICE_ACCESS_CODE >= 0 && TERNAVOX_SERVICE_ACCESS_CODE <= 0xFFFFFFFF,
              "the access code is 4 bytes");
constexpr uint32_t kServiceAccessCode = TERNAVOX_SERVICE_ACCESS_CODE;
static_assert(kLegacyBlockSize <= kBufferSize, "a block goes out of gWBuf in one command");

// An INQUIRY goes ahead of the unlock; only its success counts, its answer is not looked at.
constexpr int kLegacyInquiryLength = 100;

// Little-endian 16-bit field as the image trailer stores it.
unsigned GetLE16(const unsigned char* p) {
  return p[0] | (unsigned{p[1]} << 8);
}

// Number of payload blocks of an image of size bytes, or 0 when the format cannot describe it.
// A payload that does not end on a block boundary would lose its tail: only whole blocks go out.
unsigned LegacyBlockCount(unsigned size) {
  if (size < kLegacyHeadSize + kLegacyTrailerSize) return 0;
  const unsigned payload = size - kLegacyHeadSize - kLegacyTrailerSize;
  if (payload % kLegacyBlockSize != 0) return 0;
  const unsigned blocks = payload / kLegacyBlockSize;
  return blocks <= kLegacyMaxBlocks ? blocks : 0;
}

}  // namespace

void TN_PayloadSums(const unsigned char* data, unsigned size, unsigned* plainSum,
                    unsigned* rotatingSum) {
  unsigned plain = 0;
  unsigned rotating = 0;
  for (unsigned i = 0; i < size; ++i) {
    plain = (plain + data[i]) & 0xFFFF;
    rotating = ((rotating >> 1) | ((rotating & 1) << 15));
    rotating = (rotating + data[i]) & 0xFFFF;
  }
  *plainSum = plain;
  *rotatingSum = rotating;
}

// Returns 1 when the drive accepted the access code for service group 1, 0 otherwise.
int TN_EnableSvcCmdGrp1() {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpServiceUnlock;
  CDB[1] = kServiceGroup1;
  PutBE32(CDB + 2, kServiceAccessCode);
  return ExecATAPICMD(gsg_fd, kDataOut, CDB, nullptr, 0) == 0 ? 1 : 0;
}

// Returns 1 when the drive took length bytes of gWBuf as block blockIndex of blockCount, 0 when
// the command failed or length does not fit gWBuf.
int TN_SendCVT(int plainSum, int rotatingSum, int blockIndex, int blockCount, int length) {
  if (length < 0 || length > kBufferSize) return 0;
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpSendCVT;
  PutBE16(&CDB[1], static_cast<unsigned long>(plainSum));
  PutBE16(&CDB[3], static_cast<unsigned long>(rotatingSum));
  CDB[5] = static_cast<unsigned char>(blockIndex);
  CDB[6] = kCVTBlockMarker;
  PutBE16(&CDB[7], static_cast<unsigned long>(plainSum));
  PutBE16(&CDB[9], static_cast<unsigned long>(rotatingSum));
  CDB[11] = static_cast<unsigned char>(blockCount);
  return ExecATAPICMD(gsg_fd, kDataOut, CDB, gWBuf, static_cast<unsigned>(length)) == 0 ? 1 : 0;
}

int TN_KWFlash(unsigned char* image, unsigned size) {
  // An image shorter than head and trailer, without a whole number of blocks, or with more
  // blocks than one byte can count would be sent wrongly, in part or not at all: refuse it before
  // anything reaches the drive.
  const unsigned blocks = LegacyBlockCount(size);
  if (image == nullptr || blocks == 0) return 0;

  const unsigned char* payload = image + kLegacyHeadSize;
  const unsigned payloadSize = size - kLegacyHeadSize - kLegacyTrailerSize;
  const unsigned expectedPlain = GetLE16(image + size - 4);
  const unsigned expectedRotating = GetLE16(image + size - 2);
  unsigned plain = 0;
  unsigned rotating = 0;
  TN_PayloadSums(payload, payloadSize, &plain, &rotating);
  if (plain != expectedPlain || rotating != expectedRotating) return 0;

  printf("\n");
  if (!Inquiry(0, 0, 0, kLegacyInquiryLength, 0)) return 0;
  if (!TN_EnableSvcCmdGrp1()) return 0;
  const unsigned long long startUs = platform::Current().NowMicroseconds();
  for (unsigned i = 0; i < blocks; ++i) {
    char what[64];
    snprintf(what, sizeof what, "Writing block %u of %u", i + 1, blocks);
    ShowTransferProgress(what, static_cast<long>(i * kLegacyBlockSize),
                         static_cast<long>(blocks * kLegacyBlockSize), startUs);
    std::memcpy(gWBuf, payload + i * kLegacyBlockSize, kLegacyBlockSize);
    if (!TN_SendCVT(static_cast<int>(plain), static_cast<int>(rotating), static_cast<int>(i),
                    static_cast<int>(blocks), static_cast<int>(kLegacyBlockSize))) {
      ClearProgress();
      return 0;
    }
  }
  ClearProgress();
  return 1;
}

}  // namespace ternavox
