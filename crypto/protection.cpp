/*
 * Holds the shared CryptoState. ResetCryptoState frees every engine's libcrypto context before
 * overwriting the state, because the assignment alone would drop those contexts without freeing
 * them.
 */
#include "crypto/protection.h"

#include "crypto/aes.h"
#include "crypto/rijndael.h"
#include "crypto/state.h"

namespace ternavox {

CryptoState gCryptoState;

void ResetCryptoState() {
  ReleaseBlockEngine(gCryptoState.unseal.rkey);
  ReleaseBlockEngine(gCryptoState.cipher.m_Ke);
  ReleaseBlockEngine(gCryptoState.cipher.m_Kd);
  ReleaseBlockEngine(gCryptoState.cipher.CMC_Cipher);
  ReleaseChainEngine(gCryptoState.cipher.CMC_Chain);
  gCryptoState = CryptoState{};
}

}  // namespace ternavox
