/*
 * Writes package sections at fixed offsets from a PackageBuilder description. Section lays out the
 * plain bytes, and Build adds sealing, enciphering each counted image with AES-128-ECB once Seal
 * has set a key. BuildDigests hashes the plain images with SHA-256. Load copies both into the
 * program's gPackage and gDigest, SavedPackage restores those around a test, and PatternBytes
 * supplies repeatable image contents.
 */
#include "tests/support/package_builder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <stdexcept>

#include "crypto/digest.h"
#include "package/package.h"

namespace ternavox::testing {
namespace {

// The package layout as the format's table gives it (offsets in the section), written here from
// literals so that a slot the program places elsewhere shows as a failing test.
constexpr std::size_t kTitleAt = 0;
constexpr std::size_t kTitleSize = 64;
constexpr std::size_t kRulesAt = 64;  // 4 images x 8 rows x 48 bytes
constexpr std::size_t kRuleRowSize = 48;
constexpr std::size_t kRuleImageSize = 8 * kRuleRowSize;
constexpr std::size_t kReservedAt = 1600;  // a 32-bit word with every bit set, then zeros
constexpr std::size_t kOptionsAt = 1632;   // "PARA_OPT=", NUL, digits of positions 2..31, bits
// "PARA_OPT=" and a NUL fill bytes 0..9 of the slot and the 30 digits fill bytes 10..39, so the
// bit byte lands at 1632 + 40 = 1672.
constexpr std::size_t kOptionBitsAt = kOptionsAt + 40;
constexpr std::size_t kImageAreaAt = 1676;
constexpr std::size_t kStartRowsAt = 4196044;  // 4 rows of 22 bytes
constexpr std::size_t kSizeRowsAt = 4196140;   // 4 rows of 22 bytes
constexpr std::size_t kNumberRowSize = 22;
constexpr std::size_t kNewFwAt = 4196236;  // 4 rows of 16 bytes, the text from byte 8
constexpr std::size_t kNewFwRowSize = 16;
constexpr std::size_t kNewBootFwAt = 4196300;  // 4 rows of 20 bytes, the text from byte 12
constexpr std::size_t kNewBootFwRowSize = 20;
constexpr std::size_t kAesBufAt = 4196396;
constexpr std::size_t kAuthorAt = 4196652;
constexpr std::size_t kAuthorSize = 24;
constexpr std::size_t kAuthorMaxLength = 20;
constexpr std::size_t kSectionSize = 4196676;
constexpr std::size_t kImageAreaSize = kStartRowsAt - kImageAreaAt;  // 4 MiB + 64
constexpr int kImages = 4;
constexpr int kRowsPerImage = 8;
// Image digests: a section of their own, one SHA-256 per image slot.
constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kDigestsSize = 4 * kDigestSize;
// Key material: the start index at byte 92, key byte i at (index + 11 i) mod 256.
constexpr std::size_t kKeyIndexAt = 92;
constexpr std::size_t kKeyStride = 11;

// Writes text into the width bytes at at: the text (at most width - 1 characters), zero fill.
void PutField(std::vector<uint8_t>& s, std::size_t at, std::size_t width, const std::string& text) {
  // Clearing the whole width first leaves zeros after a shorter text, not earlier bytes. Copying
  // at most width - 1 keeps a trailing zero, so "ABCDEFGHI" in an 8-byte field becomes "ABCDEFG"
  // and a NUL.
  std::fill(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + width), 0);
  std::copy_n(text.begin(), std::min(text.size(), width - 1), s.begin() + static_cast<long>(at));
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

void PutRuleRow(std::vector<uint8_t>& s, int n, int r, const FcRowSpec& row) {
  // Rule row r of image slot n: for n = 1, r = 2 it starts at 64 + 384 + 96 = 544; its four fields
  // take 8, 8, 12 and 20 bytes, filling the 48-byte row.
  const std::size_t at = kRulesAt + static_cast<std::size_t>(n) * kRuleImageSize +
                         static_cast<std::size_t>(r) * kRuleRowSize;
  PutField(s, at, 8, row.low);
  PutField(s, at + 8, 8, row.high);
  PutField(s, at + 16, 12, row.vendor);
  PutField(s, at + 28, 20, row.product);
}

void PutImageRows(std::vector<uint8_t>& s, int n, long start, long size, char variant,
                  char format, const std::string& newFw, const std::string& newBootFw) {
  const std::size_t k = static_cast<std::size_t>(n);
  // Labels count images from 1, and numbers are ten zero-padded digits: image 1 at start 4096
  // gives "BIN_START1=0000004096", 21 characters plus the NUL in a 22-byte row.
  PutField(s, kStartRowsAt + k * kNumberRowSize, kNumberRowSize,
           Format("BIN_START%d=%010ld", n + 1, start));
  PutField(s, kSizeRowsAt + k * kNumberRowSize, kNumberRowSize,
           Format("%cIN_SIZE%d%c=%010ld", variant, n + 1, format, size));
  // Names are cut to seven characters: "NEW_FW1=" plus seven fills 15 of 16 bytes, and
  // "NEW_BOOTFW1=" plus seven fills 19 of 20, each leaving a NUL.
  PutField(s, kNewFwAt + k * kNewFwRowSize, kNewFwRowSize,
           Format("NEW_FW%d=", n + 1) + newFw.substr(0, 7));
  PutField(s, kNewBootFwAt + k * kNewBootFwRowSize, kNewBootFwRowSize,
           Format("NEW_BOOTFW%d=", n + 1) + newBootFw.substr(0, 7));
}

long SpecSize(const ImageSpec& img) {
  return img.size >= 0 ? img.size : static_cast<long>(img.bytes.size());
}

// Enciphers the sealed area ((size + 16) rounded down to whole blocks) of every counted image,
// last first, so that the program's deciphering in image order (which takes a block shared by two
// sealed areas twice) restores the plain bytes. Straight through libcrypto rather than the
// program's sealing, so the unsealing has a referee.
void SealImages(std::vector<uint8_t>& s, const std::vector<ImageSpec>& images, const AesKey& key,
                int imageCount) {
  for (int n = imageCount - 1; n >= 0; --n) {
    const bool given = n < static_cast<int>(images.size());
    // A slot counted but not given in images is treated as start 0 and size 0, so the first 16
    // bytes of the area are still enciphered for it.
    const long start = given ? images[static_cast<std::size_t>(n)].start : 0;
    const long size = given ? SpecSize(images[static_cast<std::size_t>(n)]) : 0;
    const long area = static_cast<long>(kImageAreaSize);
    if (start < 0 || start >= area || size < 0) continue;
    // room keeps the enciphered length inside the area, and length rounds size + 16 down to whole
    // blocks: size 100 gives 112, and size 32 gives 48.
    const long room = (area - start) / 16 * 16;
    const long length = std::min((size + 16) / 16 * 16, room);
    AesEcb(key, s.data() + kImageAreaAt + start, static_cast<std::size_t>(length), true);
  }
}

}  // namespace

PackageBuilder::PackageBuilder() {
  digits.fill('0');
}

PackageBuilder& PackageBuilder::Option(int position, int value) {
  // Position 2 maps to digits[0] and 31 to digits[29]; at() throws std::out_of_range outside
  // 2..31, and values 0..9 give that digit character.
  digits.at(static_cast<std::size_t>(position - 2)) = static_cast<char>('0' + value);
  return *this;
}

PackageBuilder& PackageBuilder::Seal(const AesKey& key, uint8_t index) {
  // The key is placed into a copy, so a throw below leaves aesBuf as it was.
  std::array<uint8_t, 256> placed = aesBuf;
  placed[kKeyIndexAt] = index;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Byte i goes to (index + 11 i) mod 256: index 5 puts key bytes 0, 1 and 2 at 5, 16 and 27.
    const std::size_t at = (index + i * kKeyStride) % placed.size();
    // With index 4, key byte 8 lands at 4 + 88 = 92, the index byte, which is allowed only when
    // that key byte is itself 4.
    if (at == kKeyIndexAt && key[i] != index) {
      throw std::invalid_argument("key byte would sit on the index byte");
    }
    placed[at] = key[i];
  }
  aesBuf = placed;
  sealKey = key;
  return Option(kOptEncrypt, 1);
}

ImageSpec& PackageBuilder::AddImage(std::vector<uint8_t> bytes, long start,
                                    const std::string& newFw) {
  ImageSpec image;
  image.bytes = std::move(bytes);
  image.start = start;
  image.newFw = newFw;
  images.push_back(std::move(image));
  return images.back();
}

std::vector<uint8_t> PackageBuilder::Build() const {
  return Section(true);
}

std::vector<uint8_t> PackageBuilder::BuildDigests() const {
  const std::vector<uint8_t> plain = Section(false);
  std::vector<uint8_t> table(kDigestsSize, 0);
  // Only the first min(count, 4) slots that are also given in images get a digest: count 3 with
  // two images fills two digests and leaves the third zero.
  const int imageCount = std::min(count >= 0 ? count : static_cast<int>(images.size()), kImages);
  for (int n = 0; n < imageCount && n < static_cast<int>(images.size()); ++n) {
    const ImageSpec& img = images[static_cast<std::size_t>(n)];
    const long size = SpecSize(img);
    const long area = static_cast<long>(kImageAreaSize);
    // Images outside the area are refused before any digest is looked at.
    if (img.start < 0 || size < 0 || img.start > area || size > area - img.start) continue;
    unsigned int produced = 0;
    if (EVP_Digest(plain.data() + kImageAreaAt + img.start, static_cast<std::size_t>(size),
                   table.data() + static_cast<std::size_t>(n) * kDigestSize, &produced,
                   EVP_sha256(), nullptr) != 1 ||
        produced != kDigestSize) {
      throw std::runtime_error("libcrypto refused SHA-256");
    }
  }
  return table;
}

std::vector<uint8_t> PackageBuilder::Section(bool seal) const {
  std::vector<uint8_t> s(kSectionSize, 0);
  PutField(s, kTitleAt, kTitleSize, title);
  for (int n = 0; n < kImages; ++n) {
    const ImageSpec* img = n < static_cast<int>(images.size())
                               ? &images[static_cast<std::size_t>(n)]
                               : nullptr;
    for (int r = 0; r < kRowsPerImage; ++r) {
      if (img != nullptr && r < static_cast<int>(img->rows.size())) {
        PutRuleRow(s, n, r, img->rows[static_cast<std::size_t>(r)]);
      } else {  // an empty row: its label, "#" in the other fields
        PutRuleRow(s, n, r, {Format("#FLSH%d%d", n + 1, r + 1), "#", "#", "#"});
      }
    }
    if (img == nullptr) {
      // Slots past the given images get start 0, size 0 and "N/A" names in their rows, but no
      // image bytes.
      PutImageRows(s, n, 0, 0, 'B', ' ', "N/A    ", "N/A    ");
      continue;
    }
    PutImageRows(s, n, img->start, SpecSize(*img), img->variant, img->format, img->newFw,
                 img->newBootFw);
    if (!img->bytes.empty()) {
      // Bytes are copied only while they fit: an image starting 64 bytes before the end of the
      // area keeps its first 64 bytes, and one starting outside the area copies none.
      const std::size_t room =
          img->start >= 0 && static_cast<std::size_t>(img->start) < kImageAreaSize
              ? kImageAreaSize - static_cast<std::size_t>(img->start)
              : 0;
      std::copy_n(img->bytes.begin(), std::min(room, img->bytes.size()),
                  s.begin() + static_cast<long>(kImageAreaAt) + img->start);
    }
  }

  std::fill_n(s.begin() + kReservedAt, 4, 0xFF);
  const std::string key = "PARA_OPT=";
  std::copy(key.begin(), key.end(), s.begin() + kOptionsAt);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    s[kOptionsAt + 10 + i] = static_cast<uint8_t>(digits[i]);
  }
  const int imageCount = count >= 0 ? count : static_cast<int>(images.size());
  // Position p sits at kOptionsAt + 8 + p, so this overwrites whatever Option(kOptImageCount, ...)
  // put in digits; count 2 writes '2'.
  s[kOptionsAt + 8 + kOptImageCount] = static_cast<uint8_t>('0' + imageCount);
  s[kOptionBitsAt] = bitByte;

  // Only bytes inside the image area are enciphered; aesBuf and the author are written after it,
  // lie past the area and stay plain.
  if (seal && sealKey) SealImages(s, images, *sealKey, std::min(imageCount, kImages));

  std::copy(aesBuf.begin(), aesBuf.end(), s.begin() + kAesBufAt);
  PutField(s, kAuthorAt, kAuthorSize, author.substr(0, kAuthorMaxLength));
  return s;
}

void PackageBuilder::Load() const {
  const std::vector<uint8_t> blob = Build();
  if (blob.size() != sizeof gPackage) {
    throw std::logic_error("the program's package section is not the format's 4,196,676 bytes");
  }
  std::memcpy(&gPackage, blob.data(), blob.size());
  // Digests are written only for a sealed package with digests set; otherwise 128 zero bytes
  // replace whatever gDigest held.
  const std::vector<uint8_t> digest =
      sealKey && digests ? BuildDigests() : std::vector<uint8_t>(kDigestsSize, 0);
  if (digest.size() != sizeof gDigest) {
    throw std::logic_error("the program's digest section is not the format's 128 bytes");
  }
  std::memcpy(&gDigest, digest.data(), digest.size());
}

void AesEcb(const AesKey& key, uint8_t* data, std::size_t length, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  int produced = 0;
  // Every step must succeed: a length that is not a multiple of 16 fails before libcrypto is
  // touched, padding is off so the output length equals the input length, and length 0 skips the
  // update. Input and output are the same buffer.
  const bool ok = ctx && length % 16 == 0 &&
                  EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_ecb(), key.data(), nullptr,
                                     encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  (length == 0 || (EVP_CipherUpdate(ctx.get(), data, &produced, data,
                                                    static_cast<int>(length)) == 1 &&
                                   static_cast<std::size_t>(produced) == length));
  if (!ok) throw std::runtime_error("libcrypto refused AES-128-ECB");
}

SavedPackage::SavedPackage() : bytes_(sizeof gPackage) {
  std::memcpy(bytes_.data(), &gPackage, bytes_.size());
  std::memcpy(digest_.data(), &gDigest, sizeof gDigest);
}

SavedPackage::~SavedPackage() {
  std::memcpy(&gPackage, bytes_.data(), bytes_.size());
  std::memcpy(&gDigest, digest_.data(), sizeof gDigest);
}

std::vector<uint8_t> PatternBytes(std::size_t count, uint32_t seed) {
  std::vector<uint8_t> out(count);
  // Each byte is the low byte of a 32-bit state after three shift-and-xor steps, so the same count
  // and seed always give the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

}  // namespace ternavox::testing
