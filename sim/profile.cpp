// Profile receipt of the emulated drive, written from the drive's side.
#include "sim/profile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "sim/bytes.h"
#include "sim/cipher.h"

namespace ternavox::sim {
Sense ReceiveProfile(Drive& d, const Command& cmd) {
  // The 24-bit big-endian length in bytes 6 to 8. A zero length returns GOOD before any flag or
  // protection check.
  const uint32_t length = GetBe24(&cmd.cdb[6]);
  if (length == 0) return kGood;
  if (cmd.direction != Direction::Out || cmd.data == nullptr || cmd.length < length) {
    return kInvalidField;
  }
  VendorState& v = d.vendor;
  std::vector<uint8_t> block(cmd.data, cmd.data + length);
  if (v.announcedFlags) {
    const uint8_t flags = *v.announcedFlags;
    // Only exactly kEmptyProfileSize zero bytes count as the empty profile; any other block counts
    // as a chip's profile.
    const bool empty = length == kEmptyProfileSize &&
                       std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
    if (flags & kFlagNoProfile) {
      return d.Violate(ViolationKind::ProfileAgainstFlags, cmd,
                       "a profile although the drive asked for none");
    }
    if ((flags & kFlagEmptyProfile) && !empty) {
      return d.Violate(ViolationKind::ProfileAgainstFlags, cmd,
                       "a chip's profile where the drive asked for the empty one");
    }
    if (!(flags & kFlagEmptyProfile) && empty) {
      return d.Violate(ViolationKind::ProfileAgainstFlags, cmd,
                       "the empty profile where the drive asked for its chip's");
    }
  }
  // The protection check uses updateFlags rather than the announced flags. The MAC covers the
  // whole block before the last kMacSize bytes, and it is cut off before deciphering, so
  // vendor.profiles holds the plain body only.
  if (v.demandsProtection && (v.updateFlags & kFlagEmptyProfile) == 0) {
    if (length < kCipherBlock + kMacSize || length % kCipherBlock != 0) return kProfileRefused;
    const std::size_t body = length - kMacSize;
    uint8_t mac[kMacSize];
    if (!Cmac(v.transferKey, block.data(), body, mac)) return kInvalidField;
    if (std::memcmp(mac, block.data() + body, kMacSize) != 0) return kProfileRefused;
    block.resize(body);
    if (!CbcInPlace(v.transferKey, v.transferIv, block.data(), block.size(), false))
      return kInvalidField;
  }
  v.profiles.push_back(std::move(block));
  return kGood;
}

}  // namespace ternavox::sim
