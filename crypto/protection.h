// Transfer protection: the key, IV and MAC of protected transfers. The drive hands out key and IV
// at run time (GetInitVecAndSecKey); they are never stored in the program's file. Which commits
// carry the MAC depends on the drive's model and is decided above this folder (NotSendCmac).
#pragma once

#include "crypto/engine.h"
#include "crypto/state.h"

namespace ternavox {

// The transfer IV and key as the drive gave them, and the MAC as last computed (TransferKeys).
inline constexpr auto& pInitVec = gCryptoState.keys.pInitVec;
inline constexpr auto& pSecKey = gCryptoState.keys.pSecKey;
inline constexpr auto& pMAC = gCryptoState.keys.pMAC;

}  // namespace ternavox
