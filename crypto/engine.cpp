#include "crypto/engine.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace ternavox {
namespace {

constexpr const char* kBlockCipherName = "AES-128-ECB";
constexpr const char* kChainCipherName = "AES-128-CBC";
// The chain engine enciphers into a scratch area of this size, piece by piece.
constexpr std::size_t kChainPiece = 4096;

// A new cipher context for the named cipher, or null.
EVP_CIPHER_CTX* NewCipherContext(const char* name) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  // The context keeps its own reference to the cipher.
  const bool ok = ctx != nullptr && cipher != nullptr &&
                  EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, 1, nullptr) == 1;
  EVP_CIPHER_free(cipher);
  if (ok) return ctx;
  EVP_CIPHER_CTX_free(ctx);
  return nullptr;
}

}  // namespace

int PrepareBlockEngine(BlockEngine& engine) {
  if (engine.ctx == nullptr) engine.ctx = NewCipherContext(kBlockCipherName);
  return engine.ctx != nullptr ? 1 : 0;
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

int RunChainEngine(ChainEngine& engine, const unsigned char* key, unsigned char* chain,
                   const unsigned char* in, std::size_t length) {
  if (length % kAesBlockSize != 0) return 0;
  if (length == 0) return 1;
  if (engine.ctx == nullptr) engine.ctx = NewCipherContext(kChainCipherName);
  // Keyed afresh from chain on every call, so the running value lives in chain alone.
  if (engine.ctx == nullptr ||
      EVP_CipherInit_ex2(engine.ctx, nullptr, key, chain, 1, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(engine.ctx, 0) != 1) {
    return 0;
  }
  unsigned char scratch[kChainPiece];
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = length - done < kChainPiece ? length - done : kChainPiece;
    int produced = 0;
    if (EVP_CipherUpdate(engine.ctx, scratch, &produced, in + done, static_cast<int>(piece)) != 1 ||
        produced != static_cast<int>(piece)) {
      return 0;
    }
    done += piece;
    if (done == length) std::memcpy(chain, scratch + piece - kAesBlockSize, kAesBlockSize);
  }
  return 1;
}

void ReleaseChainEngine(ChainEngine& engine) {
  EVP_CIPHER_CTX_free(engine.ctx);
  engine.ctx = nullptr;
}

}  // namespace ternavox
