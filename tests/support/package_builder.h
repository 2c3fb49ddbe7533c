// Builds package contents for tests and tools from a description (title, images, rows, options),
// so no test writes package bytes by hand. The layout comes from the package format's table
// (literal offsets), not from the program's structure, so the builder is a referee of the
// program's reading of its package.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ternavox::testing {

using AesKey = std::array<uint8_t, 16>;

// Option positions (2..31) of the option slot and bits of its bit byte, as the package format
// gives them.
inline constexpr int kOptN2OMessage = 4;  // ask before flashing a drive that needs no flash
inline constexpr int kOptCheckDisc = 5;
inline constexpr int kOptFlashAll = 6;
inline constexpr int kOptAutoMode = 8;
inline constexpr int kOptImageCount = 11;
inline constexpr int kOptNumeric = 16;
inline constexpr int kOptN2NMessage = 17;  // equal revision counts as needing no flash
inline constexpr int kOptNFlashEq = 18;    // equal revision is never flashed
inline constexpr int kOptCompare = 19;
inline constexpr int kOptTarn582Or3 = 22;
inline constexpr int kOptEncrypt = 30;
inline constexpr int kOptUnChk61C8 = 31;
inline constexpr uint8_t kOptBitMTBF = 0x01;
inline constexpr uint8_t kOptBitLS2NLS = 0x02;
inline constexpr uint8_t kOptBitTrayoutBefore = 0x80;

struct FcRowSpec {
  std::string low;      // lowest current revision (at most 7 characters)
  std::string high;     // highest current revision
  std::string vendor;   // INQUIRY vendor field as the drive reports it (8 characters)
  std::string product;  // INQUIRY product field (16 characters)
};

struct ImageSpec {
  std::vector<uint8_t> bytes;
  long start = 0;
  long size = -1;  // size written to the size row; -1 means bytes.size()
  char variant = 'B';
  char format = 'B';
  std::string newFw = "N/A    ";
  std::string newBootFw = "N/A    ";
  std::vector<FcRowSpec> rows;  // rows 1..8; the rest stay empty rows
};

class PackageBuilder {
 public:
  PackageBuilder();

  std::string title = "APP_TITLE_HERE";
  std::vector<ImageSpec> images;
  int count = -1;               // image-count digit; -1 means images.size()
  std::array<char, 30> digits;  // option positions 2..31, '0' by default
  uint8_t bitByte = 0;
  std::array<uint8_t, 256> aesBuf{};
  std::string author;
  std::optional<AesKey> sealKey;  // set by Seal
  // Load() writes the image digests of a sealed package, as the packing tool does; false leaves
  // them zero, as in a package that another tool wrote (objcopy). A plain package gets none.
  bool digests = true;

  // Seals the package as the packing tool does: places key into aesBuf where the program gathers
  // it for the start index `index` (the index byte included) and sets the encrypt option digit;
  // Build() then enciphers the sealed area of every counted image with AES-128-ECB, last image
  // first, leaving out blocks that would reach past the image area. Throws std::invalid_argument
  // when a key byte would have to sit on the index byte with another value.
  PackageBuilder& Seal(const AesKey& key, uint8_t index);

  // Sets option digit at position (2..31).
  PackageBuilder& Option(int position, int value);
  ImageSpec& AddImage(std::vector<uint8_t> bytes, long start, const std::string& newFw = "N/A    ");

  // The whole section, 4,196,676 bytes.
  std::vector<uint8_t> Build() const;
  // The digest section as the packing tool writes it, 128 bytes: the SHA-256 of every counted
  // plain image (its size bytes from its start in the image area), image 1 first, zero past the
  // image count. Computed here straight through libcrypto, not by the program.
  std::vector<uint8_t> BuildDigests() const;
  // Writes the built section into the program's own package, and its digests (zero unless the
  // package is sealed and digests is set).
  void Load() const;

 private:
  // The section with the images plain, or sealed when seal is set and the package is sealed.
  std::vector<uint8_t> Section(bool seal) const;
};

// AES-128-ECB over length bytes (whole blocks) in place, straight through libcrypto; throws
// std::runtime_error when libcrypto refuses.
void AesEcb(const AesKey& key, uint8_t* data, std::size_t length, bool encrypt);

// Keeps the program's package contents and image digests and puts them back when it goes out of
// scope.
class SavedPackage {
 public:
  SavedPackage();
  ~SavedPackage();
  SavedPackage(const SavedPackage&) = delete;
  SavedPackage& operator=(const SavedPackage&) = delete;

 private:
  std::vector<uint8_t> bytes_;
  std::array<uint8_t, 128> digest_{};
};

// count bytes of a repeatable pattern (seeded), as image contents.
std::vector<uint8_t> PatternBytes(std::size_t count, uint32_t seed = 1);

}  // namespace ternavox::testing
