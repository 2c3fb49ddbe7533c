#include "crypto/unseal.h"

#include <cstdio>
#include <cstring>

#include "crypto/aes.h"
#include "package/package.h"
#include "package/params.h"

namespace ternavox {

unsigned char _AESKey[kAesKeySize];

void BuildUnsealKey() {
  const unsigned start = _AESBuf[kAesKeyIndexOffset];
  for (unsigned i = 0; i < kAesKeySize; ++i) {
    _AESKey[i] = _AESBuf[(start + i * kAesKeyStride) % kAesBufSize];
  }
}

void FileDecrypt(unsigned char* data, const unsigned char* key, int size) {
  AES();
  SetCipherKey(key);
  const long sealed = SealedLength(size);
  for (long offset = 0; offset < sealed; offset += kAesBlockSize) {
    BlockDecrypt(data, data, static_cast<int>(offset), static_cast<int>(offset));
  }
}

int UnsealImages() {
  if (!bEncrypt) return 1;
  BuildUnsealKey();
  for (int k = 0; k < lHowManyBin; ++k) {
    lBinSize = ImageSize(k);
    lBinStartAddr = ImageStart(k);
    pBin = BinBuf + lBinStartAddr;
    FileDecrypt(pBin, _AESKey, static_cast<int>(lBinSize));
  }
  if (bAESFault) {
    fprintf(stderr, "Cannot unseal the package images: libcrypto refused AES-128\n");
    return 0;
  }
  return 1;
}

void ResetUnsealState() {
  std::memset(_AESKey, 0, sizeof _AESKey);
}

}  // namespace ternavox
