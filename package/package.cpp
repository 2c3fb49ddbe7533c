#include "package/package.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace ternavox {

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
#define TV_FC_ROW(i, r) TV_FC_ROW_HEAD(i, r) "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
#define TV_FC_BLOCK(i) \
  TV_FC_ROW(i, 1)      \
  TV_FC_ROW(i, 2) TV_FC_ROW(i, 3) TV_FC_ROW(i, 4) TV_FC_ROW(i, 5) TV_FC_ROW(i, 6) TV_FC_ROW(i, 7)

#define TV_DIGITS10 "0000000000"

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

int GetParaStrOfPos(const char* slot, int position) {
  // Positions 1..35 lie inside the 44-byte slot; no caller asks for any other.
  if (slot == nullptr || position < 1 ||
      position + kOptionDigitBase >= static_cast<int>(kParaOptionsSize)) {
    return 0;
  }
  return slot[position + kOptionDigitBase] - '0';
}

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

long ImageStart(int n) {
  return ParseDecimalField(_BIN_START_ADDR + n * kStartRowSize + kRowNumberOffset, kRowNumberWidth);
}

long ImageSize(int n) {
  return ParseDecimalField(_BINSIZE + n * kSizeRowSize + kRowNumberOffset, kRowNumberWidth);
}

char ImageVariantLetter(int n) {
  return _BINSIZE[n * kSizeRowSize + kSizeVariantOffset];
}

char ImageFormatLetter(int n) {
  return _BINSIZE[n * kSizeRowSize + kSizeFormatOffset];
}

const char* NewRevision(int n) {
  return _NEW_FW + n * kNewFwRowSize + kNewFwTextOffset;
}

const char* NewBootRevision(int n) {
  return _NEW_BOOTFW + n * kNewBootFwRowSize + kNewBootFwTextOffset;
}

char* FlashControlRow(int n, int r) {
  return _FC + n * kFlashControlBlockSize + r * kFlashControlRowSize;
}

long SealedLength(long size) {
  return (size + 16) / 16 * 16;
}

namespace {

constexpr int kImageCountPosition = 11;
constexpr int kEncryptPosition = 30;

bool OptionSlotIntact() {
  if (std::memcmp(_ParaOptions, "PARA_OPT=", 9) != 0) return false;
  for (int b = kOptionFirstDigitByte; b < kOptionFirstDigitByte + kOptionDigitCount; ++b) {
    if (_ParaOptions[b] < '0' || _ParaOptions[b] > '9') return false;
  }
  return _ParaOptions[kOptionEndByte] == '\0';
}

}  // namespace

bool CheckPackage(char* reason, std::size_t reasonSize) {
  if (!OptionSlotIntact()) {
    snprintf(reason, reasonSize, "the package's option slot is damaged");
    return false;
  }
  const int count = GetParaStrOfPos(_ParaOptions, kImageCountPosition);
  if (count < 0 || count > kMaxImages) {
    snprintf(reason, reasonSize, "the package names %d images; 1 to 4 are possible", count);
    return false;
  }
  const bool sealed = GetParaStrOfPos(_ParaOptions, kEncryptPosition) != 0;
  for (int n = 0; n < count; ++n) {
    const long start = ImageStart(n);
    const long size = ImageSize(n);
    const long extent = sealed ? SealedLength(size) : size;
    if (start < 0 || size < 0 || start > static_cast<long>(kImageAreaSize) ||
        extent > static_cast<long>(kImageAreaSize) - start) {
      snprintf(reason, reasonSize, "image %d of the package lies outside the image area", n + 1);
      return false;
    }
    if (size == 0) {
      // Nothing to send: a drive would be told the update is done without having received one.
      snprintf(reason, reasonSize, "image %d of the package is empty", n + 1);
      return false;
    }
    for (int m = 0; m < n; ++m) {
      const long otherStart = ImageStart(m);
      const long otherEnd = otherStart + ImageSize(m);
      if (size > 0 && otherEnd > otherStart && start < otherEnd && otherStart < start + size) {
        snprintf(reason, reasonSize, "images %d and %d of the package overlap", m + 1, n + 1);
        return false;
      }
    }
  }
  return true;
}

}  // namespace ternavox
