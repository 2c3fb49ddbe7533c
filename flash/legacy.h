// Legacy-protocol flash: images in the legacy format, tested against their two sums and sent in
// blocks through the drive's service command group.
//
// A legacy image is a 36-byte head (not interpreted), the payload, and a 4-byte trailer holding
// the plain and the rotating 16-bit sums of the payload, each least-significant byte first. The
// payload goes out in 16 KiB blocks, each carrying both sums (most-significant byte first), its
// index and the block count. The commands are in drive/legacy.h.
#pragma once

#include <cstddef>

#include "flash/state.h"

namespace ternavox {

constexpr unsigned kLegacyHeadSize = 36;    // bytes ahead of the payload
constexpr unsigned kLegacyTrailerSize = 4;  // plain sum, rotating sum
constexpr unsigned kLegacyBlockSize = 16384;
constexpr unsigned kLegacyMaxBlocks = 255;  // the block count travels in one byte

// Sends the legacy image of size bytes at image; 1 when all blocks were sent, 0 on a checksum
// mismatch, an image the format cannot describe (shorter than head and trailer, a payload that is
// not a whole number of blocks or is none, more than 255 blocks) or a failed command. Nothing is
// sent unless the image passes CheckLegacyImage; when it does not, sLegacyRefusal says why.
int TN_KWFlash(unsigned char* image, unsigned size);

// True when the legacy image of size bytes at image can go out as it is: a whole number of 1 to
// 255 payload blocks, and the trailer's sums those of the payload. Otherwise writes what is wrong
// as the rest of a sentence about the image ("has sums that do not match its payload (...)") and
// returns false.
bool CheckLegacyImage(const unsigned char* image, long size, char* reason, std::size_t reasonSize);

struct PackageSection;

// Checks every legacy image of the package p as TN_KWFlash will, so that a broken one is found
// before any drive is flashed: an image whose format letter is not "B", unless it is a
// microcontroller image, which the microcontroller flash takes whatever its letter. The images
// must be plain (a sealed package's only once unsealed), and p must have passed
// CheckPackageSection. True when every one is intact; otherwise writes a one-line reason naming
// the image, sets *image (when not null) to its index and returns false.
bool CheckLegacyImages(const PackageSection& p, char* reason, std::size_t reasonSize,
                       int* image = nullptr);

// Why the last TN_KWFlash refused its image before sending anything, as one sentence that says
// so; empty when it did not refuse it (a failure then lies in the drive's answer).
inline constexpr auto& sLegacyRefusal = gFlashState.refusals.sLegacyRefusal;

// The plain sum and the rotating (BSD) sum over size bytes of data, each 16 bits.
void TN_PayloadSums(const unsigned char* data, unsigned size, unsigned* plainSum,
                    unsigned* rotatingSum);

}  // namespace ternavox
