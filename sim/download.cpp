#include "sim/download.h"

#include <algorithm>
#include <cstring>

#include "sim/cipher.h"

namespace ternavox::sim {
namespace {

constexpr std::size_t kBank = 65536;
constexpr std::size_t kMaxProtectedChoice = 8;

}  // namespace

int ProtectedBank(const VendorState& v) {
  const std::array<uint8_t, 4> id = v.blockFlashId.value_or(v.flashId);
  const int sum = id[0] + id[1];
  const int choices = std::min<int>(v.bankCount, kMaxProtectedChoice);
  return choices > 0 ? sum % choices : 0;
}

Sense ProgramCommit(Drive& d, const ControlWrite& w) {
  VendorState& v = d.vendor;
  std::vector<uint8_t> data = v.downloadBuffer;
  const bool wholeImage = data.size() > kBank;  // a bank never passes 64 KiB
  Commit c;
  c.control = w.control;
  c.byte10 = w.byte10;
  c.flashOffset = wholeImage ? 0 : static_cast<uint32_t>(w.byte10 * kBank);
  c.size = static_cast<uint32_t>(data.size());

  if (v.demandsProtection) {
    const std::size_t bank = static_cast<std::size_t>(ProtectedBank(v));
    std::size_t first = data.size();
    if (wholeImage) first = std::min(bank * kBank, data.size());
    if (!wholeImage && w.byte10 == bank) first = 0;
    const std::size_t size =
        (std::min(first + kBank, data.size()) - first) / kCipherBlock * kCipherBlock;
    if (size > 0) {
      if (!w.data.empty()) {
        uint8_t mac[kMacSize];
        if (!Cmac(v.transferKey, data.data() + first, size, mac)) return kInternalFailure;
        if (w.data.size() != kMacSize || std::memcmp(mac, w.data.data(), kMacSize) != 0) {
          return kMacRefused;
        }
        c.withMac = true;
      }
      if (!CbcInPlace(v.transferKey, v.transferIv, data.data() + first, size, false))
        return kInternalFailure;
      c.deciphered = true;
    }
  }

  const std::size_t end = std::size_t{c.flashOffset} + data.size();
  if (v.flash.size() < end) v.flash.resize(end, kErasedFlash);
  std::copy(data.begin(), data.end(), v.flash.begin() + c.flashOffset);
  if (v.corruptFlashAt && *v.corruptFlashAt >= c.flashOffset && *v.corruptFlashAt < end) {
    v.flash[*v.corruptFlashAt] ^= 0xFF;
  }
  v.downloadBuffer.clear();
  v.commits.push_back(c);
  if (v.onCommit) v.onCommit();
  return kGood;
}

}  // namespace ternavox::sim
