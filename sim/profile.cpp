// Profile receipt of the emulated drive, written from the drive's side.
#include "sim/profile.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstring>
#include <vector>

namespace ternavox::sim {
namespace {

constexpr std::size_t kCipherBlock = 16;
constexpr std::size_t kMacSize = 16;
constexpr uint8_t kFlagEmptyProfile = 0x08;  // update flags: the drive asks for the empty profile

using Key = std::array<uint8_t, 16>;

uint32_t Get24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

bool Cmac(const Key& key, const uint8_t* data, std::size_t size, uint8_t* mac) {
  EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX* ctx = algorithm != nullptr ? EVP_MAC_CTX_new(algorithm) : nullptr;
  char cipher[] = "AES-128-CBC";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                               OSSL_PARAM_END};
  std::size_t produced = 0;
  const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, data, size) == 1 &&
                  EVP_MAC_final(ctx, mac, &produced, kMacSize) == 1 && produced == kMacSize;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(algorithm);
  return ok;
}

// AES-128-CBC decipherment in place from iv; size is whole blocks.
bool DecipherCbc(const Key& key, const Key& iv, std::vector<uint8_t>& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  int final = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_DecryptUpdate(ctx, data.data(), &out, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx, data.data() + out, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

Sense ReceiveProfile(Drive& d, const Command& cmd) {
  const uint32_t length = Get24(&cmd.cdb[6]);
  if (length == 0) return kGood;
  if (cmd.direction != Direction::Out || cmd.data == nullptr || cmd.length < length) {
    return kInvalidField;
  }
  VendorState& v = d.vendor;
  std::vector<uint8_t> block(cmd.data, cmd.data + length);
  if (v.demandsProtection && (v.updateFlags & kFlagEmptyProfile) == 0) {
    if (length < kCipherBlock + kMacSize || length % kCipherBlock != 0) return kProfileRefused;
    const std::size_t body = length - kMacSize;
    uint8_t mac[kMacSize];
    if (!Cmac(v.transferKey, block.data(), body, mac)) return kInvalidField;
    if (std::memcmp(mac, block.data() + body, kMacSize) != 0) return kProfileRefused;
    block.resize(body);
    if (!DecipherCbc(v.transferKey, v.transferIv, block)) return kInvalidField;
  }
  v.profiles.push_back(std::move(block));
  return kGood;
}

}  // namespace ternavox::sim
