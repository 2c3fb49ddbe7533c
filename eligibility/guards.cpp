#include "eligibility/guards.h"

#include <cstring>
#include <string>

#include "crypto/protection.h"
#include "crypto/rijndael.h"
#include "drive/discovery.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/platform.h"

namespace ternavox {
namespace {

// A revision beginning with this character is a pre-release firmware.
constexpr char kPreReleaseMark = '0';

// Chk61C8P: the WT61C8 model, its variant letter and what its firmware extension says.
constexpr char kWt61c8Model[] = "DVD A  WT61C8PGB";
constexpr char kWt61c8Variant = 'S';
constexpr int kExtByte4 = 4;
constexpr int kExtByte5 = 5;
constexpr char kExtVariantS = 'S';
constexpr char kExtVariantA = 'A';
constexpr char kExtDash = '-';
constexpr char kExtOne = '1';
constexpr char kExtTwo = '2';
constexpr const char* kWt61c8List1[] = {"BV53", "MV54", "QV53", "SV53", "FT32",
                                        "FV53", "9X43", "9TC1", "9V57"};
constexpr const char* kWt61c8List2[] = {"FT21", "FK21", "9M3M", "9Z51"};
constexpr const char* kWt61c8List3[] = {"BV58", "BX43", "BCT2", "BE43",
                                        "DV02", "9I22", "EV03", "9T3R"};
constexpr char kSearchExempt[] = "BV53";  // the memory search does not reject this revision
constexpr char kRevisionBM31[] = "BM31";
constexpr char kRevisionBZ51[] = "BZ51";

// The memory search: 40 reads of 128 bytes of memory selector 0xFF from address 0, gathered in
// the upper half of gRBuf and searched for the model text.
constexpr int kSearchSelector = 0xFF;
constexpr int kSearchReads = 40;
constexpr int kSearchReadLength = kVendorReadLength;
constexpr int kSearchAreaOffset = 8192;
constexpr int kSearchAreaLength = 8192;

// Chk5E3K: the QM5E3K model, its variant letter, the flash chip that has the register probe, and
// the probe's registers.
constexpr char kQm5e3kModel[] = "DVD A  QM5E3K LV";
constexpr char kQm5e3kVariant = 'L';
constexpr int kQm5e3kClearLength = 80;
constexpr int kProbeFlashIdByte2 = 0x00;
constexpr int kProbeFlashIdByte3 = 0x16;
constexpr unsigned kProbeWindow = 0x4810;
constexpr unsigned kProbeControl = 0x4816;
constexpr int kProbeControlInWindow = kProbeControl - kProbeWindow;  // response byte 6
constexpr int kProbeStatusInWindow = 4;                              // the register at 0x4814
constexpr int kProbeControlBit = 0x01;
constexpr int kProbeStatusBit = 0x02;
constexpr unsigned long kProbeSettleUs = 250000;

// The tag guards: the identification block in the drive's flash, and the two tags.
constexpr int kIdBlockOffset = 0x2FA0;
constexpr int kIdBlockLength = kFlashReadLength;
constexpr int kTagClearLength = 1024;
constexpr int kTagLength = 7;
constexpr char kLoaderTag[] = "LD:MELK";
constexpr char kModelTag[] = "VK803N ";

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

template <std::size_t N>
bool InList(const std::string& r, const char* const (&list)[N]) {
  for (const char* item : list) {
    if (r == item) return true;
  }
  return false;
}

// Whether the model text lies in the drive memory that the search reads. gRBuf is cleared first,
// so a failed read leaves zeros in its place, which cannot hold the text.
bool MemoryHoldsModelText() {
  std::memset(gRBuf, 0, kBufferSize);
  for (int i = 0; i < kSearchReads; ++i) {
    const int address = i * kSearchReadLength;
    if (ReadMemory(kSearchSelector, 0, (address >> 8) & 0xFF, address & 0xFF)) {
      std::memcpy(gRBuf + kSearchAreaOffset + address, gRBuf, kSearchReadLength);
    }
  }
  const int textLength = static_cast<int>(std::strlen(kWt61c8Model));
  const unsigned char* area = gRBuf + kSearchAreaOffset;
  for (int at = 0; at + textLength <= kSearchAreaLength; ++at) {
    if (std::memcmp(area + at, kWt61c8Model, textLength) == 0) return true;
  }
  return false;
}

// Chk61C8P for an image of the WT61C8 variant "S".
int Wt61c8VariantS(const std::string& m, const std::string& r, char e4, char e5) {
  if (!IsPreRelease(r) && e4 == kExtVariantS) return 1;
  if (InList(r, kWt61c8List1)) return 0;
  if (InList(r, kWt61c8List2) && e4 == kExtDash && e5 == kExtOne) return 0;
  if (IsPreRelease(r) && m != kWt61c8Model) return 0;
  if (e4 == kExtVariantA) return 0;
  return 1;
}

// Chk61C8P for an image of any other variant.
int Wt61c8OtherVariant(const std::string& m, const std::string& r, char e4, char e5) {
  if (IsPreRelease(r) && m == kWt61c8Model) return 0;
  if (!IsPreRelease(r) && e4 == kExtVariantS) return 0;
  if (IsPreRelease(r)) return 1;
  if (e4 == kExtVariantA) return 1;
  if (MemoryHoldsModelText() && r != kSearchExempt) return 0;
  if (InList(r, kWt61c8List3)) return 0;
  if (r == kRevisionBM31 && e4 == kExtDash && e5 == kExtOne) return 0;
  if (r == kRevisionBZ51 && e4 == kExtDash && e5 == kExtTwo) return 0;
  return 1;
}

// The register probe of the QM5E3K models: sets the control bit, reads the status bit and puts
// the control register back. Returns 1 with the status bit in bitSet when all four commands went
// through; a probe that failed on the way tells nothing. Without the control register's value
// nothing is written.
int ProbeStatusBit(bool& bitSet) {
  if (!ReadXBYTE(kProbeWindow)) return 0;
  const int saved = gRBuf[kProbeControlInWindow];
  bool ok = WriteXBYTE(kProbeControl, saved | kProbeControlBit) != 0;
  platform::Current().SleepMicroseconds(kProbeSettleUs);
  ok = ReadXBYTE(kProbeWindow) != 0 && ok;
  const int status = gRBuf[kProbeStatusInWindow];
  ok = WriteXBYTE(kProbeControl, saved) != 0 && ok;
  platform::Current().SleepMicroseconds(kProbeSettleUs);
  bitSet = (status & kProbeStatusBit) != 0;
  return ok ? 1 : 0;
}

// Reads the identification block (deciphered when the drive demands protection) and tells
// whether it begins with tag. Sets bAES, and on a protected drive the transfer key and IV, from
// the drive's capability.
bool IdentificationBlockHasTag(const char* tag) {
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
  if (!ReadBuffer(kReadBackMode, kFlashBufferId, kIdBlockOffset, kIdBlockLength, 0) ||
      !Received(kIdBlockLength)) {
    return false;
  }
  if (bAES == 1) {
    Decrypt(gRBuf, gWBuf, kIdBlockLength, kModeCBC);
    std::memcpy(gRBuf, gWBuf, kIdBlockLength);
  }
  return std::memcmp(gRBuf, tag, kTagLength) == 0;
}

int TagGuard(const char* tag, int require) {
  const bool present = IdentificationBlockHasTag(tag);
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
  if (ImageVariantLetter(iWhichBin) == kWt61c8Variant) return Wt61c8VariantS(m, r, e4, e5);
  return Wt61c8OtherVariant(m, r, e4, e5);
}

int Chk5E3K() {
  const std::string m = Model();
  const std::string r = Revision();
  std::memset(gRBuf, 0, kQm5e3kClearLength);
  // Variant "L" wants a clear status bit, every other variant a set one.
  const bool variantL = ImageVariantLetter(iWhichBin) == kQm5e3kVariant;
  if (IsPreRelease(r)) {
    const bool isModel = m == kQm5e3kModel;
    return (variantL ? isModel : !isModel) ? 1 : 0;
  }
  if (!GetFlashID() || gRBuf[2] != kProbeFlashIdByte2 || gRBuf[3] != kProbeFlashIdByte3) {
    return 1;  // not the flash chip of the probed models
  }
  bool bitSet = false;
  if (!ProbeStatusBit(bitSet)) return 0;  // the variant stays unknown: do not risk the image
  return (variantL ? !bitSet : bitSet) ? 1 : 0;
}

int Chk9T2W_P(int require) {
  return TagGuard(kLoaderTag, require);
}

int Chk37F6_VK803N(int require) {
  return TagGuard(kModelTag, require);
}

}  // namespace ternavox
