// The drive's own AES-128: CBC without padding and AES-CMAC, on OpenSSL, under the transfer key and
// IV that the drive hands out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ternavox::sim {

using CipherKey = std::array<uint8_t, 16>;
inline constexpr std::size_t kCipherBlock = 16;
inline constexpr std::size_t kMacSize = 16;

// AES-128-CBC over size bytes (whole blocks) in place, a chain of its own from iv; false when
// OpenSSL refused.
bool CbcInPlace(const CipherKey& key, const CipherKey& iv, uint8_t* data, std::size_t size,
                bool encipher);
// AES-CMAC of size bytes under key into mac (16 bytes); false when OpenSSL refused.
bool Cmac(const CipherKey& key, const uint8_t* data, std::size_t size, uint8_t* mac);

}  // namespace ternavox::sim
