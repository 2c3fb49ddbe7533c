#include "flash/verify.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/protection.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"
#include "package/params.h"
#include "sim/transcript.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

constexpr long kImageStart = 4096;

class VerifyTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
  }

  // Puts image into the package as the chosen image and the same bytes into the drive's flash.
  void Choose(std::vector<uint8_t> bytes) {
    image = std::move(bytes);
    PackageBuilder b;
    b.AddImage(image, kImageStart);
    b.Load();
    InitVar();
    iWhichBin = 0;
    lBinSize = static_cast<long>(image.size());
    lBinStartAddr = kImageStart;
    drive->vendor.flash = image;
  }

  // Makes the flash byte at offset differ from the image.
  void Spoil(uint32_t offset) { drive->vendor.flash.at(offset) ^= 0xFF; }

  int Verify() {
    gsg_fd = host.Open("/dev/sg0", O_RDWR);
    return CaptureOut(out, VerifyFW);
  }

  // Reads of the flash contents the drive answered.
  int FlashReads() const {
    const std::vector<std::string> names = CommandNames(host.log);
    return static_cast<int>(std::count(names.begin(), names.end(), "read flash"));
  }

  std::shared_ptr<sim::Drive> drive;
  std::vector<uint8_t> image;
  std::string out;
};

TEST_F(VerifyTest, MatchingImageReadsEveryWholeBlock) {
  struct Case {
    std::size_t size;
    int blocks;
  };
  for (const Case& c : {Case{4096, 32}, Case{300, 2}, Case{100, 0}}) {
    SCOPED_TRACE(c.size);
    Restart();
    Choose(PatternBytes(c.size));
    if (c.size % 128 != 0) Spoil(static_cast<uint32_t>(c.size - 1));  // the tail is not verified

    EXPECT_EQ(Verify(), 1);
    const unsigned long n = static_cast<unsigned long>(c.blocks);
    EXPECT_EQ(out, VerifyProgress(n, n) + VerifyOkLine());
    EXPECT_EQ(FlashReads(), c.blocks);
    // The last block read: 128 bytes of the flash buffer at its offset.
    const std::array<uint8_t, 12> last = {0x3C, 0x01, 0xF0, 0, 0x00, 0x80, 0, 0, 0x80};
    if (c.size == 300) {
      EXPECT_EQ(host.log.back().cdb, last);
    }
  }
}

TEST_F(VerifyTest, PercentagesOfALargeImage) {
  Choose(PatternBytes(1048576));
  EXPECT_EQ(Verify(), 1);
  EXPECT_TRUE(out.starts_with(VerifyProgress(0, 1) + "Verify is in progress >>> 00%\r"));
  EXPECT_TRUE(out.ends_with("Verify is in progress >>> 99%\rVerify is in progress >>> 100%\r" +
                            VerifyOkLine()));
}

TEST_F(VerifyTest, FailuresEndTheVerification) {
  Choose(PatternBytes(1024));
  drive->FailNth(0x3C, 3, sim::Sense{0x05, 0x24, 0x00});
  EXPECT_EQ(Verify(), 0);
  EXPECT_EQ(out, VerifyProgress(2, 8) + "\ncommand error ! SenseKey=052400 \n");

  Restart();
  Choose(PatternBytes(1024));
  drive->vendor.extendedInquiry = false;
  Spoil(300);
  EXPECT_EQ(Verify(), 0);
  EXPECT_EQ(out, VerifyProgress(2, 8) + "\nRead buffer fail\n");
}

// A read that succeeds without bringing the whole block proves nothing about the bytes it left
// out, even where the block before held the same bytes.
TEST_F(VerifyTest, ShortReadIsNoMatch) {
  Choose(std::vector<uint8_t>(512, 0x5A));
  drive->ShortenNth(0x3C, 2, 100, true, 2, 0xF0);
  EXPECT_EQ(Verify(), 0);
  EXPECT_EQ(out, VerifyProgress(1, 4) + CompareErrorLine(128 + 100, 0xA5, 0x5A));
}

// Differences inside the zones of the extended block are excused by the zone's type; the first
// excused byte excuses the rest of its block unless the block starts at the zone's last offset.
TEST_F(VerifyTest, ZonesExcuseDifferences) {
  struct Case {
    const char* name;
    std::vector<sim::Zone> zones;
    std::vector<uint32_t> spoiled;
    int flashAll;
    long errorAt;  // -1: verified
  };
  const Case cases[] = {
      {"type 2 excuses the rest of the block", {{2, 150, 210}}, {200, 255}, 0, -1},
      {"block starting at the zone's last offset", {{2, 100, 256}}, {256, 260}, 0, 260},
      {"outside every zone", {{2, 100, 199}}, {200}, 0, 200},
      {"first offset is inside", {{1, 200, 300}}, {200}, 0, -1},
      {"last offset is inside, and so is the rest", {{4, 100, 300}}, {300, 310}, 0, -1},
      {"type 0 without full update", {{0, 0, 1023}}, {500}, 0, -1},
      {"type 0 after a full update", {{0, 0, 1023}}, {500}, 1, 500},
      {"type 5 never", {{5, 0, 1023}}, {500}, 0, 500},
      {"a later entry excuses", {{5, 0, 1023}, {3, 400, 600}}, {500}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive->vendor.zones = c.zones;
    Choose(PatternBytes(1024, 6));
    for (uint32_t offset : c.spoiled) Spoil(offset);
    bFlashAll = c.flashAll;

    EXPECT_EQ(Verify(), c.errorAt < 0 ? 1 : 0);
    if (c.errorAt < 0) {
      EXPECT_EQ(out, VerifyProgress(8, 8) + VerifyOkLine());
    } else {
      const unsigned long at = static_cast<unsigned long>(c.errorAt);
      EXPECT_EQ(out,
                VerifyProgress(at / 128, 8) + CompareErrorLine(at, image[at] ^ 0xFFu, image[at]));
    }
  }
}

// A drive that demands protection answers every block enciphered from the transfer IV; the
// blocks are deciphered with the key and IV the flash left behind.
TEST_F(VerifyTest, EncipheredBlocksAreDeciphered) {
  for (bool rightKey : {true, false}) {
    SCOPED_TRACE(rightKey);
    Restart();
    sim::VendorState& v = drive->vendor;
    v.demandsProtection = true;
    for (int i = 0; i < 16; ++i) {
      v.transferKey[i] = static_cast<uint8_t>(3 * i + 1);
      v.transferIv[i] = static_cast<uint8_t>(0xF0 - i);
    }
    std::vector<uint8_t> bytes = PatternBytes(512, 8);
    std::copy(bytes.begin(), bytes.begin() + 128, bytes.begin() + 256);  // same block twice
    Choose(bytes);
    bAES = 1;
    std::memcpy(pSecKey, v.transferKey.data(), 16);
    std::memcpy(pInitVec, v.transferIv.data(), 16);
    if (!rightKey) pSecKey[0] ^= 1;

    EXPECT_EQ(Verify(), rightKey ? 1 : 0);
    if (rightKey) {
      EXPECT_EQ(out, VerifyProgress(4, 4) + VerifyOkLine());
    }
  }
}

}  // namespace
}  // namespace ternavox::testing
