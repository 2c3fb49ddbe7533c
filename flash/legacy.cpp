#include "flash/legacy.h"

#include <cstdio>
#include <cstring>

#include "drive/discovery.h"
#include "drive/legacy.h"
#include "drive/passthrough.h"
#include "drive/progress.h"
#include "platform/platform.h"

namespace ternavox {
namespace {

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
