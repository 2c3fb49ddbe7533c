// Unsealing of the packaged images at start-up: the key is gathered from the key-material slot
// _AESBuf and every packaged image is deciphered in place (AES-128, ECB) over its sealed area.
#pragma once

#include "crypto/engine.h"

namespace ternavox {

// Where the key lies in _AESBuf: the index byte gives the start s, and key byte i is
// _AESBuf[(s + kAesKeyStride * i) mod 256]. The packing tool uses the same values.
constexpr int kAesKeyIndexOffset = 0x5C;
constexpr int kAesKeyStride = 11;

// The unsealing key, zero until a sealed package is unsealed.
extern unsigned char _AESKey[kAesKeySize];

// Gathers _AESKey from _AESBuf.
void BuildUnsealKey();
// Deciphers one image in place over its sealed area: (size + 16) rounded down to whole blocks
// from data.
void FileDecrypt(unsigned char* data, const unsigned char* key, int size);
// When the package is sealed (bEncrypt), builds the key and deciphers the lHowManyBin images in
// order, leaving lBinSize, lBinStartAddr and pBin at the last one; otherwise does nothing.
// Expects a package that passed CheckPackage. Returns 1, or 0 after a one-line reason on stderr
// when libcrypto refused the cipher (the images are then unusable).
int UnsealImages();

void ResetUnsealState();

}  // namespace ternavox
