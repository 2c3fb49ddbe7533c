/*
 * Tests legacy-format images and sends them to the drive block by block. CheckLegacyImage checks
 * the image's length and block count, then compares the trailer's two sums with those
 * TN_PayloadSums computes over the payload. CheckLegacyImages runs that check on each package
 * image that is neither plain-format nor a microcontroller image. TN_KWFlash runs the check again
 * before sending anything, then sends an INQUIRY, the unlock and every block staged in gWBuf. A
 * refusal before sending is written to sLegacyRefusal; a failed command leaves it empty.
 */
#include "flash/legacy.h"

#include <cstdio>
#include <cstring>

#include "drive/discovery.h"
#include "drive/legacy.h"
#include "drive/passthrough.h"
#include "drive/progress.h"
#include "flash/microcontroller.h"
#include "package/package.h"
#include "platform/platform.h"

namespace ternavox {

namespace {

static_assert(kLegacyBlockSize <= kBufferSize, "a block goes out of gWBuf in one command");

// An INQUIRY goes ahead of the unlock; only its success counts, its answer is not looked at.
constexpr int kLegacyInquiryLength = 100;

// Little-endian 16-bit field as the image trailer stores it.
unsigned GetLE16(const unsigned char* p) {
  // Low byte first: the bytes 0x34 0x12 give 0x1234.
  return p[0] | (unsigned{p[1]} << 8);
}

}  // namespace

void TN_PayloadSums(const unsigned char* data, unsigned size, unsigned* plainSum,
                    unsigned* rotatingSum) {
  unsigned plain = 0;
  unsigned rotating = 0;
  for (unsigned i = 0; i < size; ++i) {
    // The plain sum is each byte added, kept to 16 bits: "abc" gives 0x61+0x62+0x63 = 0x0126.
    plain = (plain + data[i]) & 0xFFFF;
    // Rotates the sum right by one bit within 16 bits before each add. For "abc", 0x61 turns into
    // 0x8030, adding 0x62 gives 0x8092, which turns into 0x4049, and adding 0x63 gives 0x40AC.
    rotating = ((rotating >> 1) | ((rotating & 1) << 15));
    rotating = (rotating + data[i]) & 0xFFFF;
  }
  *plainSum = plain;
  *rotatingSum = rotating;
}

bool CheckLegacyImage(const unsigned char* image, long size, char* reason, std::size_t reasonSize) {
  // An image shorter than head and trailer, without a whole number of blocks, or with more
  // blocks than one byte can count would be sent wrongly, in part or not at all.
  if (image == nullptr) {
    snprintf(reason, reasonSize, "is missing");
    return false;
  }
  const long overhead = kLegacyHeadSize + kLegacyTrailerSize;
  // Head and trailer together take 40 bytes, so a 39-byte image is refused here.
  if (size < overhead) {
    snprintf(reason, reasonSize,
             "is %ld bytes long, shorter than its %u-byte head and %u-byte trailer", size,
             kLegacyHeadSize, kLegacyTrailerSize);
    return false;
  }
  const long payloadSize = size - overhead;
  const long blocks = payloadSize / kLegacyBlockSize;
  // An empty payload is refused, and so is a tail past the last whole block. For example, 32868
  // bytes is two blocks plus 100 bytes, and those 100 bytes would never be sent.
  if (payloadSize == 0 || payloadSize % kLegacyBlockSize != 0) {
    snprintf(reason, reasonSize, "has a payload of %ld bytes, not a whole number of %u-byte blocks",
             payloadSize, kLegacyBlockSize);
    return false;
  }
  // The block count goes to the drive in one byte, so at most 255 blocks are allowed.
  if (blocks > static_cast<long>(kLegacyMaxBlocks)) {
    snprintf(reason, reasonSize, "has %ld payload blocks, more than the %u a block count can tell",
             blocks, kLegacyMaxBlocks);
    return false;
  }
  // The trailer's last four bytes hold the plain sum and then the rotating sum.
  const unsigned expectedPlain = GetLE16(image + size - 4);
  const unsigned expectedRotating = GetLE16(image + size - 2);
  unsigned plain = 0;
  unsigned rotating = 0;
  TN_PayloadSums(image + kLegacyHeadSize, static_cast<unsigned>(payloadSize), &plain, &rotating);
  if (plain != expectedPlain || rotating != expectedRotating) {
    snprintf(reason, reasonSize,
             "has sums that do not match its payload (the trailer holds %04X %04X, the payload "
             "gives %04X %04X)",
             expectedPlain, expectedRotating, plain, rotating);
    return false;
  }
  return true;
}

bool CheckLegacyImages(const PackageSection& p, char* reason, std::size_t reasonSize, int* image) {
  for (int n = 0; n < ImageCount(p) && n < kMaxImages; ++n) {
    const unsigned char* bytes = p.BinBuf + ImageStart(p, n);
    const long size = ImageSize(p, n);
    // Plain-format and microcontroller images do not go through TN_KWFlash, so they are not
    // checked here.
    if (ImageFormatLetter(p, n) == kPlainFormatLetter || IsRenesasImage(bytes, size)) continue;
    char what[128];
    if (CheckLegacyImage(bytes, size, what, sizeof what)) continue;
    // The image is numbered from one in the message, but *image gets the zero-based index.
    snprintf(reason, reasonSize, "image %d of the package (legacy format) %s", n + 1, what);
    if (image != nullptr) *image = n;
    return false;
  }
  return true;
}

int TN_KWFlash(unsigned char* image, unsigned size) {
  // Cleared first, so that a failure after the check leaves it empty and points to the drive's
  // answer.
  sLegacyRefusal[0] = '\0';
  char reason[128];
  if (!CheckLegacyImage(image, size, reason, sizeof reason)) {
    snprintf(sLegacyRefusal, sizeof sLegacyRefusal, "the legacy image %s; nothing of it was sent",
             reason);
    return 0;
  }
  // The image passed its check: whole blocks, and the trailer holds the payload's sums.
  const unsigned char* payload = image + kLegacyHeadSize;
  // Computed only after the check, so the division is exact and the result is 1 to 255.
  const unsigned blocks = (size - kLegacyHeadSize - kLegacyTrailerSize) / kLegacyBlockSize;
  const unsigned plain = GetLE16(image + size - 4);
  const unsigned rotating = GetLE16(image + size - 2);

  printf("\n");
  if (!Inquiry(0, 0, 0, kLegacyInquiryLength, 0)) return 0;
  if (!TN_EnableSvcCmdGrp1()) return 0;
  const unsigned long long startUs = platform::Current().NowMicroseconds();
  for (unsigned i = 0; i < blocks; ++i) {
    char what[64];
    snprintf(what, sizeof what, "Writing block %u of %u", i + 1, blocks);
    // Progress is counted in bytes sent: for block 2 of 3 it shows 16384 of 49152.
    ShowTransferProgress(what, static_cast<long>(i * kLegacyBlockSize),
                         static_cast<long>(blocks * kLegacyBlockSize), startUs);
    std::memcpy(gWBuf, payload + i * kLegacyBlockSize, kLegacyBlockSize);
    // Any failed block ends the flash at once; no block is sent again.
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
