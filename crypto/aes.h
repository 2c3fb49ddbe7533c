// aes: the unsealing decryptor. AES-128 decryption of single 16-byte blocks (ECB) on libcrypto,
// keyed afresh for every image that is unsealed.
#pragma once

#include "crypto/engine.h"
#include "crypto/state.h"

namespace ternavox {

// The decryption key schedule: a libcrypto context keyed to decipher.
inline constexpr auto& rkey = gCryptoState.unseal.rkey;
// Number of rounds; 10 once a key is set.
inline constexpr auto& Nr = gCryptoState.unseal.Nr;
// Set when libcrypto refused to prepare, key or run the decryptor; stays set until
// ResetCryptoState. Blocks deciphered after such a refusal come out as zeros.
inline constexpr auto& bAESFault = gCryptoState.unseal.bAESFault;

// Prepares the cipher implementation; run before every key setup, and harmless to repeat.
void AES();
// Expands a 16-byte key for decryption: sets Nr and builds the decryption schedule.
void SetCipherKey(const unsigned char* key);
// Builds the decryption schedule rkey from the 16-byte key.
void CreateDecryptionKeys(const unsigned char* key);
// Deciphers the 16 bytes at in + inOffset to out + outOffset. The whole block is read before
// anything is written, so out and in may be the same place.
void BlockDecrypt(unsigned char* out, const unsigned char* in, int outOffset, int inOffset);
// Deciphers the length bytes (whole blocks) at data in place in one pass: the same bytes as
// BlockDecrypt on each block in turn.
void DecryptBlocks(unsigned char* data, long length);

}  // namespace ternavox
