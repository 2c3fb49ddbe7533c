#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "drive/vendor.h"
#include "driver/entry.h"
#include "package/package.h"
#include "package/params.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

class SealedPackageTest : public ProgramTest {};

const AesKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Images that fit the image area but whose sealed area (one block more for a size that is a
// multiple of 16) would reach past its end.
struct EdgeCase {
  long start;
  long size;
};

constexpr long kImageArea = 4194368;  // the package format's image area: 4 MiB + 64

const EdgeCase kEdgeCases[] = {
    {kImageArea - 16, 16},
    {kImageArea, 0},
    {kImageArea - 4096, 4096},
};

TEST_F(SealedPackageTest, SealedTailPastTheImageAreaIsRefusedBeforeAnyNodeIsOpened) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " size " + std::to_string(c.size));
    ResetProgramState();
    host.opens.clear();
    AddDrive("/dev/sg0", "qz      ", "SAMPLE DRIVE    ", "1.00");
    PackageBuilder b;
    b.AddImage(PatternBytes(static_cast<std::size_t>(c.size)), c.start);
    b.Seal(kKey, 40);
    b.Load();

    RunResult r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, TitleLines());
    EXPECT_EQ(r.err, "Broken package: image 1 of the package lies outside the image area\n");
    EXPECT_TRUE(host.opens.empty());

    // The same image unsealed fits: only the sealed tail is refused (an empty one is refused as
    // empty).
    b.Option(kOptEncrypt, 0);
    b.Load();
    InitVar();
    char reason[128] = "";
    EXPECT_EQ(CheckPackage(reason, sizeof reason), c.size != 0) << reason;
  }
}

TEST_F(SealedPackageTest, DriveReceivesTheUnsealedImage) {
  auto drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
  drive->vendor.updateFlags = sim::kFlagNoProfile;
  const std::vector<uint8_t> plain = PatternBytes(1000, 7);
  PackageBuilder b;
  b.AddImage(plain, 4096, "1.10");
  b.Seal(kKey, 200);
  b.Load();
  ASSERT_NE(std::memcmp(BinBuf + 4096, plain.data(), plain.size()), 0);  // sealed as stored

  host.lines = {"1"};
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(drive->vendor.flash.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), drive->vendor.flash.begin()));
}

}  // namespace
}  // namespace ternavox::testing
