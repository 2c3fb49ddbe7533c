/*
 * Tests that UnsealImages deciphers exactly each image's sealed area, in image order, under a key
 * drawn only from the index byte and the 16 selected key-material bytes. Packages come from
 * PackageBuilder, sealed with a known key, and results are compared with a build made without
 * sealing, with block-by-block AesEcb, and with the openssl command line. Each test loads a
 * package and runs CheckPackage as start-up does, then unseals and inspects BinBuf and the image
 * rows.
 */
#include "crypto/unseal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "driver/entry.h"
#include "package/package.h"
#include "package/params.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

// The package format: the image area at 1,676 in the section, 4 MiB + 64 bytes; the start rows
// 96 bytes. The unsealing key: the start index at key-material byte 92, key byte i at
// (index + 11 i) mod 256.
constexpr std::size_t kAreaAt = 1676;
// 4 MiB (4194304) plus 64 bytes.
constexpr std::size_t kAreaSize = 4194368;
constexpr std::size_t kIndexAt = 92;
constexpr std::size_t kStride = 11;

using Bytes = std::vector<uint8_t>;

const AesKey kKey = {0x3C, 0xA1, 0x07, 0x9E, 0x52, 0xD8, 0x6B, 0x10,
                     0xF4, 0x2D, 0x8A, 0xC3, 0x71, 0x0E, 0xB6, 0x95};

class UnsealTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override {
    ResetProgramState();
    ExpectStateAtStart();
  }

  // Loads the package and decodes its parameters, as start-up does before unsealing; accepted
  // tells whether the start-up check lets the package through.
  static void Load(const PackageBuilder& b, bool accepted = true) {
    // Load, then InitVar and CheckPackage, in start-up order; accepted false expects CheckPackage
    // to refuse the package.
    b.Load();
    InitVar();
    char reason[128] = "";
    ASSERT_EQ(CheckPackage(reason, sizeof reason), accepted) << reason;
  }

  static Bytes Area(std::size_t from, std::size_t to) { return Bytes(BinBuf + from, BinBuf + to); }

  SavedPackage saved_;
};

// The image area of a package built without sealing: what unsealing must give back.
Bytes PlainArea(PackageBuilder b) {
  // The builder is taken by value, so clearing its seal key leaves the caller's builder sealed.
  b.sealKey.reset();
  const Bytes blob = b.Build();
  return Bytes(blob.begin() + kAreaAt, blob.begin() + kAreaAt + kAreaSize);
}

struct AreaCase {
  long start;
  long size;
  long changed;  // bytes from the image start that unsealing deciphers
};

// changed is (size + 16) rounded down to 16: 1000 gives 1008, 0 gives 16, 15 gives 16, 16 gives
// 32, 17 gives 32.
const AreaCase kAreaCases[] = {
    {0, 1048576, 1048576 + 16},
    {0, 1000, 1008},
    {4096, 0, 16},
    {32, 15, 16},
    {32, 16, 32},
    {48, 17, 32},
};

TEST_F(UnsealTest, DeciphersExactlyTheSealedArea) {
  for (const AreaCase& c : kAreaCases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " size " + std::to_string(c.size));
    PackageBuilder b;
    b.AddImage(PatternBytes(static_cast<std::size_t>(c.size), 3), c.start);
    // The second argument is the start index stored in the key material.
    b.Seal(kKey, 17);
    // An empty image is refused at start-up; unsealing alone still deciphers its one block.
    Load(b, c.size != 0);
    const Bytes sealed = Area(0, kAreaSize);

    ASSERT_EQ(UnsealImages(), 1);

    const std::size_t from = static_cast<std::size_t>(c.start);
    const std::size_t to = from + static_cast<std::size_t>(c.changed);
    // Bytes before the image and behind the sealed area are unchanged, while every block inside it
    // changes.
    EXPECT_TRUE(std::equal(sealed.begin(), sealed.begin() + c.start, BinBuf));
    EXPECT_TRUE(std::equal(sealed.begin() + static_cast<long>(to), sealed.end(), BinBuf + to));
    for (std::size_t at = from; at < to; at += 16) {
      EXPECT_NE(std::memcmp(sealed.data() + at, BinBuf + at, 16), 0) << "block at " << at;
    }
    EXPECT_EQ(Area(0, kAreaSize), PlainArea(b));
    EXPECT_EQ(lBinSize, c.size);
    EXPECT_EQ(lBinStartAddr, c.start);
    EXPECT_EQ(pBin, BinBuf + c.start);
  }
}

// The first image's sealed area is 4112 bytes and so covers the second image's first block;
// unsealing in image order deciphers that block once for each image.
TEST_F(UnsealTest, ImageBehindAnAlignedImageHasItsFirstBlockDecipheredTwice) {
  PackageBuilder b;
  b.AddImage(PatternBytes(4096, 1), 0);
  b.AddImage(PatternBytes(1000, 2), 4096);
  b.Seal(kKey, 200);
  Load(b);
  const Bytes stored = Area(4096, 4112);

  ASSERT_EQ(UnsealImages(), 1);

  Bytes once = stored;
  AesEcb(kKey, once.data(), 16, false);
  Bytes twice = once;
  AesEcb(kKey, twice.data(), 16, false);
  const Bytes plain = PlainArea(b);
  EXPECT_EQ(Area(4096, 4112), twice);
  EXPECT_NE(once, twice);
  EXPECT_EQ(Area(0, kAreaSize), plain);
  EXPECT_EQ(lBinStartAddr, 4096);
  EXPECT_EQ(lBinSize, 1000);
}

// Images whose sealed areas reach into the next image, aligned and not: unsealing in one pass per
// image gives the bytes of deciphering every block of every sealed area in turn, image by image.
TEST_F(UnsealTest, OnePassPerImageEqualsBlockByBlock) {
  struct Placed {
    long start;
    long size;
  };
  // Sealed areas: 4112 bytes from 0 reach past 4096; 1008 from 4096 end at 5104, past 5100; 336
  // from 5100 end exactly at 5436; the last runs 65552 bytes.
  const Placed images[] = {{0, 4096}, {4096, 1000}, {5100, 333}, {5436, 65541}};
  PackageBuilder b;
  uint32_t seed = 11;
  for (const Placed& i : images) {
    b.AddImage(PatternBytes(static_cast<std::size_t>(i.size), seed++), i.start);
  }
  b.Seal(kKey, 77);
  Load(b);

  Bytes expected = Area(0, kAreaSize);
  for (const Placed& i : images) {
    // Deciphers block by block, image by image, in the same order as UnsealImages.
    for (long at = i.start; at < i.start + (i.size + 16) / 16 * 16; at += 16) {
      AesEcb(kKey, expected.data() + at, 16, false);
    }
  }

  ASSERT_EQ(UnsealImages(), 1);
  EXPECT_EQ(Area(0, kAreaSize), expected);
  EXPECT_EQ(Area(0, kAreaSize), PlainArea(b));
}

TEST_F(UnsealTest, ImageAtTheEndOfTheAreaStaysInside) {
  PackageBuilder b;
  // A 15-byte image at 16 before the end: its 16-byte sealed area ends exactly at the end of the
  // area.
  b.AddImage(PatternBytes(15, 4), static_cast<long>(kAreaSize) - 16);
  b.Seal(kKey, 0);
  Load(b);
  const Bytes rows(_BIN_START_ADDR, _BIN_START_ADDR + 96);

  ASSERT_EQ(UnsealImages(), 1);

  EXPECT_EQ(Area(0, kAreaSize), PlainArea(b));
  // The start rows must be untouched, showing unsealing stays inside the image area.
  EXPECT_EQ(Bytes(_BIN_START_ADDR, _BIN_START_ADDR + 96), rows);
}

TEST_F(UnsealTest, UnsealedPackageIsLeftAsStored) {
  PackageBuilder b;
  b.AddImage(PatternBytes(5000, 5), 64);
  const Bytes material = PatternBytes(256, 6);
  std::copy(material.begin(), material.end(), b.aesBuf.begin());
  b.Seal(kKey, 9);
  // Key material and a seal are present, but with the option off unsealing does nothing: the area
  // stays as stored, the key stays zero and no context is made.
  b.Option(kOptEncrypt, 0);
  Load(b);
  ASSERT_EQ(bEncrypt, 0);
  const Bytes stored = Area(0, kAreaSize);

  EXPECT_EQ(UnsealImages(), 1);

  EXPECT_EQ(Area(0, kAreaSize), stored);
  EXPECT_EQ(Bytes(_AESKey, _AESKey + 16), Bytes(16, 0));
  EXPECT_EQ(rkey.ctx, nullptr);
}

TEST_F(UnsealTest, KeyComesOnlyFromTheIndexByteAndTheSelectedBytes) {
  const std::size_t imageSize = 64;
  // Index 250 makes the selected positions wrap past 255.
  for (uint8_t index : {uint8_t{0}, uint8_t{200}, uint8_t{250}}) {
    SCOPED_TRACE("index " + std::to_string(index));
    PackageBuilder b;
    b.AddImage(PatternBytes(imageSize, 8), 0);
    const Bytes material = PatternBytes(256, index + 1u);
    std::copy(material.begin(), material.end(), b.aesBuf.begin());
    b.Seal(kKey, index);
    Load(b);
    const Bytes plain = PlainArea(b);
    const Bytes sealedImage = Area(0, imageSize + 16);
    const Bytes slot(_AESBuf, _AESBuf + 256);

    std::set<std::size_t> meaningful = {kIndexAt};
    for (std::size_t i = 0; i < 16; ++i) meaningful.insert((index + i * kStride) % 256);

    // flip -1 is the unchanged baseline; each other pass flips one bit of one slot byte.
    for (int flip = -1; flip < 256; ++flip) {
      // Unsealing works in place, so the sealed image and the slot are restored before each pass.
      std::copy(sealedImage.begin(), sealedImage.end(), BinBuf);
      std::copy(slot.begin(), slot.end(), _AESBuf);
      if (flip >= 0) _AESBuf[flip] ^= 0x01;
      ASSERT_EQ(UnsealImages(), 1);
      const bool plainAgain = std::equal(plain.begin(), plain.begin() + imageSize + 16, BinBuf);
      // Only the index byte and the 16 bytes it selects may change the result.
      const bool matters = flip >= 0 && meaningful.count(static_cast<std::size_t>(flip)) != 0;
      EXPECT_EQ(plainAgain, !matters) << "slot byte " << flip;
      if (flip < 0) {
        EXPECT_EQ(Bytes(_AESKey, _AESKey + 16), Bytes(kKey.begin(), kKey.end()));
      }
    }
  }
  ResetProgramState();
  EXPECT_EQ(Bytes(_AESKey, _AESKey + 16), Bytes(16, 0));
}

// Lower-case hex, two characters per byte, as openssl -K takes it.
std::string HexText(const AesKey& key) {
  std::string out;
  char two[3];
  for (uint8_t b : key) {
    snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(UnsealTest, SealedImageMatchesTheOpensslCommandLine) {
  const long start = 512;
  PackageBuilder b;
  b.AddImage(PatternBytes(1000, 9), start);
  b.Seal(kKey, 33);
  const Bytes plain = PlainArea(b);
  const Bytes plainSealedArea(plain.begin() + start, plain.begin() + start + 1008);

  char dirTemplate[] = "/tmp/ternavox-unseal-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir = dirTemplate;
  {
    std::ofstream out(dir / "plain.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(plainSealedArea.data()),
              static_cast<std::streamsize>(plainSealedArea.size()));
  }
  // ECB without padding over the 1008-byte plain sealed area must give the bytes stored in the
  // package.
  const std::string command = "openssl enc -aes-128-ecb -nopad -K " + HexText(kKey) + " -in " +
                              (dir / "plain.bin").string() + " -out " +
                              (dir / "sealed.bin").string();
  const int status = std::system(command.c_str());
  const Bytes fromCommandLine = ReadFile(dir / "sealed.bin");
  // The directory is removed before the status is checked, so it goes even when the command
  // failed.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << command;

  Load(b);
  EXPECT_EQ(Area(static_cast<std::size_t>(start), static_cast<std::size_t>(start) + 1008),
            fromCommandLine);
  ASSERT_EQ(UnsealImages(), 1);
  EXPECT_EQ(Area(0, kAreaSize), plain);
}

}  // namespace
}  // namespace ternavox::testing
