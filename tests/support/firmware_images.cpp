/*
 * Builds test firmware images byte by byte. A legacy image gets a trailer of two 16-bit sums. The
 * microcontroller boot and main forms start as seeded pattern bytes, then get a tag, a pre-check
 * word, a checksum from sim::MicroWordSum and the parameter bytes stamped in. The combined form is
 * the boot form followed directly by the main form.
 */
#include "tests/support/firmware_images.h"

#include <algorithm>
#include <cstring>

#include "sim/microcontroller_state.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

constexpr std::size_t kLegacyHead = 36;
constexpr std::size_t kMicroTagOffset = 8;
constexpr std::size_t kMicroPreCheckOffset = 14;

void PutLE16(uint8_t* p, unsigned value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void PutBE16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

}  // namespace

std::vector<uint8_t> LegacyImage(const std::vector<uint8_t>& payload, uint8_t head) {
  // Reserved first: GCC 12 at -O3 otherwise sees the insert write past the head's 36 bytes.
  std::vector<uint8_t> image;
  image.reserve(kLegacyHead + payload.size());
  image.assign(kLegacyHead, head);
  image.insert(image.end(), payload.begin(), payload.end());
  // The trailer's sums, worked out here rather than by the program: the plain 16-bit sum, and the
  // BSD sum (rotate right by one bit, then add).
  unsigned plain = 0;
  unsigned rotating = 0;
  for (uint8_t b : payload) {
    plain = (plain + b) & 0xFFFF;
    // Worked step: with rotating = 0x0003 and b = 0x10, the right rotation gives 0x8001, and
    // adding b gives 0x8011.
    rotating = (((rotating >> 1) | ((rotating & 1) << 15)) + b) & 0xFFFF;
  }
  image.resize(image.size() + 4);
  PutLE16(&image[image.size() - 4], plain);
  PutLE16(&image[image.size() - 2], rotating);
  return image;
}

std::vector<uint8_t> MicroBootForm(uint32_t seed) {
  std::vector<uint8_t> f = PatternBytes(kMicroBootFormSize, seed);
  // The checksum goes in the last two bytes of the boot code, high byte first, and covers only the
  // bytes before it; the four parameters follow at kMicroBootCodeSize.
  PutBE16(&f[kMicroBootCodeSize - 2], sim::MicroWordSum(f.data(), kMicroBootCodeSize - 2));
  std::copy(kMicroBootParams.begin(), kMicroBootParams.end(), f.begin() + kMicroBootCodeSize);
  return f;
}

std::vector<uint8_t> MicroMainForm(char tagLast, uint32_t seed) {
  std::vector<uint8_t> f = PatternBytes(kMicroMainFormSize, seed);
  std::memcpy(&f[kMicroTagOffset], "G32", 3);
  f[kMicroTagOffset + 3] = static_cast<uint8_t>(tagLast);
  PutBE16(&f[kMicroPreCheckOffset], kMicroPreCheck);
  // The sum covers the whole main code, including the tag and pre-check placed just above, so
  // those must be written first; it is stored just past the code, before the parameters.
  PutBE16(&f[kMicroMainCodeSize], sim::MicroWordSum(f.data(), kMicroMainCodeSize));
  std::copy(kMicroMainParams.begin(), kMicroMainParams.end(), f.begin() + kMicroMainCodeSize + 2);
  f[kMicroMainCodeSize + 6] = 'F';
  f[kMicroMainCodeSize + 7] = 'M';
  return f;
}

std::vector<uint8_t> MicroCombinedForm() {
  std::vector<uint8_t> f = MicroBootForm();
  const std::vector<uint8_t> main = MicroMainForm();
  f.insert(f.end(), main.begin(), main.end());
  return f;
}

}  // namespace ternavox::testing
