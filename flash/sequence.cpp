#include "flash/sequence.h"

#include <cstdio>
#include <cstring>

#include "crypto/handshake.h"
#include "crypto/protection.h"
#include "crypto/rijndael.h"
#include "drive/mmc.h"
#include "drive/passthrough.h"
#include "driver/entry.h"
#include "driveupdate/profiles.h"
#include "flash/legacy.h"
#include "flash/microcontroller.h"
#include "flash/vendor.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/platform.h"

namespace ternavox {

unsigned char sFWExt[kFWFieldLength];
unsigned char sFWBootCode[kFWFieldLength];

namespace {

constexpr long kBankSize = 65536;
constexpr long kChunkSize = kBufferSize;  // one chunk fills the data buffer
constexpr long kTwoBankImage = 131072;    // always sent as two banks, bank 1 first
constexpr int kPasses = 3;
constexpr int kCommandAttempts = 3;  // a write or read-back command that fails this often ends it
constexpr int kCompareAttempts = 4;  // a chunk that comes back different this often fails the pass

constexpr int kDiscLoopWaitSeconds = 10;
constexpr int kReadyWaitSeconds = 60;
constexpr unsigned long kTrayOutSettleUs = 3500000;
constexpr unsigned long kLegacySettleUs = 9000;
constexpr int kMacLength = kAesBlockSize;

// Prints the prompt and waits for a key; false when getch says no key can ever come (no terminal,
// or input ended), so the loop must give up instead of asking forever.
bool PromptForKey(const char* what) {
  printf("%s", what);
  printf("Press any key to continue ... \n");
  return getch() != EOF;
}

// Makes sure no disc is in the drive and its tray is closed, asking the user where needed.
// False when the user was asked and no key can come: the drive is not prepared.
bool PrepareDiscAndTray() {
  const int slotLoading = IsSlotLoadType();
  bool trayInTried = false;
  for (;;) {
    TestUnit(kDiscLoopWaitSeconds);
    if (DiscNotPresent() == 0) {
      TrayOut();
      if (bAutoMode) return true;
      if (!PromptForKey("PLEASE REMOVE DISC ! \n")) return false;
    }
    if (TrayIsOpen() != 1) return true;
    if (!trayInTried) {
      TrayIn();
      if (TrayIsOpen() == 1) trayInTried = true;
      continue;
    }
    if (slotLoading) return true;
    if (!PromptForKey("PLEASE PUSH TRAY IN! \n")) return false;
  }
}

// What the extended block says about protection, as far as a read of it told: whether the drive
// demands enciphered transfers, and the bank it protects.
struct Protection {
  bool demanded = false;
  int bank = 0;
};

// Notes the protection of the block just decoded into bAES and iAESBank.
void NoteProtection(Protection& p) {
  if (!bAES) return;
  p.demanded = true;
  p.bank = iAESBank;
}

// What the firmware fields tell: whether the boot-code revision is known, and the protection the
// block it came with demands.
struct FirmwareFields {
  bool bootRevisionKnown = false;
  Protection protection;
};

// Reads the firmware extension and the boot-code revision into sFWExt and sFWBootCode.
FirmwareFields ReadFirmwareFields() {
  FirmwareFields fields;
  std::memset(sFWExt, 0, sizeof sFWExt);
  std::memset(sFWBootCode, 0, sizeof sFWBootCode);
  if (ReadFWExtension()) std::memcpy(sFWExt, gRBuf, kFWFieldLength);
  if (!GetBootCodeRevision()) return fields;
  fields.bootRevisionKnown = true;
  std::memcpy(sFWBootCode, gRBuf, kBootRevisionLength);
  // Past the revision the block is still in gRBuf. Its protection is only noted here: the
  // capability that counts is read again before the banks.
  GetAESCapability();
  NoteProtection(fields.protection);
  bAES = 0;
  iAESBank = 0;
  return fields;
}

unsigned char* ImageStartPointer() {
  return BinBuf + lBinStartAddr;
}

// Update flags of the extended block, kept for the whole sequence.
struct UpdatePlan {
  int flags = 0;
  int count = 1;
  bool descending = false;
  Protection protection;  // as the reads of the block so far told
};

UpdatePlan PlanBanks(const Protection& known) {
  UpdatePlan plan;
  plan.protection = known;
  if (SupportFUS()) {
    plan.flags = gRBuf[kExtUpdateFlagsOffset];
    GetAESCapability();
    if (bAES) {
      GetInitVecAndSecKey(pInitVec, pSecKey);
      MakeKey(pSecKey, pInitVec, kAesBlockSize, kAesBlockSize);
    }
    NoteProtection(plan.protection);
  }
  const bool bankWise = (plan.flags & kUpdateBankWiseMask) == kUpdateBankWise;
  if (bankWise || lBinSize == kTwoBankImage) plan.count = static_cast<int>(lBinSize / kBankSize);
  plan.descending =
      (plan.flags & kUpdateDescending) != 0 || (!bankWise && lBinSize == kTwoBankImage);
  return plan;
}

int BankNumber(const UpdatePlan& plan, int i) {
  if (plan.count <= 1) return kNoBank;
  return plan.descending ? plan.count - i : i - 1;
}

// True when the transfer of bank (or the single transfer) carries part of bank protectedBank.
bool HoldsBank(int bank, int protectedBank) {
  if (bank == kNoBank) return protectedBank * kBankSize < lBinSize;
  return bank == protectedBank;
}

// Sends one bank (or the whole image) and commits it; false on a failed transfer or commit.
bool SendAndCommitBank(UpdatePlan& plan, int bank) {
  TestUnit(kReadyWaitSeconds);
  bAES = 0;
  if (SupportFUS()) {
    GetAESCapability();
    NoteProtection(plan.protection);
    // A key window past the end of the answer leaves no key: the protected bank cannot go.
    if (bAES && !GetInitVecAndSecKey(pInitVec, pSecKey) && HoldsBank(bank, iAESBank)) {
      return false;
    }
  } else if (plan.protection.demanded && HoldsBank(bank, plan.protection.bank)) {
    // The drive demands enciphered transfers and this transfer holds the bank it protects, but its
    // key and IV cannot be read: sent in the clear, the bank would be programmed deciphered, that
    // is garbled, and the flash reported done.
    return false;
  }
  if ((plan.flags & kUpdateNoProfile) == 0) WriteProfileToDrive(plan.flags & kUpdateEmptyProfile);
  if (!WriteBinToDrive(bank)) return false;

  int macLength = 0;
  if (bAES) {
    std::memcpy(gWBuf, pMAC, kMacLength);
    macLength = NotSendCmac(plan.count, bank) ? 0 : kMacLength;
  }
  const int control =
      bFlashAll && (plan.count == 1 || bank == 0) ? kControlCommitAll : kControlCommit;
  return WriteBin(0, macLength, control, bank) != 0;
}

// True when the banks of the plan cover the whole image. A bank-wise split drops what lies past
// the last whole bank, an image smaller than one bank gives no bank at all, and an empty image has
// nothing to send; each time the drive would be told the update is done without having received
// an image.
bool PlanCoversImage(const UpdatePlan& plan) {
  if (plan.count < 1 || lBinSize <= 0) return false;
  return plan.count == 1 || lBinSize == plan.count * kBankSize;
}

bool FlashNormalPath(const Protection& known) {
  UpdatePlan plan = PlanBanks(known);
  if (!PlanCoversImage(plan)) return false;
  for (int i = 1; i <= plan.count; ++i) {
    if (!SendAndCommitBank(plan, BankNumber(plan, i))) return false;
  }
  return true;
}

// Sends the prepared image along the path the drive takes; false on failure.
bool FlashImage(const Protection& known) {
  if (UseRenesasFlash() == 1) {
    return Renesas_Flash(pBin, lBinSize, kRnsasWriteSize, bFlashAll) != 0;
  }
  if (bCVTFile) {
    if (!TN_KWFlash(ImageStartPointer(), static_cast<unsigned>(lBinSize))) return false;
    platform::Current().SleepMicroseconds(kLegacySettleUs);
    return true;
  }
  return FlashNormalPath(known);
}

// Where the protected bank lies in this transfer: chunks at offsets in [first, end) are
// enciphered and authenticated. Empty when the transfer carries no protected data.
struct ProtectedRange {
  long first = 0;
  long end = 0;
  bool Holds(long offset) const { return offset >= first && offset < end; }
};

ProtectedRange ProtectedRangeOf(int bank) {
  if (!bAES) return {};
  if (bank == kNoBank) return {iAESBank * kBankSize, iAESBank * kBankSize + kBankSize};
  if (bank == iAESBank) return {0, kBankSize};
  return {};
}

// Enciphers the chunk in gWBuf (whole blocks; the chain runs on from the previous chunk) and
// advances the bank's MAC over the ciphertext.
void ProtectChunk(long offset, long length, long bankEnd, bool& firstMacChunk) {
  Encrypt(gWBuf, gRBuf, static_cast<int>(length), kModeCBC);
  // Only whole blocks have an enciphered form; a trailing partial block stays as it was.
  std::memcpy(gWBuf, gRBuf, static_cast<std::size_t>(length / kAesBlockSize * kAesBlockSize));
  if (offset == bankEnd - length) {
    AES_CMAC2(pSecKey, gWBuf, static_cast<int>(length), pMAC, 0, 1);
  } else {
    AES_CMAC2(pSecKey, gWBuf, static_cast<int>(length), pMAC, firstMacChunk ? 1 : 0, 0);
    firstMacChunk = false;
  }
}

enum class ChunkResult { kEqual, kDiffers, kCommandFailed };

// Writes the chunk in gWBuf and reads it back, each command tried up to 3 times.
ChunkResult WriteAndReadBack(long offset, long length, int bank) {
  const int o = static_cast<int>(offset);
  const int len = static_cast<int>(length);
  bool written = false;
  for (int attempt = 0; attempt < kCommandAttempts && !written; ++attempt) {
    written = WriteBin(o, len, kControlChunk, bank) != 0;
  }
  if (!written) return ChunkResult::kCommandFailed;
  bool read = false;
  for (int attempt = 0; attempt < kCommandAttempts && !read; ++attempt) {
    // The encipherment leaves the very bytes sent in gRBuf, which a short read would pass on.
    ExpectNewBytes(gWBuf, length);
    read = ReadBin(o, len) != 0;
  }
  if (!read) return ChunkResult::kCommandFailed;
  return std::memcmp(gRBuf, gWBuf, static_cast<std::size_t>(length)) == 0 ? ChunkResult::kEqual
                                                                          : ChunkResult::kDiffers;
}

// Writes the chunk until it reads back equal, at most 4 times.
ChunkResult SendChunk(long offset, long length, int bank) {
  ChunkResult r = ChunkResult::kDiffers;
  for (int attempt = 0; attempt < kCompareAttempts && r == ChunkResult::kDiffers; ++attempt) {
    r = WriteAndReadBack(offset, length, bank);
  }
  return r;
}

// One pass over every chunk of the transfer.
ChunkResult SendPass(const unsigned char* source, long size, int bank) {
  if (bAES) MakeKey(pSecKey, pInitVec, kAesBlockSize, kAesBlockSize);
  bool firstMacChunk = true;
  const ProtectedRange range = ProtectedRangeOf(bank);
  for (long offset = 0; offset < size; offset += kChunkSize) {
    const long length = size - offset < kChunkSize ? size - offset : kChunkSize;
    std::memcpy(gWBuf, source + offset, static_cast<std::size_t>(length));
    if (range.Holds(offset)) ProtectChunk(offset, length, range.end, firstMacChunk);
    const ChunkResult r = SendChunk(offset, length, bank);
    if (r != ChunkResult::kEqual) return r;
  }
  return ChunkResult::kEqual;
}

}  // namespace

int StartFlash() {
  bAES = 0;
  iAESBank = 0;
  if (bCheckDisc == 1 && !PrepareDiscAndTray()) return 0;

  TestUnit(kReadyWaitSeconds);
  StartStopUnit(1, 0, 0, 0);
  if (bTrayoutBefore && TrayIsOpen() != 1 && TrayOut()) {
    platform::Current().SleepMicroseconds(kTrayOutSettleUs);
  }

  const FirmwareFields fields = ReadFirmwareFields();
  if (fields.bootRevisionKnown && bFlashAll == 0 &&
      std::memcmp(sFWBootCode, NewBootRevision(iWhichBin), kBootRevisionLength) != 0) {
    bFlashAll = 1;
  }

  if (!FlashImage(fields.protection)) return 0;

  if (bDoReg == 1) {
    TestUnit(kReadyWaitSeconds);
    RegCommand();
  }
  printf("Done. \n");
  return 1;
}

int WriteBinToDrive(int bank) {
  const unsigned char* source = ImageStartPointer();
  long size = lBinSize;
  if (bank != kNoBank) {
    source += bank * kBankSize;
    size = kBankSize;
  }
  for (int pass = 0; pass < kPasses; ++pass) {
    const ChunkResult r = SendPass(source, size, bank);
    if (r == ChunkResult::kEqual) return 1;
    if (r == ChunkResult::kCommandFailed) return 0;
  }
  return 0;
}

void ResetSequenceState() {
  std::memset(sFWExt, 0, sizeof sFWExt);
  std::memset(sFWBootCode, 0, sizeof sFWBootCode);
}

}  // namespace ternavox
