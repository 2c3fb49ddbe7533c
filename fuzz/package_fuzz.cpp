// The package as hostile input: the slots of the package section (title, flash-control rows,
// reserved word, options, start and size rows, revisions, key material, author) come from the
// input, laid over a valid package made by the test package builder (plain, or sealed with its
// image digests), and the rest of the input patches bytes of the image area. The program then runs
// whole: the start-up check, unsealing, rule matching and the flash against one fixed emulated
// drive, on the virtual clock, with all program state reset first.
//
// Invariant, beyond the sanitizers: the status is one the program documents; "Done." or "Verify OK"
// after a commit only when the drive's flash holds the image the program unsealed and sent from
// its own package.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "fuzz/harness.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/platform.h"
#include "sim/drive.h"
#include "sim/host.h"
#include "tests/support/package_builder.h"

namespace ternavox::fuzz {
namespace {

// The slots around the image area, in section order: what the input overlays byte by byte.
constexpr std::size_t kHeadSize = kImageAreaOffset;                 // title .. options
constexpr std::size_t kTailSize = kPackageSize - kStartRowsOffset;  // start rows .. author

std::vector<uint8_t> gPlain;
std::vector<uint8_t> gSealed;
std::vector<uint8_t> gSealedDigests;  // as the packing tool writes them; a plain package has none

testing::PackageBuilder Builder(bool sealed) {
  testing::PackageBuilder pkg;
  testing::ImageSpec& first = pkg.AddImage(testing::PatternBytes(16384, 21), 0, "7Q2S");
  first.rows.push_back({"7Q2A", "7Q2R", "TERNA   ", "DVD-RW TV8A4S   "});
  testing::ImageSpec& second = pkg.AddImage(testing::PatternBytes(131072, 22), 65536, "7Q3S");
  second.newBootFw = "0B01   ";
  pkg.Option(testing::kOptCompare, 1);
  pkg.bitByte = testing::kOptBitMTBF;
  if (sealed) {
    testing::AesKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x30 + 7 * i);
    pkg.Seal(key, 0x21);
  }
  return pkg;
}

}  // namespace
}  // namespace ternavox::fuzz

using namespace ternavox;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::gPlain = fuzz::Builder(false).Build();
  const testing::PackageBuilder sealed = fuzz::Builder(true);
  fuzz::gSealed = sealed.Build();
  fuzz::gSealedDigests = sealed.BuildDigests();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const uint8_t shape = in.Byte();
  const std::vector<uint8_t>& base = (shape & 0x01) ? fuzz::gSealed : fuzz::gPlain;
  auto* section = reinterpret_cast<uint8_t*>(&gPackage);
  std::memcpy(section, base.data(), base.size());
  std::memset(&gDigest, 0, sizeof gDigest);
  if (shape & 0x01) std::memcpy(&gDigest, fuzz::gSealedDigests.data(), sizeof gDigest);
  for (std::size_t i = 0; i < fuzz::kHeadSize; ++i) section[i] ^= in.Byte();
  for (std::size_t i = 0; i < fuzz::kTailSize; ++i) section[kStartRowsOffset + i] ^= in.Byte();
  while (!in.Done()) {
    const uint32_t at = in.Be24() % kImageAreaSize;
    section[kImageAreaOffset + at] = in.Byte();
  }

  sim::Host host;
  auto drive = fuzz::AddTargetDrive(host, 400000);
  drive->id.revision = (shape & 0x02) ? "7Q3R" : "7Q2R";
  drive->vendor.updateFlags = (shape & 0x04) ? 0x01 : 0x00;  // bank-wise or not
  host.lines = {(shape & 0x08) ? "2" : "1"};
  host.keys = {'y'};

  std::vector<std::string> args;
  if ((shape & 0x10) == 0) args.push_back("/dev/sg0");
  if (shape & 0x20) args.push_back("-b");
  if (shape & 0x40) args.push_back("-l");
  platform::Bind(&host);
  const fuzz::RunOutput r = fuzz::RunProgram(args);
  platform::Bind(nullptr);

  fuzz::Check(!r.gaveUp, "the run did not end", r.out);
  const int s = r.status;
  fuzz::Check(s == 0 || s == 1 || s == 2 || s == 4 || s == 5 || s == 7, "undocumented status",
              r.out);
  const bool claimed =
      r.out.find("Done. \n") != std::string::npos || r.out.find("Verify OK") != std::string::npos;
  if (claimed && !bCVTFile && !drive->vendor.commits.empty()) {
    // What the program sent is its own image after unsealing: BinBuf still holds it.
    const uint8_t* image = reinterpret_cast<const uint8_t*>(BinBuf) + lBinStartAddr;
    const std::vector<uint8_t>& flash = drive->vendor.flash;
    const std::size_t n = static_cast<std::size_t>(lBinSize);
    fuzz::Check(lBinSize > 0 && flash.size() >= n && std::memcmp(flash.data(), image, n) == 0,
                "success reported but the flash does not hold the image", r.out);
  }
  return 0;
}
