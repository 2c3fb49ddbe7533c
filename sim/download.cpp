#include "sim/download.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>

namespace ternavox::sim {
namespace {

constexpr std::size_t kBank = 65536;
constexpr std::size_t kCipherBlock = 16;
constexpr std::size_t kMacSize = 16;
constexpr std::size_t kMaxProtectedChoice = 8;
constexpr uint8_t kErasedFlash = 0xFF;
constexpr Sense kInternalFailure{0x04, 0x44, 0x00};

// AES-128-CBC decipherment of size bytes (whole blocks) in place, from iv.
bool DecipherCbc(const VendorState& v, uint8_t* data, std::size_t size) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  int final = 0;
  const bool ok = ctx != nullptr &&
                  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, v.transferKey.data(),
                                     v.transferIv.data()) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_DecryptUpdate(ctx, data, &out, data, static_cast<int>(size)) == 1 &&
                  EVP_DecryptFinal_ex(ctx, data + out, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// AES-CMAC under the transfer key.
bool Cmac(const VendorState& v, const uint8_t* data, std::size_t size, uint8_t* mac) {
  EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX* ctx = algorithm != nullptr ? EVP_MAC_CTX_new(algorithm) : nullptr;
  char cipher[] = "AES-128-CBC";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                               OSSL_PARAM_END};
  std::size_t written = 0;
  const bool ok = ctx != nullptr &&
                  EVP_MAC_init(ctx, v.transferKey.data(), v.transferKey.size(), params) == 1 &&
                  EVP_MAC_update(ctx, data, size) == 1 &&
                  EVP_MAC_final(ctx, mac, &written, kMacSize) == 1 && written == kMacSize;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(algorithm);
  return ok;
}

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
        if (!Cmac(v, data.data() + first, size, mac)) return kInternalFailure;
        if (w.data.size() != kMacSize || std::memcmp(mac, w.data.data(), kMacSize) != 0) {
          return kMacRefused;
        }
        c.withMac = true;
      }
      if (!DecipherCbc(v, data.data() + first, size)) return kInternalFailure;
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
