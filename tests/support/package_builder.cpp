#include "tests/support/package_builder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "crypto/unseal.h"
#include "package/package.h"
#include "package/params.h"

namespace ternavox::testing {
namespace {

void PutText(std::vector<uint8_t>& blob, std::size_t at, const std::string& text,
             std::size_t width) {
  std::memcpy(blob.data() + at, text.data(), std::min(text.size(), width));
}

void PutDecimal(std::vector<uint8_t>& blob, std::size_t at, long value) {
  char digits[16];
  snprintf(digits, sizeof digits, "%010ld", value);
  std::memcpy(blob.data() + at, digits, 10);
}

void PutFcRow(std::vector<uint8_t>& blob, std::size_t at, const FcRowSpec& row) {
  PutText(blob, at + 0, row.low, 7);
  PutText(blob, at + 8, row.high, 7);
  PutText(blob, at + 16, row.vendor, 11);
  PutText(blob, at + 28, row.product, 19);
}

void PutEmptyFcRow(std::vector<uint8_t>& blob, std::size_t at, int image, int row) {
  char label[8];
  snprintf(label, sizeof label, "#FLSH%d%d", image, row);
  PutText(blob, at, label, 7);
  blob[at + 8] = '#';
  blob[at + 16] = '#';
  blob[at + 28] = '#';
}

// Enciphers the sealed area of every counted image, last first, so that the program's deciphering
// in image order (which takes a block shared by two sealed areas twice) restores the plain bytes.
void SealImages(std::vector<uint8_t>& blob, const AesKey& key, int imageCount) {
  for (int n = imageCount - 1; n >= 0; --n) {
    const long start =
        ParseDecimalField(reinterpret_cast<const char*>(blob.data()) + kStartRowsOffset +
                              n * kStartRowSize + kRowNumberOffset,
                          kRowNumberWidth);
    const long size = ParseDecimalField(reinterpret_cast<const char*>(blob.data()) +
                                            kSizeRowsOffset + n * kSizeRowSize + kRowNumberOffset,
                                        kRowNumberWidth);
    const long area = static_cast<long>(kImageAreaSize);
    if (start < 0 || start >= area || size < 0) continue;
    const long room = (area - start) / 16 * 16;
    const long length = std::min(SealedLength(size), room);
    AesEcb(key, blob.data() + kImageAreaOffset + start, static_cast<std::size_t>(length), true);
  }
}

}  // namespace

PackageBuilder::PackageBuilder() {
  digits.fill('0');
}

PackageBuilder& PackageBuilder::Option(int position, int value) {
  digits.at(static_cast<std::size_t>(position - 2)) = static_cast<char>('0' + value);
  return *this;
}

PackageBuilder& PackageBuilder::Seal(const AesKey& key, uint8_t index) {
  std::array<uint8_t, 256> placed = aesBuf;
  placed[kAesKeyIndexOffset] = index;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::size_t at = (index + i * kAesKeyStride) % placed.size();
    if (at == kAesKeyIndexOffset && key[i] != index) {
      throw std::invalid_argument("key byte would sit on the index byte");
    }
    placed[at] = key[i];
  }
  aesBuf = placed;
  sealKey = key;
  return Option(kPosEncrypt, 1);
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
  std::vector<uint8_t> blob(kPackageSize, 0);
  PutText(blob, kTitleOffset, title, kTitleSize - 1);

  for (int n = 0; n < kMaxImages; ++n) {
    for (int r = 0; r < kRowsPerImage; ++r) {
      const std::size_t at = kFlashControlOffset + static_cast<std::size_t>(n) * 384 +
                             static_cast<std::size_t>(r) * 48;
      const bool given = n < static_cast<int>(images.size()) &&
                         r < static_cast<int>(images[static_cast<std::size_t>(n)].rows.size());
      if (given) {
        PutFcRow(blob, at, images[static_cast<std::size_t>(n)].rows[static_cast<std::size_t>(r)]);
      } else {
        PutEmptyFcRow(blob, at, n + 1, r + 1);
      }
    }
  }

  std::memset(blob.data() + kBinFormatOffset, 0xFF, 4);

  PutText(blob, kParaOptionsOffset, "PARA_OPT=", 9);
  std::memcpy(blob.data() + kParaOptionsOffset + 10, digits.data(), digits.size());
  const int imageCount = count >= 0 ? count : static_cast<int>(images.size());
  blob[kParaOptionsOffset + 19] = static_cast<uint8_t>('0' + imageCount);
  blob[kParaOptionsOffset + 40] = bitByte;

  for (int n = 0; n < kMaxImages; ++n) {
    const bool used = n < static_cast<int>(images.size());
    const ImageSpec* img = used ? &images[static_cast<std::size_t>(n)] : nullptr;
    const char digit = static_cast<char>('1' + n);

    const std::size_t startRow = kStartRowsOffset + static_cast<std::size_t>(n) * 22;
    PutText(blob, startRow, std::string("BIN_START") + digit + "=", 11);
    PutDecimal(blob, startRow + 11, used ? img->start : 0);

    const std::size_t sizeRow = kSizeRowsOffset + static_cast<std::size_t>(n) * 22;
    PutText(blob, sizeRow, std::string("BIN_SIZE") + digit, 9);
    blob[sizeRow + 9] = used ? static_cast<uint8_t>(img->format) : ' ';
    blob[sizeRow + 10] = '=';
    if (used) blob[sizeRow] = static_cast<uint8_t>(img->variant);
    const long size = !used ? 0 : img->size >= 0 ? img->size : static_cast<long>(img->bytes.size());
    PutDecimal(blob, sizeRow + 11, size);

    const std::size_t fwRow = kNewFwOffset + static_cast<std::size_t>(n) * 16;
    PutText(blob, fwRow, std::string("NEW_FW") + digit + "=", 8);
    PutText(blob, fwRow + 8, used ? img->newFw : "N/A    ", 7);

    const std::size_t bootRow = kNewBootFwOffset + static_cast<std::size_t>(n) * 20;
    PutText(blob, bootRow, std::string("NEW_BOOTFW") + digit + "=", 12);
    PutText(blob, bootRow + 12, used ? img->newBootFw : "N/A    ", 7);

    if (used && !img->bytes.empty()) {
      const std::size_t room =
          img->start >= 0 && static_cast<std::size_t>(img->start) < kImageAreaSize
              ? kImageAreaSize - static_cast<std::size_t>(img->start)
              : 0;
      std::memcpy(blob.data() + kImageAreaOffset + img->start, img->bytes.data(),
                  std::min(room, img->bytes.size()));
    }
  }

  if (sealKey) SealImages(blob, *sealKey, std::min(imageCount, kMaxImages));

  std::memcpy(blob.data() + kAesBufOffset, aesBuf.data(), aesBuf.size());
  PutText(blob, kAuthorOffset, author, 20);
  return blob;
}

void PackageBuilder::Load() const {
  const std::vector<uint8_t> blob = Build();
  std::memcpy(&gPackage, blob.data(), blob.size());
}

void AesEcb(const AesKey& key, uint8_t* data, std::size_t length, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  int produced = 0;
  const bool ok = ctx && length % 16 == 0 &&
                  EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_ecb(), key.data(), nullptr,
                                     encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  (length == 0 || (EVP_CipherUpdate(ctx.get(), data, &produced, data,
                                                    static_cast<int>(length)) == 1 &&
                                   static_cast<std::size_t>(produced) == length));
  if (!ok) throw std::runtime_error("libcrypto refused AES-128-ECB");
}

SavedPackage::SavedPackage() : bytes_(kPackageSize) {
  std::memcpy(bytes_.data(), &gPackage, kPackageSize);
}

SavedPackage::~SavedPackage() {
  std::memcpy(&gPackage, bytes_.data(), kPackageSize);
}

std::vector<uint8_t> PatternBytes(std::size_t count, uint32_t seed) {
  std::vector<uint8_t> out(count);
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
