/*
 * Deciphers AES-128 blocks through the shared engine rkey. SetCipherKey sets Nr and keys rkey to
 * decipher, and BlockDecrypt or DecryptBlocks then run whole blocks. Any libcrypto refusal sets
 * bAESFault and zeroes the output.
 */
#include "crypto/aes.h"

#include <cstring>

namespace ternavox {

void AES() {
  if (!PrepareBlockEngine(rkey)) bAESFault = 1;
}

void SetCipherKey(const unsigned char* key) {
  Nr = kAes128Rounds;
  CreateDecryptionKeys(key);
}

void CreateDecryptionKeys(const unsigned char* key) {
  if (!KeyBlockEngine(rkey, key, 0)) bAESFault = 1;
}

void BlockDecrypt(unsigned char* out, const unsigned char* in, int outOffset, int inOffset) {
  unsigned char block[kAesBlockSize];
  std::memcpy(block, in + inOffset, sizeof block);
  if (!RunBlockEngine(rkey, block, block, sizeof block)) {
    bAESFault = 1;
    std::memset(block, 0, sizeof block);
  }
  std::memcpy(out + outOffset, block, sizeof block);
}

void DecryptBlocks(unsigned char* data, long length) {
  // A zero or negative length changes nothing and leaves bAESFault as it is.
  if (length <= 0) return;
  const std::size_t bytes = static_cast<std::size_t>(length);
  if (!RunBlockEngine(rkey, data, data, bytes)) {
    bAESFault = 1;
    std::memset(data, 0, bytes);
  }
}

}  // namespace ternavox
