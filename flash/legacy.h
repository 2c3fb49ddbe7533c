// Legacy-protocol flash: images in the legacy format, tested against their two sums and sent in
// blocks through the drive's service command group.
//
// A legacy image is a 36-byte head (not interpreted), the payload, and a 4-byte trailer holding
// the plain and the rotating 16-bit sums of the payload, each least-significant byte first. The
// payload goes out in 16 KiB blocks, each carrying both sums (most-significant byte first), its
// index and the block count. The commands are in drive/legacy.h.
#pragma once

namespace ternavox {

constexpr unsigned kLegacyHeadSize = 36;    // bytes ahead of the payload
constexpr unsigned kLegacyTrailerSize = 4;  // plain sum, rotating sum
constexpr unsigned kLegacyBlockSize = 16384;
constexpr unsigned kLegacyMaxBlocks = 255;  // the block count travels in one byte

// Sends the legacy image of size bytes at image; 1 when all blocks were sent, 0 on a checksum
// mismatch, an image the format cannot describe (shorter than head and trailer, a payload that is
// not a whole number of blocks or is none, more than 255 blocks) or a failed command. Nothing is
// sent unless the image passes its checks.
int TN_KWFlash(unsigned char* image, unsigned size);

// The plain sum and the rotating (BSD) sum over size bytes of data, each 16 bits.
void TN_PayloadSums(const unsigned char* data, unsigned size, unsigned* plainSum,
                    unsigned* rotatingSum);

}  // namespace ternavox
