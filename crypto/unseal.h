// Unsealing of the packaged images at start-up: the key is gathered from the key-material slot
// _AESBuf and every packaged image is deciphered in place (AES-128, ECB) over its sealed area.
#pragma once

#include "crypto/engine.h"
#include "crypto/state.h"
#include "package/package.h"

namespace ternavox {

// Where the key lies in _AESBuf: the index byte gives the start s, and key byte i is
// _AESBuf[(s + kAesKeyStride * i) mod 256]. The packing tool uses the same values.
constexpr int kAesKeyIndexOffset = 0x5C;
constexpr int kAesKeyStride = 11;

// The unsealing key, zero until a sealed package is unsealed.
inline constexpr auto& _AESKey = gCryptoState.unseal._AESKey;

// Gathers _AESKey from _AESBuf.
void BuildUnsealKey();
// Gathers the unsealing key from the 256 bytes of key material at aesBuf into key (16 bytes).
void GatherUnsealKey(const unsigned char* aesBuf, unsigned char* key);
// Deciphers one image in place over its sealed area: (size + 16) rounded down to whole blocks
// from data.
void FileDecrypt(unsigned char* data, const unsigned char* key, int size);
// When the package is sealed (bEncrypt), builds the key and deciphers the lHowManyBin images in
// order, leaving lBinSize, lBinStartAddr and pBin at the last one; otherwise does nothing.
// Expects a package that passed CheckPackage. Returns 1, or 0 after a one-line reason on stderr
// when libcrypto refused the cipher (the images are then unusable).
int UnsealImages();

// The packing tool's side, over a whole package section (the program never seals):
// SealSection enciphers the sealed area of every counted image under the key gathered from the
// section's key material, last image first, so that the program's unsealing in image order (which
// deciphers a block shared by two sealed areas twice) gives back the plain bytes; UnsealSection
// is that unsealing. Both expect a section that passed CheckPackageSection and return 1, or 0
// when libcrypto refused the cipher.
int SealSection(PackageSection& p);
int UnsealSection(PackageSection& p);

}  // namespace ternavox
