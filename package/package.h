// The firmware package: eleven slots in the .ternavox_package section of the program's own data,
// written by the packing tool, and the readers for their rows.
//
// The slots lie back to back in this order with no padding; the offsets below are fixed for the
// program, the packing tool and every test that builds a package.
#pragma once

#include <cstddef>

namespace ternavox {

constexpr const char* kPackageSectionName = ".ternavox_package";

constexpr std::size_t kTitleSize = 64;
constexpr std::size_t kFlashControlSize = 1536;
constexpr std::size_t kBinFormatSize = 32;
constexpr std::size_t kParaOptionsSize = 44;
constexpr std::size_t kImageAreaSize = 4194368;
constexpr std::size_t kStartRowsSize = 96;
constexpr std::size_t kSizeRowsSize = 96;
constexpr std::size_t kNewFwSize = 64;
constexpr std::size_t kNewBootFwSize = 96;
constexpr std::size_t kAesBufSize = 256;
constexpr std::size_t kAuthorSize = 24;

constexpr std::size_t kTitleOffset = 0;
constexpr std::size_t kFlashControlOffset = 64;
constexpr std::size_t kBinFormatOffset = 1600;
constexpr std::size_t kParaOptionsOffset = 1632;
constexpr std::size_t kImageAreaOffset = 1676;
constexpr std::size_t kStartRowsOffset = 4196044;
constexpr std::size_t kSizeRowsOffset = 4196140;
constexpr std::size_t kNewFwOffset = 4196236;
constexpr std::size_t kNewBootFwOffset = 4196300;
constexpr std::size_t kAesBufOffset = 4196396;
constexpr std::size_t kAuthorOffset = 4196652;
constexpr std::size_t kPackageSize = 4196676;

constexpr int kMaxImages = 4;
constexpr int kRowsPerImage = 8;
constexpr int kFlashControlRowSize = 48;
constexpr int kFlashControlBlockSize = kRowsPerImage * kFlashControlRowSize;  // 384

// Flash-control row fields.
constexpr int kFcLowRevOffset = 0;
constexpr int kFcHighRevOffset = 8;
constexpr int kFcVendorOffset = 16;
constexpr int kFcProductOffset = 28;
constexpr int kFcRevFieldSize = 8;

// Start, size, new-revision and new-boot-revision rows.
constexpr int kStartRowSize = 22;
constexpr int kSizeRowSize = 22;
constexpr int kRowNumberOffset = 11;  // the 10 decimal digits of start and size rows
constexpr int kRowNumberWidth = 10;
constexpr int kSizeVariantOffset = 0;
constexpr int kSizeFormatOffset = 9;
constexpr int kNewFwRowSize = 16;
constexpr int kNewFwTextOffset = 8;
constexpr int kNewBootFwRowSize = 20;
constexpr int kNewBootFwTextOffset = 12;

// Option slot.
constexpr int kOptionDigitBase = 8;  // position p is byte p + 8
constexpr int kOptionFirstDigitByte = 10;
constexpr int kOptionDigitCount = 30;
constexpr int kOptionBitByte = 40;
constexpr int kOptionEndByte = 41;

constexpr int kAuthorHandshakeIndex = 19;  // an asterisk here turns on the handshake

struct PackageSection {
  char _APPTITLE[kTitleSize];
  char _FC[kFlashControlSize];
  unsigned char lBinFormat[kBinFormatSize];
  char _ParaOptions[kParaOptionsSize];
  unsigned char BinBuf[kImageAreaSize];
  char _BIN_START_ADDR[kStartRowsSize];
  char _BINSIZE[kSizeRowsSize];
  char _NEW_FW[kNewFwSize];
  char _NEW_BOOTFW[kNewBootFwSize];
  unsigned char _AESBuf[kAesBufSize];
  char _AUTHOR[kAuthorSize];
};

// The package as the program carries it (lives in .ternavox_package).
extern PackageSection gPackage;

inline constexpr auto& _APPTITLE = gPackage._APPTITLE;
inline constexpr auto& _FC = gPackage._FC;
inline constexpr auto& lBinFormat = gPackage.lBinFormat;
inline constexpr auto& _ParaOptions = gPackage._ParaOptions;
inline constexpr auto& BinBuf = gPackage.BinBuf;
inline constexpr auto& _BIN_START_ADDR = gPackage._BIN_START_ADDR;
inline constexpr auto& _BINSIZE = gPackage._BINSIZE;
inline constexpr auto& _NEW_FW = gPackage._NEW_FW;
inline constexpr auto& _NEW_BOOTFW = gPackage._NEW_BOOTFW;
inline constexpr auto& _AESBuf = gPackage._AESBuf;
inline constexpr auto& _AUTHOR = gPackage._AUTHOR;

// Value of the option digit at position (byte position + 8) of slot; 0 for a null slot or a
// position outside the slot.
int GetParaStrOfPos(const char* slot, int position);

// Signed decimal text of at most width characters: leading zeros skipped, stops at the first
// character that is not a digit.
long ParseDecimalField(const char* text, int width);

// Longest texts the fields hold (each keeps its terminating NUL within its width).
constexpr int kTitleMaxLength = static_cast<int>(kTitleSize) - 1;
constexpr int kAuthorMaxLength = 20;
constexpr int kFcBoundMaxLength = kFcRevFieldSize - 1;  // 7
constexpr int kFcVendorLength = 8;                      // as the drive reports it, space-padded
constexpr int kFcProductLength = 16;
constexpr int kFcVendorFieldSize = 12;
constexpr int kFcProductFieldSize = 20;
constexpr int kNewRevisionMaxLength = kNewFwRowSize - kNewFwTextOffset - 1;              // 7
constexpr int kNewBootRevisionMaxLength = kNewBootFwRowSize - kNewBootFwTextOffset - 1;  // 7
constexpr const char* kEmptyRevision = "N/A    ";  // revision text of an unused image's rows
constexpr const char* kEmptyRowLabel = "#FLSH";    // opens the lowest bound of an empty row
// Matching knows an empty row by the first four characters of the label in its lowest bound.
constexpr std::size_t kEmptyRowMarkLength = 4;
constexpr char kPlainFormatLetter = 'B';           // variant or format letter of a plain image

// Readers of the rows of image n (0..3) of the program's own package.
long ImageStart(int n);
long ImageSize(int n);
char ImageVariantLetter(int n);
char ImageFormatLetter(int n);
const char* NewRevision(int n);
const char* NewBootRevision(int n);
// Flash-control row r (0..7) of image n: 48 bytes.
char* FlashControlRow(int n, int r);

// The same readers over any package section (the packing tool reads other programs' packages).
long ImageStart(const PackageSection& p, int n);
long ImageSize(const PackageSection& p, int n);
char ImageVariantLetter(const PackageSection& p, int n);
char ImageFormatLetter(const PackageSection& p, int n);
const char* NewRevision(const PackageSection& p, int n);
const char* NewBootRevision(const PackageSection& p, int n);
const char* FlashControlRow(const PackageSection& p, int n, int r);
// The image-count digit and the sealed flag of a section's option slot.
int ImageCount(const PackageSection& p);
bool PackageSealed(const PackageSection& p);

// Length of the area that unsealing deciphers for an image of size bytes: (size + 16) rounded
// down to whole 16-byte blocks.
long SealedLength(long size);

// What the start-up check found wrong; image and other are image indices (0..3) where they apply.
enum class PackageFault { kNone, kOptionSlot, kImageCount, kOutsideArea, kEmptyImage, kOverlap };
struct PackageCheck {
  PackageFault fault = PackageFault::kNone;
  int image = -1;
  int other = -1;
};

// Checks what the packing tool guarantees: image count 1..4 (count 0 is left to the command line),
// every image in use not empty and (with its sealed area when sealed) inside the image area, no
// two images overlapping, the option slot intact. On failure writes a one-line reason.
PackageCheck CheckPackageSection(const PackageSection& p, char* reason, std::size_t reasonSize);
// The check of the program's own package; false after writing the reason.
bool CheckPackage(char* reason, std::size_t reasonSize);

// The title slot of an unfilled package. A title that begins with the prefix counts as not filled
// in: the program then shows its built-in title.
constexpr const char* kTitlePlaceholderText = "APP_TITLE_HERE";
constexpr const char* kTitlePlaceholderPrefix = "APP_TITLE_HER";

// Writes the unfilled package into p: the layout the program carries as built, every key text and
// empty-row label in place, no image.
void ClearPackage(PackageSection& p);

// Writers of the fields, for the packing tool. Each writes its whole field: the text, then zero
// fill; a text longer than the field allows is cut to it (the tool refuses such texts before).
void PutTitle(PackageSection& p, const char* text);
// The author text; handshake puts the asterisk at the 20th character that turns on the handshake.
void PutAuthor(PackageSection& p, const char* text, bool handshake);
// Option digit at position (2..31), value 0..9.
void PutOptionDigit(PackageSection& p, int position, int digit);
// Sets or clears the bits of mask in the option bit byte.
void PutOptionBits(PackageSection& p, int mask, bool on);
// Start, size, new-revision and new-boot-revision rows of image n (0..3), key texts included.
void PutImageRows(PackageSection& p, int n, long start, long size, char variant, char format,
                  const char* newRevision, const char* newBootRevision);
// Flash-control row r of image n holding a rule (an empty text places no condition).
void PutRuleRow(PackageSection& p, int n, int r, const char* low, const char* high,
                const char* vendor, const char* product);
// Flash-control row r of image n as an empty row: its labels, every other byte zero.
void PutEmptyRuleRow(PackageSection& p, int n, int r);

}  // namespace ternavox
