/*
 * Gathers the unsealing key from 256 bytes of key material and deciphers packaged images in place
 * in ECB over each image's sealed area, both for start-up (UnsealImages, under _AESKey) and for
 * whole package sections (SealSection and UnsealSection). Faults of libcrypto surface through
 * bAESFault or a zero return.
 */
#include "crypto/unseal.h"

#include <cstdio>
#include <cstring>

#include "crypto/aes.h"
#include "package/package.h"
#include "package/params.h"

namespace ternavox {

void GatherUnsealKey(const unsigned char* aesBuf, unsigned char* key) {
  const unsigned start = aesBuf[kAesKeyIndexOffset];
  for (unsigned i = 0; i < kAesKeySize; ++i) {
    // Example: start 250 puts key byte 0 at 250 and key byte 1 at (250 + 11) mod 256 = 5.
    key[i] = aesBuf[(start + i * kAesKeyStride) % kAesBufSize];
  }
}

void BuildUnsealKey() {
  GatherUnsealKey(_AESBuf, _AESKey);
}

void FileDecrypt(unsigned char* data, const unsigned char* key, int size) {
  AES();
  SetCipherKey(key);
  // The sealed area reaches 16 bytes past the image, rounded down: size 1000 gives 1008 bytes.
  DecryptBlocks(data, SealedLength(size));
}

int UnsealImages() {
  if (!bEncrypt) return 1;
  BuildUnsealKey();
  for (int k = 0; k < lHowManyBin; ++k) {
    TakeImageRows(k);
    FileDecrypt(pBin, _AESKey, static_cast<int>(lBinSize));
  }
  if (bAESFault) {
    fprintf(stderr, "Cannot unseal the package images: libcrypto refused AES-128\n");
    return 0;
  }
  return 1;
}

int SealSection(PackageSection& p) {
  unsigned char key[kAesKeySize];
  GatherUnsealKey(p._AESBuf, key);
  BlockEngine engine;
  int ok = KeyBlockEngine(engine, key, 1);
  // Last image first, stopping at the first refusal.
  for (int k = ImageCount(p) - 1; ok && k >= 0; --k) {
    unsigned char* data = p.BinBuf + ImageStart(p, k);
    ok =
        RunBlockEngine(engine, data, data, static_cast<std::size_t>(SealedLength(ImageSize(p, k))));
  }
  ReleaseBlockEngine(engine);
  return ok;
}

int UnsealSection(PackageSection& p) {
  unsigned char key[kAesKeySize];
  GatherUnsealKey(p._AESBuf, key);
  const int faultBefore = bAESFault;
  // Cleared so that ok reflects only this section; an earlier fault is kept by the OR afterwards.
  bAESFault = 0;
  for (int k = 0; k < ImageCount(p); ++k) {
    FileDecrypt(p.BinBuf + ImageStart(p, k), key, static_cast<int>(ImageSize(p, k)));
  }
  const int ok = bAESFault ? 0 : 1;
  bAESFault = faultBefore || bAESFault;
  return ok;
}

}  // namespace ternavox
