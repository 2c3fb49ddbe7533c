/*
 * Holds the package slots the program carries and the code that reads, checks and writes them. The
 * static assertions tie the struct to the shared offsets. gPackage starts as the unfilled package
 * spelled out in string literals, the same bytes ClearPackage writes at run time. Readers find an
 * image's rows by fixed row sizes and parse their ten-digit numbers, in one form over any section
 * and one over gPackage. CheckPackageSection reads the option slot first, since the image count
 * and sealed flag come from it.
 */
#include "package/package.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ternavox {

// Any padding or reordering of the members fails the build here instead of shifting bytes the
// packing tool and tests rely on.
static_assert(offsetof(PackageSection, _APPTITLE) == kTitleOffset);
static_assert(offsetof(PackageSection, _FC) == kFlashControlOffset);
static_assert(offsetof(PackageSection, lBinFormat) == kBinFormatOffset);
static_assert(offsetof(PackageSection, _ParaOptions) == kParaOptionsOffset);
static_assert(offsetof(PackageSection, BinBuf) == kImageAreaOffset);
static_assert(offsetof(PackageSection, _BIN_START_ADDR) == kStartRowsOffset);
static_assert(offsetof(PackageSection, _BINSIZE) == kSizeRowsOffset);
static_assert(offsetof(PackageSection, _NEW_FW) == kNewFwOffset);
static_assert(offsetof(PackageSection, _NEW_BOOTFW) == kNewBootFwOffset);
static_assert(offsetof(PackageSection, _AESBuf) == kAesBufOffset);
static_assert(offsetof(PackageSection, _AUTHOR) == kAuthorOffset);
static_assert(sizeof(PackageSection) == kPackageSize);

// Unfilled package: every key text and empty-row label in place, no image. An empty flash-control
// row is "#FLSH" + image digit + row digit, and a "#" opening each of the other three fields.
#define TV_FC_ROW_HEAD(i, r) \
  "#FLSH" #i #r              \
  "\0"                       \
  "#\0\0\0\0\0\0\0"          \
  "#\0\0\0\0\0\0\0\0\0\0\0"  \
  "#"
// A row is 48 bytes: the 29-byte head puts "#FLSH11" at 0 and a "#" at 8, 16 and 28, matching the
// field offsets, and 19 zeros fill it out.
#define TV_FC_ROW(i, r) TV_FC_ROW_HEAD(i, r) "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
// A block holds rows 1 to 7; row 8 is added separately so the very last row can be written as its
// head alone.
#define TV_FC_BLOCK(i) \
  TV_FC_ROW(i, 1)      \
  TV_FC_ROW(i, 2) TV_FC_ROW(i, 3) TV_FC_ROW(i, 4) TV_FC_ROW(i, 5) TV_FC_ROW(i, 6) TV_FC_ROW(i, 7)

// After an 11-character key such as "BIN_START1=", these ten digits sit at byte 11 and the
// literal's NUL at byte 21, filling the 22-byte row.
#define TV_DIGITS10 "0000000000"

// ClearPackage writes the same layout into any section.
__attribute__((section(".ternavox_package"))) PackageSection gPackage = {
    "APP_TITLE_HERE",
    // The last row is written without its trailing zeros, which the aggregate fills in.
    TV_FC_BLOCK(1) TV_FC_ROW(1, 8) TV_FC_BLOCK(2) TV_FC_ROW(2, 8) TV_FC_BLOCK(3) TV_FC_ROW(3, 8)
        TV_FC_BLOCK(4) TV_FC_ROW_HEAD(4, 8),
    {0xFF, 0xFF, 0xFF, 0xFF},
    "PARA_OPT=\0"
    "000000000000000000000000000000",
    {},
    "BIN_START1=" TV_DIGITS10
    "\0"
    "BIN_START2=" TV_DIGITS10
    "\0"
    "BIN_START3=" TV_DIGITS10
    "\0"
    "BIN_START4=" TV_DIGITS10,
    "BIN_SIZE1 =" TV_DIGITS10
    "\0"
    "BIN_SIZE2 =" TV_DIGITS10
    "\0"
    "BIN_SIZE3 =" TV_DIGITS10
    "\0"
    "BIN_SIZE4 =" TV_DIGITS10,
    "NEW_FW1=N/A    \0"
    "NEW_FW2=N/A    \0"
    "NEW_FW3=N/A    \0"
    "NEW_FW4=N/A    ",
    "NEW_BOOTFW1=N/A    \0"
    "NEW_BOOTFW2=N/A    \0"
    "NEW_BOOTFW3=N/A    \0"
    "NEW_BOOTFW4=N/A    ",
    {},
    "",
};

#undef TV_FC_ROW_HEAD
#undef TV_FC_ROW
#undef TV_FC_BLOCK
#undef TV_DIGITS10

// The digit of position p sits at byte p + 8: the image count (11) at byte 19, the sealed flag
// (30) at byte 38. A non-digit byte yields its distance from '0', not a digit value.
int GetParaStrOfPos(const char* slot, int position) {
  // Positions 1..35 lie inside the 44-byte slot; no caller asks for any other.
  if (slot == nullptr || position < 1 ||
      position + kOptionDigitBase >= static_cast<int>(kParaOptionsSize)) {
    return 0;
  }
  return slot[position + kOptionDigitBase] - '0';
}

// An optional sign, then digits until width or the first non-digit. "0000065536" gives 65536,
// "-12" followed by NUL gives -12, and a text with no digits gives 0.
long ParseDecimalField(const char* text, int width) {
  int i = 0;
  bool negative = false;
  if (i < width && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < width && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return static_cast<long>(negative ? -value : value);
}

// Row n begins n * 22 bytes in, with its number at byte 11; image 1's start digits are bytes 33 to
// 42 of the slot.
long ImageStart(const PackageSection& p, int n) {
  return ParseDecimalField(p._BIN_START_ADDR + n * kStartRowSize + kRowNumberOffset,
                           kRowNumberWidth);
}

long ImageSize(const PackageSection& p, int n) {
  return ParseDecimalField(p._BINSIZE + n * kSizeRowSize + kRowNumberOffset, kRowNumberWidth);
}

// The variant letter is the first byte of the size row (the 'B' of "BIN_SIZE"), and the format
// letter is byte 9, just before the '='.
char ImageVariantLetter(const PackageSection& p, int n) {
  return p._BINSIZE[n * kSizeRowSize + kSizeVariantOffset];
}

char ImageFormatLetter(const PackageSection& p, int n) {
  return p._BINSIZE[n * kSizeRowSize + kSizeFormatOffset];
}

// Points past the 8-byte "NEW_FWn=" key at the revision text; it is not a copy.
const char* NewRevision(const PackageSection& p, int n) {
  return p._NEW_FW + n * kNewFwRowSize + kNewFwTextOffset;
}

const char* NewBootRevision(const PackageSection& p, int n) {
  return p._NEW_BOOTFW + n * kNewBootFwRowSize + kNewBootFwTextOffset;
}

// Row r of image n is n * 384 + r * 48 bytes into the slot: image 2, row 3 starts at 912.
const char* FlashControlRow(const PackageSection& p, int n, int r) {
  return p._FC + n * kFlashControlBlockSize + r * kFlashControlRowSize;
}

// These forms read gPackage through the section-taking readers above.
long ImageStart(int n) {
  return ImageStart(gPackage, n);
}

long ImageSize(int n) {
  return ImageSize(gPackage, n);
}

char ImageVariantLetter(int n) {
  return ImageVariantLetter(gPackage, n);
}

char ImageFormatLetter(int n) {
  return ImageFormatLetter(gPackage, n);
}

const char* NewRevision(int n) {
  return NewRevision(gPackage, n);
}

const char* NewBootRevision(int n) {
  return NewBootRevision(gPackage, n);
}

char* FlashControlRow(int n, int r) {
  return _FC + n * kFlashControlBlockSize + r * kFlashControlRowSize;
}

// Worked numbers: size 10 gives 16, 16384 gives 16400, 131072 gives 131088, and 0 gives 16. The
// result always exceeds size by 1 to 16.
long SealedLength(long size) {
  return (size + 16) / 16 * 16;
}

namespace {

constexpr int kImageCountPosition = 11;
constexpr int kEncryptPosition = 30;
constexpr const char* kOptionKey = "PARA_OPT=";
constexpr std::size_t kOptionKeyLength = 9;

// Checks the key bytes 0 to 8, that bytes 10 to 39 are all digits, and a NUL at byte 41.
bool OptionSlotIntact(const PackageSection& p) {
  if (std::memcmp(p._ParaOptions, kOptionKey, kOptionKeyLength) != 0) return false;
  for (int b = kOptionFirstDigitByte; b < kOptionFirstDigitByte + kOptionDigitCount; ++b) {
    if (p._ParaOptions[b] < '0' || p._ParaOptions[b] > '9') return false;
  }
  return p._ParaOptions[kOptionEndByte] == '\0';
}

PackageCheck Fault(PackageFault fault, int image = -1, int other = -1) {
  PackageCheck c;
  c.fault = fault;
  c.image = image;
  c.other = other;
  return c;
}

// Copies text into a field of width bytes: at most width - 1 characters, then zero fill.
void PutField(char* field, std::size_t width, const char* text) {
  std::memset(field, 0, width);
  std::memcpy(field, text, strnlen(text, width - 1));
}

}  // namespace

int ImageCount(const PackageSection& p) {
  return GetParaStrOfPos(p._ParaOptions, kImageCountPosition);
}

bool PackageSealed(const PackageSection& p) {
  return GetParaStrOfPos(p._ParaOptions, kEncryptPosition) != 0;
}

// The checks run in order and the first failure returns. A count of 0 passes with no image
// checked.
PackageCheck CheckPackageSection(const PackageSection& p, char* reason, std::size_t reasonSize) {
  if (!OptionSlotIntact(p)) {
    snprintf(reason, reasonSize, "the package's option slot is damaged");
    return Fault(PackageFault::kOptionSlot);
  }
  const int count = ImageCount(p);
  if (count < 0 || count > kMaxImages) {
    snprintf(reason, reasonSize, "the package names %d images; 1 to 4 are possible", count);
    return Fault(PackageFault::kImageCount);
  }
  const bool sealed = PackageSealed(p);
  for (int n = 0; n < count; ++n) {
    const long start = ImageStart(p, n);
    const long size = ImageSize(p, n);
    // A sealed image claims its deciphered length: start 65536 with size 131072 needs 65536 +
    // 131088 bytes to fit in the area.
    const long extent = sealed ? SealedLength(size) : size;
    // Start is bounded by the area first, so area minus start is never negative.
    if (start < 0 || size < 0 || start > static_cast<long>(kImageAreaSize) ||
        extent > static_cast<long>(kImageAreaSize) - start) {
      snprintf(reason, reasonSize, "image %d of the package lies outside the image area", n + 1);
      return Fault(PackageFault::kOutsideArea, n);
    }
    if (size == 0) {
      // Nothing to send: a drive would be told the update is done without having received one.
      snprintf(reason, reasonSize, "image %d of the package is empty", n + 1);
      return Fault(PackageFault::kEmptyImage, n);
    }
    // Each image is compared only with earlier ones, so each pair is checked once. The ranges are
    // half-open over plain sizes: images at 0 (16384 bytes) and at 16384 touch but do not overlap.
    for (int m = 0; m < n; ++m) {
      const long otherStart = ImageStart(p, m);
      const long otherEnd = otherStart + ImageSize(p, m);
      if (size > 0 && otherEnd > otherStart && start < otherEnd && otherStart < start + size) {
        snprintf(reason, reasonSize, "images %d and %d of the package overlap", m + 1, n + 1);
        return Fault(PackageFault::kOverlap, n, m);
      }
    }
  }
  return Fault(PackageFault::kNone);
}

bool CheckPackage(char* reason, std::size_t reasonSize) {
  return CheckPackageSection(gPackage, reason, reasonSize).fault == PackageFault::kNone;
}

// Zeroing first leaves the separator byte 9, the bit byte 40, the end byte 41, the key material
// and the author all zero, as in gPackage's initializer.
void ClearPackage(PackageSection& p) {
  std::memset(&p, 0, sizeof p);
  PutTitle(p, kTitlePlaceholderText);
  for (int n = 0; n < kMaxImages; ++n) {
    for (int r = 0; r < kRowsPerImage; ++r) PutEmptyRuleRow(p, n, r);
    // Variant 'B' and format ' ' spell "BIN_SIZE1 =" with zero start and size, and the revisions
    // read "N/A    ".
    PutImageRows(p, n, 0, 0, kPlainFormatLetter, ' ', kEmptyRevision, kEmptyRevision);
  }
  std::memset(p.lBinFormat, 0xFF, sizeof(int32_t));
  std::memcpy(p._ParaOptions, kOptionKey, kOptionKeyLength);
  std::memset(p._ParaOptions + kOptionFirstDigitByte, '0', kOptionDigitCount);
}

void PutTitle(PackageSection& p, const char* text) {
  PutField(p._APPTITLE, kTitleSize, text);
}

// The text keeps at most 20 characters. With handshake on, "abc" leaves bytes 3 to 18 zero and '*'
// at byte 19, so the text read up to its NUL is still "abc".
void PutAuthor(PackageSection& p, const char* text, bool handshake) {
  std::memset(p._AUTHOR, 0, kAuthorSize);
  std::memcpy(p._AUTHOR, text, strnlen(text, kAuthorMaxLength));
  if (handshake) p._AUTHOR[kAuthorHandshakeIndex] = '*';
}

// No range check is made; position 11 writes byte 19.
void PutOptionDigit(PackageSection& p, int position, int digit) {
  p._ParaOptions[position + kOptionDigitBase] = static_cast<char>('0' + digit);
}

// Only the bits in mask change; the other bits of byte 40 are kept.
void PutOptionBits(PackageSection& p, int mask, bool on) {
  unsigned char bits = static_cast<unsigned char>(p._ParaOptions[kOptionBitByte]);
  bits = static_cast<unsigned char>(on ? bits | mask : bits & ~mask);
  p._ParaOptions[kOptionBitByte] = static_cast<char>(bits);
}

// For image 0 at 65536 the start row reads "BIN_START1=0000065536": 21 characters and a NUL in 22
// bytes.
void PutImageRows(PackageSection& p, int n, long start, long size, char variant, char format,
                  const char* newRevision, const char* newBootRevision) {
  char row[32];
  snprintf(row, sizeof row, "BIN_START%d=%010ld", n + 1, start);
  PutField(p._BIN_START_ADDR + n * kStartRowSize, kStartRowSize, row);
  snprintf(row, sizeof row, "%cIN_SIZE%d%c=%010ld", variant, n + 1, format, size);
  PutField(p._BINSIZE + n * kSizeRowSize, kSizeRowSize, row);
  // The key is written first because PutField zero-fills the whole row. The revision text then
  // goes to byte 8; the reverse order would erase it.
  char* fw = p._NEW_FW + n * kNewFwRowSize;
  snprintf(row, sizeof row, "NEW_FW%d=", n + 1);
  PutField(fw, kNewFwRowSize, row);
  PutField(fw + kNewFwTextOffset, kNewFwRowSize - kNewFwTextOffset, newRevision);
  char* boot = p._NEW_BOOTFW + n * kNewBootFwRowSize;
  snprintf(row, sizeof row, "NEW_BOOTFW%d=", n + 1);
  PutField(boot, kNewBootFwRowSize, row);
  PutField(boot + kNewBootFwTextOffset, kNewBootFwRowSize - kNewBootFwTextOffset, newBootRevision);
}

// The fields at 0, 8, 16 and 28 are 8, 8, 12 and 20 bytes wide and each keeps a NUL; an empty text
// leaves its field all zero.
void PutRuleRow(PackageSection& p, int n, int r, const char* low, const char* high,
                const char* vendor, const char* product) {
  char* row = p._FC + n * kFlashControlBlockSize + r * kFlashControlRowSize;
  PutField(row + kFcLowRevOffset, kFcRevFieldSize, low);
  PutField(row + kFcHighRevOffset, kFcRevFieldSize, high);
  PutField(row + kFcVendorOffset, kFcVendorFieldSize, vendor);
  PutField(row + kFcProductOffset, kFcProductFieldSize, product);
}

// Image 0, row 0 gets "#FLSH11" with "#" in the other three fields, the same bytes TV_FC_ROW lays
// down.
void PutEmptyRuleRow(PackageSection& p, int n, int r) {
  char label[32];
  snprintf(label, sizeof label, "%s%d%d", kEmptyRowLabel, n + 1, r + 1);
  PutRuleRow(p, n, r, label, "#", "#", "#");
}

}  // namespace ternavox
