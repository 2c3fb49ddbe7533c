#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "drive/vendor.h"
#include "driver/entry.h"
#include "package/package.h"
#include "package/params.h"
#include "sim/transcript.h"
#include "tests/support/firmware_images.h"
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

// A sealed package that another tool wrote (objcopy) carries no image digests. Under damaged key
// material its images unseal into meaningless bytes, which would be flashed and then verified
// against themselves; nothing else can tell them from the real ones. So the package is refused
// before any node is opened, whether its key is intact or not.
TEST_F(SealedPackageTest, SealedPackageWithoutDigestsIsRefusedBeforeAnyNodeIsOpened) {
  constexpr uint8_t kIndex = 200;
  for (const bool damagedKey : {false, true}) {
    SCOPED_TRACE(damagedKey ? "damaged key" : "intact key");
    Restart();
    auto drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
    drive->vendor.updateFlags = sim::kFlagNoProfile;
    PackageBuilder b;
    b.AddImage(PatternBytes(4096, 5), 0, "1.10");
    b.Option(kOptAutoMode, 1).Option(kOptCompare, 1);
    b.Seal(kKey, kIndex);
    b.digests = false;
    if (damagedKey) b.aesBuf[(kIndex + 11 * 5) % 256] ^= 0x01;  // key byte 5
    b.Load();

    const RunResult r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, TitleLines());
    EXPECT_EQ(r.err,
              "Broken package: the images are sealed but .ternavox_digest holds no digest of "
              "them, so a damaged key would go unnoticed\n");
    EXPECT_TRUE(host.opens.empty());
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(drive->vendor.flash.empty());
    EXPECT_TRUE(drive->vendor.commits.empty());
  }
}

// The legacy images of a sealed package can be read only once unsealed: a broken one is refused
// then, with the digests intact, before the drive list and before anything reaches a drive.
TEST_F(SealedPackageTest, BrokenLegacyImageIsRefusedOnceUnsealedBeforeTheList) {
  auto drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
  PackageBuilder b;
  b.AddImage(LegacyImage(PatternBytes(16384 + 100, 6)), 0, "1.10").format = 'K';
  b.Option(kOptAutoMode, 1);
  b.Seal(kKey, 40);
  b.Load();

  const RunResult r = Run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, TitleLines());
  EXPECT_EQ(r.err,
            "Broken package: image 1 of the package (legacy format) has a payload of 16484 bytes, "
            "not a whole number of 16384-byte blocks\n");
  // The drive saw the scan's identification and nothing else.
  for (const sim::LogEntry& e : host.log) EXPECT_EQ(e.cdb[0], 0x12) << sim::CommandLine(e.cdb);
  EXPECT_TRUE(drive->legacy.blocks.empty());
  EXPECT_FALSE(drive->legacy.serviceGroupOpen);
}

TEST_F(SealedPackageTest, DriveReceivesTheUnsealedImage) {
  auto drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
  drive->vendor.updateFlags = sim::kFlagNoProfile;
  const std::vector<uint8_t> plain = PatternBytes(1000, 7);
  PackageBuilder b;
  b.AddImage(plain, 4096, "1.10");
  b.Seal(kKey, 200);
  b.Load();  // with the digests the packing tool writes
  ASSERT_NE(std::memcmp(BinBuf + 4096, plain.data(), plain.size()), 0);  // sealed as stored

  host.lines = {"1"};
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(drive->vendor.flash.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), drive->vendor.flash.begin()));
}

}  // namespace
}  // namespace ternavox::testing
