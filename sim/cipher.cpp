/*
 * AES-128-CBC in place and AES-CMAC, each on OpenSSL's EVP interfaces. Every call builds its own
 * context and frees it before returning, so calls share no state and can come in any order.
 */
#include "sim/cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace ternavox::sim {
bool CbcInPlace(const CipherKey& key, const CipherKey& iv, uint8_t* data, std::size_t size,
                bool encipher) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  int final = 0;
  // With padding off, the final step fails unless size is a whole number of 16-byte blocks, so a
  // ragged size yields false. For whole blocks it writes nothing more.
  const bool ok = ctx != nullptr &&
                  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(),
                                    encipher ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, data, &out, data, static_cast<int>(size)) == 1 &&
                  EVP_CipherFinal_ex(ctx, data + out, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool Cmac(const CipherKey& key, const uint8_t* data, std::size_t size, uint8_t* mac) {
  EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX* ctx = algorithm != nullptr ? EVP_MAC_CTX_new(algorithm) : nullptr;
  char cipher[] = "AES-128-CBC";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                               OSSL_PARAM_END};
  std::size_t written = 0;
  const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, data, size) == 1 &&
                  EVP_MAC_final(ctx, mac, &written, kMacSize) == 1 && written == kMacSize;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(algorithm);
  return ok;
}

}  // namespace ternavox::sim
