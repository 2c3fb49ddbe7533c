// Images in the legacy and the microcontroller forms, built the way the drive maker ships them, for
// tests. Sizes and layout are written out here rather than taken from the program, so that a wrong
// constant in the program shows up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ternavox::testing {

// A legacy image around payload: a head of head bytes that the sums do not cover, the payload,
// then its plain and rotating sums, least-significant byte first.
std::vector<uint8_t> LegacyImage(const std::vector<uint8_t>& payload, uint8_t head = 0xA5);

constexpr std::size_t kMicroBootFormSize = 32772;
constexpr std::size_t kMicroMainFormSize = 1769480;
constexpr std::size_t kMicroCombinedFormSize = 1802252;
constexpr std::size_t kMicroBootCodeSize = 32768;
constexpr std::size_t kMicroMainCodeSize = 1769472;

inline constexpr std::array<uint8_t, 4> kMicroBootParams{0xB0, 0xB1, 0xB2, 0xB3};
inline constexpr std::array<uint8_t, 4> kMicroMainParams{0x10, 0x20, 0x30, 0x40};
constexpr uint16_t kMicroPreCheck = 0x5AA5;

// Boot form: boot code whose last two bytes are the drive's sum over the rest, then P0..P3.
std::vector<uint8_t> MicroBootForm(uint32_t seed = 7);
// Main form: main code with the tag "G32" + tagLast and the pre-check value, then its checksum,
// P0..P3 and the INQUIRY bytes "FM" that the drive shows in flash mode.
std::vector<uint8_t> MicroMainForm(char tagLast = '5', uint32_t seed = 9);
// Boot form followed by main form.
std::vector<uint8_t> MicroCombinedForm();

}  // namespace ternavox::testing
