#include "crypto/engine.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <cstring>

namespace ternavox {
namespace {

constexpr const char* kBlockCipherName = "AES-128-ECB";
constexpr const char* kMacName = "CMAC";
constexpr char kMacCipherName[] = "AES-128-CBC";

}  // namespace

int PrepareBlockEngine(BlockEngine& engine) {
  if (engine.ctx != nullptr) return 1;
  engine.ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, kBlockCipherName, nullptr);
  // The context keeps its own reference to the cipher.
  const bool ok = engine.ctx != nullptr && cipher != nullptr &&
                  EVP_CipherInit_ex2(engine.ctx, cipher, nullptr, nullptr, 1, nullptr) == 1;
  EVP_CIPHER_free(cipher);
  if (!ok) ReleaseBlockEngine(engine);
  return ok ? 1 : 0;
}

int KeyBlockEngine(BlockEngine& engine, const unsigned char* key, int encrypt) {
  if (!PrepareBlockEngine(engine)) return 0;
  // Padding is a property of the keyed context; set it again after every keying.
  return EVP_CipherInit_ex2(engine.ctx, nullptr, key, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                 EVP_CIPHER_CTX_set_padding(engine.ctx, 0) == 1
             ? 1
             : 0;
}

int RunBlockEngine(BlockEngine& engine, const unsigned char* in, unsigned char* out,
                   std::size_t length) {
  if (engine.ctx == nullptr || length % kAesBlockSize != 0 || length > INT_MAX) return 0;
  if (length == 0) return 1;
  int produced = 0;
  return EVP_CipherUpdate(engine.ctx, out, &produced, in, static_cast<int>(length)) == 1 &&
                 produced == static_cast<int>(length)
             ? 1
             : 0;
}

void ReleaseBlockEngine(BlockEngine& engine) {
  EVP_CIPHER_CTX_free(engine.ctx);
  engine.ctx = nullptr;
}

int RunMacEngine(MacEngine& engine, const unsigned char* key, const unsigned char* message,
                 std::size_t length, unsigned char* mac) {
  if (engine.ctx == nullptr) {
    EVP_MAC* cmac = EVP_MAC_fetch(nullptr, kMacName, nullptr);
    engine.ctx = cmac != nullptr ? EVP_MAC_CTX_new(cmac) : nullptr;
    EVP_MAC_free(cmac);  // the context keeps its own reference
    char cipherName[sizeof kMacCipherName];
    std::memcpy(cipherName, kMacCipherName, sizeof cipherName);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
        OSSL_PARAM_construct_end()};
    if (engine.ctx == nullptr || EVP_MAC_CTX_set_params(engine.ctx, params) != 1) {
      ReleaseMacEngine(engine);
      return 0;
    }
  }
  unsigned char result[kAesBlockSize];
  std::size_t produced = 0;
  if (EVP_MAC_init(engine.ctx, key, kAesKeySize, nullptr) != 1 ||
      EVP_MAC_update(engine.ctx, message, length) != 1 ||
      EVP_MAC_final(engine.ctx, result, &produced, sizeof result) != 1 ||
      produced != sizeof result) {
    return 0;
  }
  std::memcpy(mac, result, sizeof result);
  return 1;
}

void ReleaseMacEngine(MacEngine& engine) {
  EVP_MAC_CTX_free(engine.ctx);
  engine.ctx = nullptr;
}

}  // namespace ternavox
