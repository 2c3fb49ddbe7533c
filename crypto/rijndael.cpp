/*
 * Provides Rijndael-style block modes and AES-CMAC on the block and chain engines. MakeKey keys
 * m_Ke and m_Kd and loads the IV into m_chain, which Encrypt and Decrypt carry across calls in CBC
 * and CFB modes. Any other mode runs ECB. Any engine refusal sets bRijndaelFault and zeroes the
 * affected output.
 */
#include "crypto/rijndael.h"

#include <cstring>

namespace ternavox {

namespace {

constexpr unsigned char kMsb = 0x80;

// Trailing partial bytes are dropped: length 40 gives 2 blocks, and zero or negative gives 0.
int WholeBlocks(int length) {
  return length > 0 ? length / kAesBlockSize : 0;
}

void XorBlock(unsigned char* a, const unsigned char* b) {
  for (int i = 0; i < kAesBlockSize; ++i) a[i] ^= b[i];
}

// One block through engine; a refused block comes out as zeros.
void RunBlock(BlockEngine& engine, const unsigned char* in, unsigned char* out) {
  unsigned char block[kAesBlockSize];
  std::memcpy(block, in, sizeof block);
  if (!RunBlockEngine(engine, block, block, sizeof block)) {
    bRijndaelFault = 1;
    std::memset(block, 0, sizeof block);
  }
  std::memcpy(out, block, sizeof block);
}

// out = in shifted left by one bit, XOR const_Rb when the bit shifted out was set.
void DoubleSubkey(const unsigned char* in, unsigned char* out) {
  // For example, in[0] of 0x80 with the rest zero shifts to all zeros, and the carry then XORs in
  // const_Rb.
  const bool carry = (in[0] & kMsb) != 0;
  for (int i = 0; i < kAesBlockSize; ++i) {
    const unsigned char next = i + 1 < kAesBlockSize ? in[i + 1] : 0;
    out[i] = static_cast<unsigned char>((in[i] << 1) | (next >> 7));
  }
  if (carry) XorBlock(out, const_Rb);
}

// One CFB block: out = E(chain) XOR in, and the ciphertext (out when enciphering, in when
// deciphering) becomes the chain.
void CfbBlock(const unsigned char* in, unsigned char* out, bool encrypt) {
  unsigned char text[kAesBlockSize];
  // The input is copied before out is written, so in and out may be the same place and deciphering
  // still chains the ciphertext.
  std::memcpy(text, in, sizeof text);
  unsigned char stream[kAesBlockSize];
  EncryptBlock(m_chain, stream);
  XorBlock(stream, text);
  std::memcpy(out, stream, sizeof stream);
  std::memcpy(m_chain, encrypt ? stream : text, kAesBlockSize);
}

}  // namespace

void MakeKey(const unsigned char* key, const unsigned char* iv, int keyLength, int blockSize) {
  // Anything but 16-byte keys and blocks clears the sizes and rounds and leaves m_chain and the
  // engines unchanged.
  if (keyLength != kAesKeySize || blockSize != kAesBlockSize) {
    m_keylength = m_blockSize = m_iROUNDS = 0;
    bRijndaelFault = 1;
    return;
  }
  m_keylength = keyLength;
  m_blockSize = blockSize;
  std::memcpy(m_chain, iv, static_cast<std::size_t>(blockSize));
  m_iROUNDS = kAes128Rounds;
  if (!KeyBlockEngine(m_Ke, key, 1) || !KeyBlockEngine(m_Kd, key, 0)) bRijndaelFault = 1;
}

void EncryptBlock(const unsigned char* in, unsigned char* out) {
  RunBlock(m_Ke, in, out);
}

void DecryptBlock(const unsigned char* in, unsigned char* out) {
  RunBlock(m_Kd, in, out);
}

void Encrypt(const unsigned char* in, unsigned char* out, int length, int mode) {
  const int blocks = WholeBlocks(length);
  for (int b = 0; b < blocks; ++b) {
    const unsigned char* plain = in + b * kAesBlockSize;
    unsigned char* cipher = out + b * kAesBlockSize;
    if (mode == kModeCBC) {
      // The plain block is XORed into the chain and enciphered, and that ciphertext chains into
      // the next block and the next call.
      Xor(m_chain, plain);
      EncryptBlock(m_chain, cipher);
      std::memcpy(m_chain, cipher, kAesBlockSize);
    } else if (mode == kModeCFB) {
      CfbBlock(plain, cipher, true);
    } else {
      EncryptBlock(plain, cipher);
    }
  }
}

void Decrypt(const unsigned char* in, unsigned char* out, int length, int mode) {
  const int blocks = WholeBlocks(length);
  for (int b = 0; b < blocks; ++b) {
    unsigned char cipher[kAesBlockSize];
    std::memcpy(cipher, in + b * kAesBlockSize, kAesBlockSize);
    unsigned char* plain = out + b * kAesBlockSize;
    if (mode == kModeCBC) {
      unsigned char block[kAesBlockSize];
      DecryptBlock(cipher, block);
      XorBlock(block, m_chain);
      std::memcpy(plain, block, kAesBlockSize);
      std::memcpy(m_chain, cipher, kAesBlockSize);
    } else if (mode == kModeCFB) {
      CfbBlock(cipher, plain, false);
    } else {
      DecryptBlock(cipher, plain);
    }
  }
}

// Runs over m_blockSize bytes, which is 0 after a rejected MakeKey, so the call then changes
// nothing.
void Xor(unsigned char* a, const unsigned char* b) {
  for (int i = 0; i < m_blockSize; ++i) a[i] ^= b[i];
}

void AES_128(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  if (!KeyBlockEngine(CMC_Cipher, key, 1)) {
    bRijndaelFault = 1;
    std::memset(out, 0, kAesBlockSize);
    return;
  }
  RunBlock(CMC_Cipher, in, out);
}

void generate_subkey(const unsigned char* key, unsigned char* K1, unsigned char* K2) {
  const unsigned char zero[kAesBlockSize] = {};
  unsigned char L[kAesBlockSize];
  AES_128(key, zero, L);
  DoubleSubkey(L, K1);
  DoubleSubkey(K1, K2);
}

void AES_CMAC(const unsigned char* key, const unsigned char* message, int length,
              unsigned char* mac) {
  unsigned char k1[kAesBlockSize];
  unsigned char k2[kAesBlockSize];
  generate_subkey(key, k1, k2);
  const int bytes = length > 0 ? length : 0;
  // The last block (possibly partial, possibly empty) is taken apart: XORed with K1 when it is
  // complete, padded with 0x80 and zeros and XORed with K2 otherwise.
  const int blocks = bytes == 0 ? 1 : (bytes + kAesBlockSize - 1) / kAesBlockSize;
  // For 20 bytes, blocks is 2, lead is 16 and tail is 4: last gets bytes 16..19, 0x80 at index 4,
  // then K2. For 0 bytes, last is 0x80 followed by zeros.
  const int lead = (blocks - 1) * kAesBlockSize;
  const int tail = bytes - lead;
  unsigned char last[kAesBlockSize] = {};
  if (tail > 0) std::memcpy(last, message + lead, static_cast<std::size_t>(tail));
  if (tail == kAesBlockSize) {
    XorBlock(last, k1);
  } else {
    last[tail] = kMsb;
    XorBlock(last, k2);
  }
  unsigned char x[kAesBlockSize] = {};
  // The lead blocks run from a zero chain, and the prepared last block continues from the chain
  // they leave.
  if (!RunChainEngine(CMC_Chain, key, x, message, static_cast<std::size_t>(lead)) ||
      !RunChainEngine(CMC_Chain, key, x, last, sizeof last)) {
    bRijndaelFault = 1;
    std::memset(x, 0, sizeof x);
  }
  std::memcpy(mac, x, sizeof x);
}

void AES_CMAC2(const unsigned char* key, const unsigned char* chunk, int length, unsigned char* mac,
               int first, int last) {
  const int blocks = WholeBlocks(length);
  // This must be set on a message's first chunk; later chunks continue from the CMC_X that earlier
  // ones left.
  if (first) {
    generate_subkey(key, CMC_K1, CMC_K2);
    std::memset(CMC_X, 0, sizeof CMC_X);
  }
  // The chunk's blocks go through the cipher in one pass from CMC_X; the final block of a message
  // is taken apart, XORed with CMC_K1 first.
  const int plain = last && blocks > 0 ? blocks - 1 : blocks;
  // With last set and 48 bytes, 32 bytes run here and bytes 32..47 follow XORed with CMC_K1. Bytes
  // past whole blocks are never used, and no K2 padding occurs.
  bool ok = RunChainEngine(CMC_Chain, key, CMC_X, chunk,
                           static_cast<std::size_t>(plain) * kAesBlockSize) == 1;
  if (plain < blocks) {
    std::memcpy(CMC_Y, chunk + plain * kAesBlockSize, sizeof CMC_Y);
    XorBlock(CMC_Y, CMC_K1);
    ok = ok && RunChainEngine(CMC_Chain, key, CMC_X, CMC_Y, sizeof CMC_Y) == 1;
  }
  if (!ok) {
    bRijndaelFault = 1;
    std::memset(CMC_X, 0, sizeof CMC_X);
  }
  // Only the last chunk writes mac.
  if (last) std::memcpy(mac, CMC_X, sizeof CMC_X);
}

void AES_CMAC_Data(const unsigned char* message, int length, unsigned char* mac,
                   const unsigned char* iv, const unsigned char* key) {
  // MakeKey also loads iv and keys m_Ke and m_Kd, but the MAC uses only CMC_Cipher and CMC_Chain.
  MakeKey(key, iv, kAesKeySize, kAesBlockSize);
  AES_CMAC(key, message, length, mac);
}

}  // namespace ternavox
