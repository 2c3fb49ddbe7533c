// rijndael: the transfer cipher (AES-128 in ECB, CBC or CFB with a chain that persists across
// calls until MakeKey restarts it) and the MAC engine (single-block AES-128, one-shot AES-CMAC and
// an incremental AES-CMAC over whole blocks), both on libcrypto.
#pragma once

#include "crypto/engine.h"
#include "crypto/state.h"

namespace ternavox {

// Mode codes of Encrypt and Decrypt; any other code acts as ECB.
constexpr int kModeECB = 0;
constexpr int kModeCBC = 1;
constexpr int kModeCFB = 2;

// Transfer cipher context.
inline constexpr auto& m_keylength = gCryptoState.cipher.m_keylength;
inline constexpr auto& m_blockSize = gCryptoState.cipher.m_blockSize;
inline constexpr auto& m_iROUNDS = gCryptoState.cipher.m_iROUNDS;
inline constexpr auto& m_Ke = gCryptoState.cipher.m_Ke;
inline constexpr auto& m_Kd = gCryptoState.cipher.m_Kd;
// The IV after MakeKey, then the last ciphertext block of the stream; the first m_blockSize
// bytes are used.
inline constexpr auto& m_chain = gCryptoState.cipher.m_chain;

// MAC engine state.
inline constexpr auto& CMC_K1 = gCryptoState.cipher.CMC_K1;
inline constexpr auto& CMC_K2 = gCryptoState.cipher.CMC_K2;
inline constexpr auto& CMC_X = gCryptoState.cipher.CMC_X;
inline constexpr auto& CMC_Y = gCryptoState.cipher.CMC_Y;
inline constexpr auto& CMC_Cipher = gCryptoState.cipher.CMC_Cipher;
inline constexpr auto& CMC_Chain = gCryptoState.cipher.CMC_Chain;
constexpr unsigned char const_Rb[kAesBlockSize] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 0x87};

// Set when libcrypto refused a key or a block, or MakeKey was given lengths other than 16 and
// 16; stays set until ResetCryptoState. Output of a refused block or MAC is zeros.
inline constexpr auto& bRijndaelFault = gCryptoState.cipher.bRijndaelFault;

// Keys the transfer cipher (key and block length 16 only) and sets the chain to the IV: a fresh
// stream starts.
void MakeKey(const unsigned char* key, const unsigned char* iv, int keyLength, int blockSize);
// One block with the current key, no chaining.
void EncryptBlock(const unsigned char* in, unsigned char* out);
void DecryptBlock(const unsigned char* in, unsigned char* out);
// length / 16 whole blocks from in to out in the given mode, continuing the chain; the bytes of a
// trailing partial block are neither read nor written.
void Encrypt(const unsigned char* in, unsigned char* out, int length, int mode);
void Decrypt(const unsigned char* in, unsigned char* out, int length, int mode);
// a = a XOR b over m_blockSize bytes.
void Xor(unsigned char* a, const unsigned char* b);

// AES-128 encryption of one block under key; nothing persists between calls.
void AES_128(const unsigned char* key, const unsigned char* in, unsigned char* out);
// The two CMAC subkeys of key.
void generate_subkey(const unsigned char* key, unsigned char* K1, unsigned char* K2);
// AES-CMAC of length bytes (0 allowed); mac may lie directly behind the message.
void AES_CMAC(const unsigned char* key, const unsigned char* message, int length,
              unsigned char* mac);
// AES-CMAC of a message that arrives in chunks: first opens a message, last delivers the MAC to
// mac (untouched otherwise). Only the chunk's whole blocks take part and the final block is
// always taken as complete, so chunks are whole blocks and the message at least one block.
void AES_CMAC2(const unsigned char* key, const unsigned char* chunk, int length, unsigned char* mac,
               int first, int last);
// Re-keys the transfer cipher with key and iv (a fresh stream), then AES_CMAC of the message.
void AES_CMAC_Data(const unsigned char* message, int length, unsigned char* mac,
                   const unsigned char* iv, const unsigned char* key);

}  // namespace ternavox
