#include "flash/verify.h"

#include <cstdio>
#include <cstring>

#include "crypto/engine.h"
#include "crypto/protection.h"
#include "crypto/rijndael.h"
#include "drive/mmc.h"
#include "drive/passthrough.h"
#include "drive/progress.h"
#include "drive/vendor.h"
#include "package/package.h"
#include "package/params.h"

namespace ternavox {
namespace {

constexpr int kVerifyWaitSeconds = 30;
constexpr int kBlock = kFlashReadLength;  // 128 bytes per read
// Zone types: 0 may differ unless the boot code was updated too, 1..4 always, above never.
constexpr int kZoneBootCode = 0;
constexpr int kZoneLastExcused = 4;

// Index of the first zone entry of the extended block in gRBuf that excuses a difference at
// offset, or -1.
int ExcusingZone(unsigned long offset) {
  const int n = ExtZoneCount();  // entries past the end of the answer were never sent
  for (int k = 0; k < n; ++k) {
    const unsigned char* entry = gRBuf + kExtZoneOffset + k * kZoneEntryLength;
    const int type = entry[0];
    if (bFlashAll && type == kZoneBootCode) continue;
    if (type > kZoneLastExcused) continue;
    if (offset < GetBE24(entry + 2) || offset > GetBE24(entry + 5)) continue;
    return k;
  }
  return -1;
}

// Compares the differing block in gRBuf (block at flash offset base) byte by byte, excusing what
// the zone entries allow; false on a difference no zone excuses, or when they cannot be read.
bool DifferencesExcused(unsigned long base, const unsigned char* image) {
  std::memset(gWBuf, 0, kBlock);
  std::memcpy(gWBuf, gRBuf, kBlock);
  if (!SupportFUS()) {
    printf("\nRead buffer fail\n");
    return false;
  }
  for (int j = 0; j < kBlock; ++j) {
    if (gWBuf[j] == image[j]) continue;
    const int k = ExcusingZone(base + static_cast<unsigned long>(j));
    if (k < 0) {
      printf("\nData compare error ! Offset=0x%lX ,R[%X] Src[%X]\n",
             base + static_cast<unsigned long>(j), static_cast<unsigned>(gWBuf[j]),
             static_cast<unsigned>(image[j]));
      return false;
    }
    const unsigned char* entry = gRBuf + kExtZoneOffset + k * kZoneEntryLength;
    if (base != GetBE24(entry + 5)) return true;  // the rest of the block is excused with it
  }
  return true;
}

// Deciphers the 128-byte block in gRBuf as a chain of its own from the transfer IV.
void DecipherBlock() {
  MakeKey(pSecKey, pInitVec, kAesBlockSize, kAesBlockSize);
  Decrypt(gRBuf, gWBuf, kBlock, kModeCBC);
  std::memcpy(gRBuf, gWBuf, kBlock);
}

}  // namespace

int VerifyFW() {
  TestUnit(kVerifyWaitSeconds);
  printf("\n");
  printf("Verify is in progress >>> \r");
  const unsigned char* image = BinBuf + lBinStartAddr;
  const unsigned long count = static_cast<unsigned long>(lBinSize) / kBlock;
  for (unsigned long i = 0; i < count; ++i) {
    const unsigned long base = i * kBlock;
    // After a short read, what the block before left in gRBuf must not pass for this block.
    ExpectNewBytes(image + base, kBlock);
    if (!ReadBuffer(kReadBackMode, kFlashBufferId, static_cast<int>(base), kBlock, 0)) {
      printf("\ncommand error ! SenseKey=%02X%02X%02X \n", gSenseKey[0], gSenseKey[1],
             gSenseKey[2]);
      return 0;
    }
    if (bAES) DecipherBlock();
    if (std::memcmp(gRBuf, image + base, kBlock) != 0 && !DifferencesExcused(base, image + base)) {
      return 0;
    }
    printf("Verify is in progress >>> %02lu%%\r", 100 * (i + 1) / count);
  }
  ClearOutputRow();  // the tabs below move over the progress row without erasing it
  printf("Verify OK\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\r\n");
  return 1;
}

}  // namespace ternavox
