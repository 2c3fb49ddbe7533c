// AES-128 on OpenSSL 3 libcrypto for the cipher modules (aes, rijndael): a block engine that runs
// ECB over whole blocks in one direction, and a chain engine that runs the CBC-MAC steps of
// AES-CMAC (CBC encryption keeping only the chaining value). Each engine holds its own libcrypto
// context, made on first use and freed by its Release function. Functions return 1 on success and
// 0 when libcrypto refused the work.
#pragma once

#include <openssl/types.h>

#include <cstddef>

namespace ternavox {

constexpr int kAesBlockSize = 16;
constexpr int kAesKeySize = 16;
constexpr int kAes128Rounds = 10;

struct BlockEngine {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool operator==(const BlockEngine&) const = default;
};

struct ChainEngine {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool operator==(const ChainEngine&) const = default;
};

// Makes the engine's context for AES-128 ECB when it has none yet.
int PrepareBlockEngine(BlockEngine& engine);
// Keys the engine with a 16-byte key, to encipher (encrypt non-zero) or to decipher; no padding.
int KeyBlockEngine(BlockEngine& engine, const unsigned char* key, int encrypt);
// Runs length bytes (whole blocks) from in to out; in and out are the same place or apart.
int RunBlockEngine(BlockEngine& engine, const unsigned char* in, unsigned char* out,
                   std::size_t length);
void ReleaseBlockEngine(BlockEngine& engine);

// CBC-encrypts length bytes (whole blocks) of in under a 16-byte key, starting from the 16-byte
// chain value, and leaves the last ciphertext block in chain; the rest of the ciphertext is not
// kept. Length 0 leaves chain as it is.
int RunChainEngine(ChainEngine& engine, const unsigned char* key, unsigned char* chain,
                   const unsigned char* in, std::size_t length);
void ReleaseChainEngine(ChainEngine& engine);

}  // namespace ternavox
