#include "tests/support/package_builder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "crypto/digest.h"
#include "crypto/unseal.h"
#include "package/package.h"
#include "package/params.h"

namespace ternavox::testing {
namespace {

// Enciphers the sealed area of every counted image, last first, so that the program's deciphering
// in image order (which takes a block shared by two sealed areas twice) restores the plain bytes.
// Straight through libcrypto rather than the program's sealing, so the unsealing has a referee.
void SealImages(PackageSection& p, const AesKey& key, int imageCount) {
  for (int n = imageCount - 1; n >= 0; --n) {
    const long start = ImageStart(p, n);
    const long size = ImageSize(p, n);
    const long area = static_cast<long>(kImageAreaSize);
    if (start < 0 || start >= area || size < 0) continue;
    const long room = (area - start) / 16 * 16;
    const long length = std::min(SealedLength(size), room);
    AesEcb(key, p.BinBuf + start, static_cast<std::size_t>(length), true);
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
  auto section = std::make_unique<PackageSection>();
  PackageSection& p = *section;
  ClearPackage(p);
  PutTitle(p, title.c_str());

  for (int n = 0; n < kMaxImages && n < static_cast<int>(images.size()); ++n) {
    const ImageSpec& img = images[static_cast<std::size_t>(n)];
    for (int r = 0; r < kRowsPerImage && r < static_cast<int>(img.rows.size()); ++r) {
      const FcRowSpec& row = img.rows[static_cast<std::size_t>(r)];
      PutRuleRow(p, n, r, row.low.c_str(), row.high.c_str(), row.vendor.c_str(),
                 row.product.c_str());
    }
    const long size = img.size >= 0 ? img.size : static_cast<long>(img.bytes.size());
    PutImageRows(p, n, img.start, size, img.variant, img.format, img.newFw.c_str(),
                 img.newBootFw.c_str());
    if (!img.bytes.empty()) {
      const std::size_t room =
          img.start >= 0 && static_cast<std::size_t>(img.start) < kImageAreaSize
              ? kImageAreaSize - static_cast<std::size_t>(img.start)
              : 0;
      std::memcpy(p.BinBuf + img.start, img.bytes.data(), std::min(room, img.bytes.size()));
    }
  }

  for (int position = 2; position < 2 + static_cast<int>(digits.size()); ++position) {
    PutOptionDigit(p, position, digits[static_cast<std::size_t>(position - 2)] - '0');
  }
  const int imageCount = count >= 0 ? count : static_cast<int>(images.size());
  PutOptionDigit(p, kPosHowManyBin, imageCount);
  PutOptionBits(p, bitByte, true);

  if (sealKey) SealImages(p, *sealKey, std::min(imageCount, kMaxImages));

  std::memcpy(p._AESBuf, aesBuf.data(), aesBuf.size());
  PutAuthor(p, author.c_str(), false);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&p);
  return std::vector<uint8_t>(bytes, bytes + sizeof p);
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
  std::memcpy(digest_.data(), &gDigest, sizeof gDigest);
}

SavedPackage::~SavedPackage() {
  std::memcpy(&gPackage, bytes_.data(), kPackageSize);
  std::memcpy(&gDigest, digest_.data(), sizeof gDigest);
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
