// The crypto layer's process-wide state, as records by owner: the transfer keys the drive hands
// out, the transfer cipher's state (its key schedules, the chain that persists across calls and
// the MAC engine), and the unsealing cipher with its key. Each member's start value is its
// initialiser; ResetCryptoState frees the libcrypto contexts and puts every record back to them.
#pragma once

#include "crypto/engine.h"

namespace ternavox {

constexpr int kChainSize = 32;

// The key, IV and MAC of protected transfers.
struct TransferKeys {
  unsigned char pInitVec[kAesBlockSize] = {};  // transfer IV, as the drive gave it
  unsigned char pSecKey[kAesBlockSize] = {};   // transfer key, as the drive gave it
  unsigned char pMAC[kAesBlockSize] = {};      // AES-CMAC of the protected bank, as last computed
  bool operator==(const TransferKeys&) const = default;
};

// The transfer cipher context and the MAC engine state.
struct TransferCipher {
  int m_keylength = 0;
  int m_blockSize = 0;
  int m_iROUNDS = 0;
  BlockEngine m_Ke;  // keyed to encipher
  BlockEngine m_Kd;  // keyed to decipher
  // The IV after MakeKey, then the last ciphertext block of the stream; the first m_blockSize
  // bytes are used.
  unsigned char m_chain[kChainSize] = {};
  unsigned char CMC_K1[kAesBlockSize] = {};
  unsigned char CMC_K2[kAesBlockSize] = {};
  unsigned char CMC_X[kAesBlockSize] = {};  // running value of the incremental MAC
  unsigned char CMC_Y[kAesBlockSize] = {};  // the block fed to the cipher
  BlockEngine CMC_Cipher;                   // the context AES_128 keys afresh on every call
  ChainEngine CMC_Chain;                    // the context both MACs run their blocks through
  int bRijndaelFault = 0;
  bool operator==(const TransferCipher&) const = default;
};

// The unsealing decryptor and its key.
struct UnsealCipher {
  BlockEngine rkey;  // the decryption key schedule
  int Nr = 0;        // number of rounds; 10 once a key is set
  int bAESFault = 0;
  unsigned char _AESKey[kAesKeySize] = {};  // zero until a sealed package is unsealed
  bool operator==(const UnsealCipher&) const = default;
};

struct CryptoState {
  TransferKeys keys;
  TransferCipher cipher;
  UnsealCipher unseal;
  bool operator==(const CryptoState&) const = default;
};

extern CryptoState gCryptoState;

// Frees every libcrypto context of the folder and puts all its records back to program start.
void ResetCryptoState();

}  // namespace ternavox
