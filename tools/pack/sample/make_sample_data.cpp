// Writes the made-up files of the sample package into a folder: the firmware image of the
// fictional qz SAMPLE DRIVE, the key material that seals it and profile tables that know the
// sample drive's flash chip. Every byte is made up and fixed, so the sample package comes out the
// same on every build. None of it is data for a real drive.
//
// ternavox_sample_data DIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driveupdate/profiles.h"
#include "package/package.h"

namespace {

using ternavox::ProfileSection;

constexpr std::size_t kImageSize = 81920;  // 80 KiB: sent whole, in five chunks
constexpr const char kImageHead[] =
    "TERNAVOX SAMPLE FIRMWARE 1.01 - made up for the emulated qz SAMPLE DRIVE, for no real drive";
// The sample drive's flash chip (made up): manufacturer, device, id 2, id 3.
constexpr uint8_t kSampleChip[4] = {0x51, 0x5F, 0x00, 0x01};
constexpr int kSampleProfileSize = 1024;

// Repeatable made-up bytes.
void Fill(uint8_t* out, std::size_t size, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x);
  }
}

bool Write(const std::string& path, const void* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = f != nullptr && std::fwrite(data, 1, size, f) == size;
  if (f != nullptr && std::fclose(f) != 0) return false;
  if (!ok) std::perror(path.c_str());
  return ok;
}

// Record 0 is the sample chip with its profile; the other searched records share one empty
// profile (number 1, size 0), so the tables keep their layout and know no other chip.
std::unique_ptr<ProfileSection> SampleTables() {
  auto t = std::make_unique<ProfileSection>();
  std::memset(t.get(), 0, sizeof *t);
  std::memcpy(t->PFID[0], kSampleChip, sizeof kSampleChip);
  t->PFID[0][ternavox::kChipRecordSizeAt] = kSampleProfileSize >> 8;
  t->PFID[0][ternavox::kChipRecordSizeAt + 1] = kSampleProfileSize & 0xFF;
  for (int i = 1; i < ternavox::kChipRecords; ++i) t->ProfileIdx[i] = 1;
  Fill(t->ProFile, kSampleProfileSize, 3);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: ternavox_sample_data DIR\n");
    return 2;
  }
  const std::string dir = argv[1];

  std::vector<uint8_t> image(kImageSize);
  Fill(image.data(), image.size(), 1);
  std::memcpy(image.data(), kImageHead, sizeof kImageHead);

  uint8_t keyMaterial[ternavox::kAesBufSize];
  Fill(keyMaterial, sizeof keyMaterial, 2);

  const auto tables = SampleTables();
  char reason[128];
  if (!ternavox::CheckProfileTables(*tables, reason, sizeof reason)) {
    std::fprintf(stderr, "ternavox_sample_data: sample tables break their layout: %s\n", reason);
    return 1;
  }
  const bool ok = Write(dir + "/sample-image.bin", image.data(), image.size()) &&
                  Write(dir + "/sample-key.bin", keyMaterial, sizeof keyMaterial) &&
                  Write(dir + "/sample-profiles.bin", tables.get(), sizeof *tables);
  return ok ? 0 : 1;
}
