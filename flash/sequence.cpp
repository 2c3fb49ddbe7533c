#include "flash/sequence.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <scsi/sg_lib.h>
}

#include "crypto/handshake.h"
#include "crypto/protection.h"
#include "crypto/rijndael.h"
#include "drive/failure_report.h"
#include "drive/mmc.h"
#include "drive/passthrough.h"
#include "drive/progress.h"
#include "drive/vendor.h"
#include "driveupdate/profiles.h"
#include "eligibility/mac_rule.h"
#include "flash/legacy.h"
#include "flash/microcontroller.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace ternavox {

FlashState gFlashState;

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

// What the reads of the extended block in this sequence have told about protection.
struct Protection {
  bool known = false;     // a block that arrived whole has told it
  bool demanded = false;  // the drive demands enciphered transfers
  int bank = 0;           // and protects this bank
  int flags = 0;          // the update flags of the last whole block, while known
  bool partial = false;   // an answer came short or cut: the drive may well have a block
};

// Takes the protection and the update flags that a whole block shows (bAES and iAESBank, just
// decoded) into what the sequence knows. False when the drive showed a demand before and this
// block no longer shows the same demand and protected bank.
bool NoteProtection(Protection& p) {
  if (p.demanded && (!bAES || iAESBank != p.bank)) return false;
  p.known = true;
  p.flags = gRBuf[kExtUpdateFlagsOffset];
  if (bAES) {
    p.demanded = true;
    p.bank = iAESBank;
  }
  return true;
}

// Why a read of the block gave none: the drive's answer when the INQUIRY itself failed, else the
// block missing from a good answer.
const char* AbsentBlockReason() {
  const bool answered = gCategory == SG_LIB_CAT_CLEAN || gCategory == SG_LIB_CAT_RECOVERED;
  return answered ? "the drive's answer carried no capability block" : nullptr;
}

// Reads the extended block before a transfer and holds it to what the sequence knows. On success
// bAES and iAESBank are set for the transfer (with the key and IV when it is protected) and
// *present tells whether a usable block came. Once the drive has shown that it demands protection,
// a read that fails, comes short or no longer shows the same demand is a failure: the transfer
// must not go in the clear. A short block, or an answer cut before its block's tag and length, is
// a failure too while nothing whole has told whether protection is demanded, and so is a read the
// drive refused after such an answer. On failure returns false with *reason (null: the drive's
// answer).
bool ReadCapability(Protection& p, bool* present, const char** reason) {
  bAES = 0;
  *present = false;
  if (!SupportFUS()) {
    // An answer cut before the block's tag and length may hide a block: it counts as a short
    // block, never as a drive without one.
    if (ExtAnswerCut()) {
      auto& cut = gFlashState.sequence.cutAnswerReason;
      snprintf(cut, sizeof cut,
               "the drive's capability answer arrived cut at %d bytes (an adapter may limit "
               "INQUIRY data)",
               iExtLength);
      *reason = cut;
      p.partial = true;
      return p.known && !p.demanded;
    }
    *reason = AbsentBlockReason();
    if (*reason == nullptr && p.partial && !p.known) return false;
    return !p.demanded;
  }
  GetAESCapability();
  if (!ExtBlockArrivedWhole()) {
    bAES = 0;
    *reason = "the capability block arrived short";
    p.partial = true;
    return p.known && !p.demanded;
  }
  if (!NoteProtection(p)) {
    bAES = 0;
    *reason = "the capability block no longer shows the protection the drive demanded before";
    return false;
  }
  *present = true;
  if (bAES && !GetInitVecAndSecKey(pInitVec, pSecKey)) {
    bAES = 0;
    *reason = "the transfer key and IV did not arrive";
    return false;
  }
  return true;
}

// What the firmware fields tell: whether the boot-code revision is known.
struct FirmwareFields {
  bool bootRevisionKnown = false;
};

// Reads the firmware extension and the boot-code revision into sFWExt and sFWBootCode. The block
// that carries the revision counts only when it arrived whole; then the protection it shows is
// noted too. An answer that was cut, or that brought part of the 240 bytes past the block's tag,
// is noted as partial.
FirmwareFields ReadFirmwareFields(Protection& protection) {
  FirmwareFields fields;
  std::memset(sFWExt, 0, sizeof sFWExt);
  std::memset(sFWBootCode, 0, sizeof sFWBootCode);
  if (ReadFWExtension()) std::memcpy(sFWExt, gRBuf, kFWFieldLength);
  if (!GetBootCodeRevision()) {
    if (ExtAnswerCut() || (iExtLength >= kExtFlashIdOffset && iExtLength < kExtInquiryLength)) {
      protection.partial = true;
    }
    return fields;
  }
  // The revision was copied to the start of gRBuf; the block is still there from byte 96 on.
  GetAESCapability();
  if (ExtBlockArrivedWhole()) {
    fields.bootRevisionKnown = true;
    std::memcpy(sFWBootCode, gRBuf, kBootRevisionLength);
    NoteProtection(protection);
  } else {
    protection.partial = true;
  }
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

constexpr auto& gTransfer = gFlashState.sequence.transfer;

// "bank 3" or "the image" (the single transfer).
void NameTransfer(int bank, char* buf, std::size_t size) {
  if (bank == kNoBank) {
    snprintf(buf, size, "the image");
  } else {
    snprintf(buf, size, "bank %d", bank);
  }
}

// Reports the failed step "what of bank 3" (or "what of the image").
void ReportTransferFailure(const char* what, int bank, const char* reason) {
  char name[32];
  char step[96];
  NameTransfer(bank, name, sizeof name);
  snprintf(step, sizeof step, "%s of %s", what, name);
  ReportFailure(step, reason, gTransfer.touched);
}

// Reports the failed step "what of bank 3, chunk 2 of 4".
void ReportChunkFailure(const char* what, int bank, long offset, long size, const char* reason) {
  char name[32];
  char step[128];
  NameTransfer(bank, name, sizeof name);
  const long chunks = (size + kChunkSize - 1) / kChunkSize;
  snprintf(step, sizeof step, "%s of %s, chunk %ld of %ld", what, name, offset / kChunkSize + 1,
           chunks);
  ReportFailure(step, reason, gTransfer.touched);
}

// The progress line before a chunk of the current transfer is sent.
void ShowChunkProgress(long offset, long size) {
  char what[96];
  snprintf(what, sizeof what, "Writing bank %d of %d, chunk %ld of %ld", gTransfer.bankIndex,
           gTransfer.bankCount, offset / kChunkSize + 1, (size + kChunkSize - 1) / kChunkSize);
  ShowTransferProgress(what, gTransfer.done + offset, gTransfer.total > 0 ? gTransfer.total : size,
                       gTransfer.startUs);
}

// Reads the block for the plan (update flags, bank count and order, protection) before the first
// bank. False when the read contradicts what the sequence knows. A read that brings no whole block
// after an earlier one did (the block read with the boot-code revision) plans with that block's
// flags: a drive that asked for its banks one at a time must not get the image at once.
bool PlanBanks(UpdatePlan& plan) {
  bool present = false;
  const char* reason = nullptr;
  if (!ReadCapability(plan.protection, &present, &reason)) {
    ReportFailure("capability block read before the first bank", reason, false);
    return false;
  }
  if (present) {
    plan.flags = gRBuf[kExtUpdateFlagsOffset];
    if (bAES) MakeKey(pSecKey, pInitVec, kAesBlockSize, kAesBlockSize);
  } else if (plan.protection.known) {
    plan.flags = plan.protection.flags;
  }
  const bool bankWise = (plan.flags & kUpdateBankWiseMask) == kUpdateBankWise;
  if (bankWise || lBinSize == kTwoBankImage) plan.count = static_cast<int>(lBinSize / kBankSize);
  plan.descending =
      (plan.flags & kUpdateDescending) != 0 || (!bankWise && lBinSize == kTwoBankImage);
  return true;
}

int BankNumber(const UpdatePlan& plan, int i) {
  if (plan.count <= 1) return kNoBank;
  return plan.descending ? plan.count - i : i - 1;
}

// Sends one bank (or the whole image) and commits it; false on a failed transfer or commit.
bool SendAndCommitBank(UpdatePlan& plan, int bank) {
  TestUnit(kReadyWaitSeconds);
  bool present = false;
  const char* reason = nullptr;
  if (!ReadCapability(plan.protection, &present, &reason)) {
    char name[32];
    char step[96];
    NameTransfer(bank, name, sizeof name);
    snprintf(step, sizeof step, "capability block re-read before %s", name);
    ReportFailure(step, reason, gTransfer.touched);
    return false;
  }
  if ((plan.flags & kUpdateNoProfile) == 0) WriteProfileToDrive(plan.flags & kUpdateEmptyProfile);
  if (!WriteBinToDrive(bank)) return false;

  int macLength = 0;
  if (bAES) {
    std::memcpy(gWBuf, pMAC, kMacLength);
    macLength = NotSendCmac(plan.count, bank, sFWBootCode) ? 0 : kMacLength;
  }
  const int control =
      bFlashAll && (plan.count == 1 || bank == 0) ? kControlCommitAll : kControlCommit;
  if (WriteBin(0, macLength, control, bank) == 0) {
    ReportTransferFailure("commit", bank, nullptr);
    return false;
  }
  return true;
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
  UpdatePlan plan;
  plan.protection = known;
  if (!PlanBanks(plan)) return false;
  if (!PlanCoversImage(plan)) {
    char reason[128];
    snprintf(reason, sizeof reason, "the image of %ld bytes does not split into the drive's banks",
             lBinSize);
    ReportFailure("bank plan", reason, false);
    return false;
  }
  gTransfer.startUs = platform::Current().NowMicroseconds();
  gTransfer.total = lBinSize;
  gTransfer.done = 0;
  gTransfer.bankCount = plan.count;
  for (int i = 1; i <= plan.count; ++i) {
    gTransfer.bankIndex = i;
    if (!SendAndCommitBank(plan, BankNumber(plan, i))) return false;
    gTransfer.done += plan.count == 1 ? lBinSize : kBankSize;
  }
  return true;
}

// Sends the prepared image along the path the drive takes; false on failure. A transfer that
// refused the image itself sent none of it and says why; any other failure lies in the drive's
// last answer, and the drive may hold part of the image.
bool FlashImage(const Protection& known) {
  if (UseRenesasFlash() == 1) {
    if (Renesas_Flash(pBin, lBinSize, kRnsasWriteSize, bFlashAll) != 0) return true;
    const bool refused = sRnsasRefusal[0] != '\0';
    ReportFailure("microcontroller transfer", refused ? sRnsasRefusal : nullptr, !refused);
    return false;
  }
  if (bCVTFile) {
    if (!TN_KWFlash(ImageStartPointer(), static_cast<unsigned>(lBinSize))) {
      const bool refused = sLegacyRefusal[0] != '\0';
      ReportFailure("legacy transfer", refused ? sLegacyRefusal : nullptr, !refused);
      return false;
    }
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

// Writes the chunk in gWBuf and reads it back, each command tried up to 3 times. A command that
// fails 3 times is reported with the drive's last answer.
ChunkResult WriteAndReadBack(long offset, long length, int bank, long size) {
  const int o = static_cast<int>(offset);
  const int len = static_cast<int>(length);
  bool written = false;
  for (int attempt = 0; attempt < kCommandAttempts && !written; ++attempt) {
    gTransfer.touched = true;
    written = WriteBin(o, len, kControlChunk, bank) != 0;
  }
  if (!written) {
    ReportChunkFailure("write", bank, offset, size, nullptr);
    return ChunkResult::kCommandFailed;
  }
  bool read = false;
  for (int attempt = 0; attempt < kCommandAttempts && !read; ++attempt) {
    // The encipherment leaves the very bytes sent in gRBuf, which a short read would pass on.
    ExpectNewBytes(gWBuf, length);
    read = ReadBin(o, len) != 0;
  }
  if (!read) {
    ReportChunkFailure("read-back", bank, offset, size, nullptr);
    return ChunkResult::kCommandFailed;
  }
  return std::memcmp(gRBuf, gWBuf, static_cast<std::size_t>(length)) == 0 ? ChunkResult::kEqual
                                                                          : ChunkResult::kDiffers;
}

// Writes the chunk until it reads back equal, at most 4 times.
ChunkResult SendChunk(long offset, long length, int bank, long size) {
  ChunkResult r = ChunkResult::kDiffers;
  for (int attempt = 0; attempt < kCompareAttempts && r == ChunkResult::kDiffers; ++attempt) {
    r = WriteAndReadBack(offset, length, bank, size);
  }
  return r;
}

// One pass over every chunk of the transfer; the chunk that failed it in *failedAt.
ChunkResult SendPass(const unsigned char* source, long size, int bank, long* failedAt) {
  if (bAES) MakeKey(pSecKey, pInitVec, kAesBlockSize, kAesBlockSize);
  bool firstMacChunk = true;
  const ProtectedRange range = ProtectedRangeOf(bank);
  for (long offset = 0; offset < size; offset += kChunkSize) {
    const long length = size - offset < kChunkSize ? size - offset : kChunkSize;
    ShowChunkProgress(offset, size);
    std::memcpy(gWBuf, source + offset, static_cast<std::size_t>(length));
    if (range.Holds(offset)) ProtectChunk(offset, length, range.end, firstMacChunk);
    const ChunkResult r = SendChunk(offset, length, bank, size);
    if (r != ChunkResult::kEqual) {
      *failedAt = offset;
      return r;
    }
  }
  return ChunkResult::kEqual;
}

}  // namespace

int StartFlash() {
  bAES = 0;
  iAESBank = 0;
  gTransfer = TransferState{};
  if (bCheckDisc == 1 && !PrepareDiscAndTray()) {
    ReportFailure("disc and tray preparation", "no key can be read to answer the prompt", false);
    return 0;
  }

  TestUnit(kReadyWaitSeconds);
  StartStopUnit(1, 0, 0, 0);
  if (bTrayoutBefore && TrayIsOpen() != 1 && TrayOut()) {
    platform::Current().SleepMicroseconds(kTrayOutSettleUs);
  }

  Protection protection;
  const FirmwareFields fields = ReadFirmwareFields(protection);
  if (fields.bootRevisionKnown && bFlashAll == 0 &&
      std::memcmp(sFWBootCode, NewBootRevision(iWhichBin), kBootRevisionLength) != 0) {
    bFlashAll = 1;
  }

  // From here the drive's firmware changes: signals wait until its update is over.
  platform::HoldSignals();
  if (!FlashImage(protection)) return 0;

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
  long failedAt = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    const ChunkResult r = SendPass(source, size, bank, &failedAt);
    if (r == ChunkResult::kEqual) {
      ClearProgress();
      return 1;
    }
    if (r == ChunkResult::kCommandFailed) return 0;
  }
  ReportChunkFailure("read-back", bank, failedAt, size,
                     "what came back differed from what was sent, 4 times in each of 3 passes");
  return 0;
}

void ResetFlashState() {
  gFlashState = FlashState{};
}

}  // namespace ternavox
