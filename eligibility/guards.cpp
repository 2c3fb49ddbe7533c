#include "eligibility/guards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/protection.h"
#include "crypto/rijndael.h"
#include "drive/discovery.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"
#include "eligibility/model_sheet.h"
#include "eligibility/state.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace ternavox {
namespace {

// Why the last guard that refused a row could not tell the drive's variant; empty when none did.
constexpr auto& gCannotTell = gEligibilityState.cannotTell;

// A guard that cannot read what its verdict rests on refuses the row: an image of another variant
// must never reach the drive because an answer went missing.
int CannotTell(const char* what) {
  snprintf(gCannotTell, sizeof gCannotTell, "%s", what);
  return 0;
}

// Runs read once more when it fails: one lost or cut answer is not yet a reason to refuse.
template <typename Read>
bool ReadTwice(Read read) {
  return read() || read();
}

// A revision beginning with this character is a pre-release firmware.
constexpr char kPreReleaseMark = '0';

// Chk61C8P looks at bytes 4 and 5 of the firmware extension.
constexpr int kExtByte4 = 4;
constexpr int kExtByte5 = 5;

// The memory search of Chk61C8P reads the sheet's memory area in reads of 128 bytes from address
// 0, gathers them in the upper half of gRBuf and searches them for the model text.
constexpr int kSearchReadLength = kVendorReadLength;
constexpr int kSearchAreaOffset = 8192;
constexpr int kSearchAreaLength = 8192;

// The register probe of Chk5E3K waits this long after each write.
constexpr unsigned long kProbeSettleUs = 250000;

// The tag guards clear this much of gRBuf and read this much of the identification block.
constexpr int kTagClearLength = 1024;
constexpr int kIdBlockLength = kFlashReadLength;

// Chk5E3K clears this much of gRBuf before it looks at the drive.
constexpr int kQm5e3kClearLength = 80;

// M: the product identification without its trailing spaces.
std::string Model() {
  const char* p = InquiryString + kIdProductOffset;
  std::string m(p, strnlen(p, kIdProductLength));
  while (!m.empty() && m.back() == ' ') m.pop_back();
  return m;
}

// R: the 4-character firmware revision.
std::string Revision() {
  const char* p = InquiryString + kIdRevisionOffset;
  return std::string(p, strnlen(p, kIdRevisionLength));
}

bool IsPreRelease(const std::string& r) {
  return !r.empty() && r[0] == kPreReleaseMark;
}

bool IsModel(const std::string& m, const ProductText& product) {
  return m == product.c_str();
}

// Whether the firmware extension bytes 4 and 5 with revision r make one of rows.
bool RevisionWithExtension(std::span<const RevisionWithExtension> rows, const std::string& r,
                           char e4, char e5) {
  const char extension[] = {e4, e5, '\0'};
  return SheetHolds(rows, r.c_str(), extension);
}

enum class Search { kFound, kNotFound, kUnreadable };

// Whether the model text lies in the drive memory that the search reads. A part of the memory that
// cannot be read twice could hold the text: the search then cannot tell.
Search MemoryHoldsModelText() {
  std::memset(gRBuf, 0, kBufferSize);
  const Wt61c8Check& sheet = kModelSheet.wt61c8;
  const int selector = static_cast<int>(sheet.memorySelector);
  const int length = static_cast<int>(sheet.memoryLength);
  for (int address = 0; address < length && address + kSearchReadLength <= kSearchAreaLength;
       address += kSearchReadLength) {
    if (!ReadTwice([&] { return ReadMemory(selector, 0, (address >> 8) & 0xFF, address & 0xFF); })) {
      return Search::kUnreadable;
    }
    std::memcpy(gRBuf + kSearchAreaOffset + address, gRBuf, kSearchReadLength);
  }
  const char* text = sheet.product.c_str();
  const int textLength = static_cast<int>(std::strlen(text));
  const unsigned char* area = gRBuf + kSearchAreaOffset;
  for (int at = 0; at + textLength <= kSearchAreaLength; ++at) {
    if (std::memcmp(area + at, text, textLength) == 0) return Search::kFound;
  }
  return Search::kNotFound;
}

// Chk61C8P for an image of the WT61C8 variant.
int Wt61c8Variant(const std::string& m, const std::string& r, char e4, char e5) {
  const Wt61c8Check& sheet = kModelSheet.wt61c8;
  const char variantMark = sheet.variantExtension;
  const char otherMark = sheet.otherExtension;
  if (!IsPreRelease(r) && e4 == variantMark) return 1;
  if (SheetHolds(sheet.rejectedForVariant, r.c_str())) return 0;
  if (RevisionWithExtension(sheet.rejectedForVariantWithExtension, r, e4, e5)) return 0;
  if (IsPreRelease(r) && !IsModel(m, sheet.product)) return 0;
  if (e4 == otherMark) return 0;
  return 1;
}

// Chk61C8P for an image of any other variant.
int Wt61c8OtherVariant(const std::string& m, const std::string& r, char e4, char e5) {
  const Wt61c8Check& sheet = kModelSheet.wt61c8;
  const char variantMark = sheet.variantExtension;
  const char otherMark = sheet.otherExtension;
  if (IsPreRelease(r) && IsModel(m, sheet.product)) return 0;
  if (!IsPreRelease(r) && e4 == variantMark) return 0;
  if (IsPreRelease(r)) return 1;
  if (e4 == otherMark) return 1;
  const Search search = MemoryHoldsModelText();
  if (search == Search::kUnreadable) {
    return CannotTell("the drive's memory could not be searched for the model text");
  }
  if (search == Search::kFound && !SheetHolds(sheet.searchExempt, r.c_str())) {
    return 0;
  }
  if (SheetHolds(sheet.rejectedForOthers, r.c_str())) return 0;
  if (RevisionWithExtension(sheet.rejectedForOthersWithExtension, r, e4, e5)) return 0;
  return 1;
}

// The register probe of the QM5E3K models: sets the control bit, reads the status bit and puts
// the control register back. Returns 1 with the status bit in bitSet when all four commands went
// through; a probe that failed on the way tells nothing. Without the control register's value
// nothing is written. From the write that sets the bit to the wait after the restore, signals are
// held, so that nothing ends the program with the register changed; a held signal acts after it.
int ProbeStatusBit(bool& bitSet) {
  const Qm5e3kCheck& sheet = kModelSheet.qm5e3k;
  const unsigned window = sheet.probeWindow;
  const unsigned control = sheet.probeControl;
  const int controlInWindow = static_cast<int>(control - window);
  const int statusInWindow = static_cast<int>(sheet.probeStatus - window);
  if (!ReadXBYTE(window)) return 0;
  const int saved = gRBuf[controlInWindow];
  const int controlBit = static_cast<int>(sheet.probeControlBit);
  platform::HoldSignals();
  bool ok = WriteXBYTE(control, saved | controlBit) != 0;
  platform::Current().SleepMicroseconds(kProbeSettleUs);
  ok = ReadXBYTE(window) != 0 && ok;
  const int status = gRBuf[statusInWindow];
  ok = WriteXBYTE(control, saved) != 0 && ok;
  platform::Current().SleepMicroseconds(kProbeSettleUs);
  platform::EndSignalHold();
  bitSet = (status & static_cast<int>(sheet.probeStatusBit)) != 0;
  return ok ? 1 : 0;
}

// What the guard's read of the extended block told.
enum class Capability { kUnreadable, kNoBlock, kBlock };

// The extended block for a tag guard, read twice at most. An INQUIRY that fails, an answer cut by
// the way, or a block that did not arrive whole cannot tell whether the drive enciphers its flash
// reads. An answer of only the standard data is a drive without the block.
Capability ReadCapabilityForGuard() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (SupportFUS()) {
      // Only the cipher flag is wanted here; the protected bank is the flash sequence's business.
      const int bank = iAESBank;
      GetAESCapability();
      iAESBank = bank;
      if (ExtBlockArrivedWhole()) return Capability::kBlock;
      bAES = 0;
    } else if (iExtLength > 0 && !ExtAnswerCut()) {
      return Capability::kNoBlock;
    }
  }
  return Capability::kUnreadable;
}

enum class Tag { kPresent, kAbsent, kUnknown };

// Reads the identification block (deciphered when the drive demands protection) and tells
// whether it begins with tag. Sets bAES, and on a protected drive the transfer key and IV, from
// the drive's capability.
Tag IdentificationBlockTag(const TagCheck& check) {
  std::memset(gRBuf, 0, kTagClearLength);
  bAES = 0;
  const Capability capability = ReadCapabilityForGuard();
  if (capability == Capability::kUnreadable) {
    CannotTell("the drive's capability block did not arrive whole");
    return Tag::kUnknown;
  }
  const bool decodeCipher = capability == Capability::kBlock &&
                            GetRBufInt(kExtLengthOffset) > kFlashIdLength &&
                            !(gRBuf[kExtFlashIdOffset] == 0xFF && gRBuf[kExtFlashIdOffset + 1] == 0xFF);
  if (!decodeCipher) bAES = 0;
  if (bAES == 1) {
    // Without the key the block cannot be deciphered, and its tag cannot be told.
    if (!GetInitVecAndSecKey(pInitVec, pSecKey)) {
      CannotTell("the drive's transfer key did not arrive");
      return Tag::kUnknown;
    }
    MakeKey(pSecKey, pInitVec, kAesBlockSize, kAesBlockSize);
  }
  // What gRBuf holds after a failed read is not the block, nor are the bytes of a block that
  // arrived short.
  const int offset = static_cast<int>(check.idBlockOffset);
  if (!ReadTwice([&] {
        return ReadBuffer(kReadBackMode, kFlashBufferId, offset, kIdBlockLength, 0) != 0 &&
               Received(kIdBlockLength);
      })) {
    CannotTell("the drive's identification block could not be read");
    return Tag::kUnknown;
  }
  if (bAES == 1) {
    Decrypt(gRBuf, gWBuf, kIdBlockLength, kModeCBC);
    std::memcpy(gRBuf, gWBuf, kIdBlockLength);
  }
  const char* tag = check.tag.c_str();
  return std::memcmp(gRBuf, tag, std::strlen(tag)) == 0 ? Tag::kPresent : Tag::kAbsent;
}

int TagGuard(const TagCheck& check, int require) {
  const Tag tag = IdentificationBlockTag(check);
  if (tag == Tag::kUnknown) return 0;
  const bool present = tag == Tag::kPresent;
  return (require == 1 ? present : !present) ? 1 : 0;
}

}  // namespace

int Chk61C8P() {
  const std::string m = Model();
  const std::string r = Revision();
  // Without the firmware extension the variant cannot be told.
  if (!ReadTwice([] { return ReadFWExtension() != 0; })) {
    return CannotTell("the drive's firmware extension could not be read");
  }
  const char e4 = static_cast<char>(gRBuf[kExtByte4]);
  const char e5 = static_cast<char>(gRBuf[kExtByte5]);
  if (ImageVariantLetter(iWhichBin) == kModelSheet.wt61c8.imageVariant) {
    return Wt61c8Variant(m, r, e4, e5);
  }
  return Wt61c8OtherVariant(m, r, e4, e5);
}

int Chk5E3K() {
  const std::string m = Model();
  const std::string r = Revision();
  std::memset(gRBuf, 0, kQm5e3kClearLength);
  // The sheet's variant wants a clear status bit, every other variant a set one.
  const Qm5e3kCheck& sheet = kModelSheet.qm5e3k;
  const bool variant = ImageVariantLetter(iWhichBin) == sheet.imageVariant;
  if (IsPreRelease(r)) {
    const bool isModel = IsModel(m, sheet.product);
    return (variant ? isModel : !isModel) ? 1 : 0;
  }
  // Without the flash identification the drive cannot be told from the probed models.
  if (!ReadTwice([] { return GetFlashID() != 0 && Received(kFlashIdLength); })) {
    return CannotTell("the drive's flash identification could not be read");
  }
  const unsigned flashId = sheet.flashId;
  if (gRBuf[2] != ((flashId >> 8) & 0xFF) || gRBuf[3] != (flashId & 0xFF)) {
    return 1;  // not the flash chip of the probed models
  }
  bool bitSet = false;
  if (!ProbeStatusBit(bitSet)) {
    return CannotTell("the register probe of the drive's controller did not go through");
  }
  return (variant ? !bitSet : bitSet) ? 1 : 0;
}

int Chk9T2W_P(int require) {
  return TagGuard(kModelSheet.loaderTag, require);
}

int Chk37F6_VK803N(int require) {
  return TagGuard(kModelSheet.modelTag, require);
}

const char* GuardCannotTell() {
  return gCannotTell;
}

void ResetGuardVerdicts() {
  gCannotTell[0] = '\0';
}

}  // namespace ternavox
