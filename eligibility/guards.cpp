#include "eligibility/guards.h"

#include <cstring>
#include <string>

#include "crypto/protection.h"
#include "crypto/rijndael.h"
#include "drive/discovery.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"
#include "eligibility/model_sheet.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/platform.h"

namespace ternavox {
namespace {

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

bool IsModel(const std::string& m, Check check) {
  return m == SheetText(check, Fact::kProductText);
}

// Whether the firmware extension bytes 4 and 5 with revision r make a row of fact.
bool RevisionWithExtension(Fact fact, const std::string& r, char e4, char e5) {
  const char extension[] = {e4, e5, '\0'};
  return SheetHoldsPair(Check::k61C8P, fact, r.c_str(), extension);
}

// Whether the model text lies in the drive memory that the search reads. gRBuf is cleared first,
// so a failed read leaves zeros in its place, which cannot hold the text.
bool MemoryHoldsModelText() {
  std::memset(gRBuf, 0, kBufferSize);
  const int selector = static_cast<int>(SheetValue(Check::k61C8P, Fact::kMemorySelector));
  const int length = static_cast<int>(SheetValue(Check::k61C8P, Fact::kMemoryLength));
  for (int address = 0; address < length && address + kSearchReadLength <= kSearchAreaLength;
       address += kSearchReadLength) {
    if (ReadMemory(selector, 0, (address >> 8) & 0xFF, address & 0xFF)) {
      std::memcpy(gRBuf + kSearchAreaOffset + address, gRBuf, kSearchReadLength);
    }
  }
  const char* text = SheetText(Check::k61C8P, Fact::kProductText);
  const int textLength = static_cast<int>(std::strlen(text));
  const unsigned char* area = gRBuf + kSearchAreaOffset;
  for (int at = 0; at + textLength <= kSearchAreaLength; ++at) {
    if (std::memcmp(area + at, text, textLength) == 0) return true;
  }
  return false;
}

// Chk61C8P for an image of the WT61C8 variant.
int Wt61c8Variant(const std::string& m, const std::string& r, char e4, char e5) {
  const char variantMark = SheetLetter(Check::k61C8P, Fact::kVariantExtension);
  const char otherMark = SheetLetter(Check::k61C8P, Fact::kOtherExtension);
  if (!IsPreRelease(r) && e4 == variantMark) return 1;
  if (SheetHolds(Check::k61C8P, Fact::kRejectedForVariant, r.c_str())) return 0;
  if (RevisionWithExtension(Fact::kRejectedForVariantWithExtension, r, e4, e5)) return 0;
  if (IsPreRelease(r) && !IsModel(m, Check::k61C8P)) return 0;
  if (e4 == otherMark) return 0;
  return 1;
}

// Chk61C8P for an image of any other variant.
int Wt61c8OtherVariant(const std::string& m, const std::string& r, char e4, char e5) {
  const char variantMark = SheetLetter(Check::k61C8P, Fact::kVariantExtension);
  const char otherMark = SheetLetter(Check::k61C8P, Fact::kOtherExtension);
  if (IsPreRelease(r) && IsModel(m, Check::k61C8P)) return 0;
  if (!IsPreRelease(r) && e4 == variantMark) return 0;
  if (IsPreRelease(r)) return 1;
  if (e4 == otherMark) return 1;
  if (MemoryHoldsModelText() && !SheetHolds(Check::k61C8P, Fact::kSearchExempt, r.c_str())) {
    return 0;
  }
  if (SheetHolds(Check::k61C8P, Fact::kRejectedForOthers, r.c_str())) return 0;
  if (RevisionWithExtension(Fact::kRejectedForOthersWithExtension, r, e4, e5)) return 0;
  return 1;
}

// The register probe of the QM5E3K models: sets the control bit, reads the status bit and puts
// the control register back. Returns 1 with the status bit in bitSet when all four commands went
// through; a probe that failed on the way tells nothing. Without the control register's value
// nothing is written.
int ProbeStatusBit(bool& bitSet) {
  const unsigned window = SheetValue(Check::k5E3K, Fact::kProbeWindow);
  const unsigned control = SheetValue(Check::k5E3K, Fact::kProbeControl);
  const int controlInWindow = static_cast<int>(control - window);
  const int statusInWindow =
      static_cast<int>(SheetValue(Check::k5E3K, Fact::kProbeStatus) - window);
  if (!ReadXBYTE(window)) return 0;
  const int saved = gRBuf[controlInWindow];
  const int controlBit = static_cast<int>(SheetValue(Check::k5E3K, Fact::kProbeControlBit));
  bool ok = WriteXBYTE(control, saved | controlBit) != 0;
  platform::Current().SleepMicroseconds(kProbeSettleUs);
  ok = ReadXBYTE(window) != 0 && ok;
  const int status = gRBuf[statusInWindow];
  ok = WriteXBYTE(control, saved) != 0 && ok;
  platform::Current().SleepMicroseconds(kProbeSettleUs);
  bitSet = (status & static_cast<int>(SheetValue(Check::k5E3K, Fact::kProbeStatusBit))) != 0;
  return ok ? 1 : 0;
}

// Reads the identification block (deciphered when the drive demands protection) and tells
// whether it begins with tag. Sets bAES, and on a protected drive the transfer key and IV, from
// the drive's capability.
bool IdentificationBlockHasTag(Check check) {
  std::memset(gRBuf, 0, kTagClearLength);
  bAES = 0;
  if (SupportFUS() && GetRBufInt(kExtLengthOffset) > kFlashIdLength &&
      !(gRBuf[kExtFlashIdOffset] == 0xFF && gRBuf[kExtFlashIdOffset + 1] == 0xFF)) {
    // Only the cipher flag is wanted here; the protected bank is the flash sequence's business.
    const int bank = iAESBank;
    GetAESCapability();
    iAESBank = bank;
    if (bAES == 1) {
      // Without the key the block cannot be deciphered: it reads as carrying no tag.
      if (!GetInitVecAndSecKey(pInitVec, pSecKey)) return false;
      MakeKey(pSecKey, pInitVec, kAesBlockSize, kAesBlockSize);
    }
  }
  // An unreadable block carries no tag: what gRBuf holds then is not the block, nor are the bytes
  // of a block that arrived short.
  const int offset = static_cast<int>(SheetValue(check, Fact::kIdBlockOffset));
  if (!ReadBuffer(kReadBackMode, kFlashBufferId, offset, kIdBlockLength, 0) ||
      !Received(kIdBlockLength)) {
    return false;
  }
  if (bAES == 1) {
    Decrypt(gRBuf, gWBuf, kIdBlockLength, kModeCBC);
    std::memcpy(gRBuf, gWBuf, kIdBlockLength);
  }
  const char* tag = SheetText(check, Fact::kIdBlockTag);
  return std::memcmp(gRBuf, tag, std::strlen(tag)) == 0;
}

int TagGuard(Check check, int require) {
  const bool present = IdentificationBlockHasTag(check);
  return (require == 1 ? present : !present) ? 1 : 0;
}

}  // namespace

int Chk61C8P() {
  const std::string m = Model();
  const std::string r = Revision();
  // A firmware extension that cannot be read tells nothing: its bytes count as zero rather than
  // as whatever an earlier answer left in gRBuf.
  char e4 = 0;
  char e5 = 0;
  if (ReadFWExtension()) {
    e4 = static_cast<char>(gRBuf[kExtByte4]);
    e5 = static_cast<char>(gRBuf[kExtByte5]);
  }
  if (ImageVariantLetter(iWhichBin) == SheetLetter(Check::k61C8P, Fact::kImageVariant)) {
    return Wt61c8Variant(m, r, e4, e5);
  }
  return Wt61c8OtherVariant(m, r, e4, e5);
}

int Chk5E3K() {
  const std::string m = Model();
  const std::string r = Revision();
  std::memset(gRBuf, 0, kQm5e3kClearLength);
  // The sheet's variant wants a clear status bit, every other variant a set one.
  const bool variant =
      ImageVariantLetter(iWhichBin) == SheetLetter(Check::k5E3K, Fact::kImageVariant);
  if (IsPreRelease(r)) {
    const bool isModel = IsModel(m, Check::k5E3K);
    return (variant ? isModel : !isModel) ? 1 : 0;
  }
  const unsigned flashId = SheetValue(Check::k5E3K, Fact::kFlashId);
  if (!GetFlashID() || gRBuf[2] != ((flashId >> 8) & 0xFF) || gRBuf[3] != (flashId & 0xFF)) {
    return 1;  // not the flash chip of the probed models
  }
  bool bitSet = false;
  if (!ProbeStatusBit(bitSet)) return 0;  // the variant stays unknown: do not risk the image
  return (variant ? !bitSet : bitSet) ? 1 : 0;
}

int Chk9T2W_P(int require) {
  return TagGuard(Check::kLoaderTag, require);
}

int Chk37F6_VK803N(int require) {
  return TagGuard(Check::kModelTag, require);
}

}  // namespace ternavox
