#include "crypto/protection.h"

#include <cstring>

namespace ternavox {

unsigned char pInitVec[kAesBlockSize];
unsigned char pSecKey[kAesBlockSize];
unsigned char pMAC[kAesBlockSize];

void ResetProtectionState() {
  std::memset(pInitVec, 0, sizeof pInitVec);
  std::memset(pSecKey, 0, sizeof pSecKey);
  std::memset(pMAC, 0, sizeof pMAC);
}

}  // namespace ternavox
