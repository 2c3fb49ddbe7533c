#include "flash/legacy.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drive/legacy.h"
#include "drive/passthrough.h"
#include "flash/sequence.h"
#include "package/params.h"
#include "sim/transcript.h"
#include "tests/support/firmware_images.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

using Cdb = std::array<uint8_t, 12>;
using Bytes = std::vector<uint8_t>;
using sim::Direction;

constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpUnlock = 0xFD;
constexpr uint8_t kOpBlock = 0xFA;
constexpr unsigned kBlock = 16384;

// The access code the build configured, as the drive must see it in bytes 2-5.
constexpr uint32_t kCode = TERNAVOX_TEST_SERVICE_ACCESS_CODE;
constexpr std::array<uint8_t, 4> kCodeBytes = {
    static_cast<uint8_t>(kCode >> 24), static_cast<uint8_t>(kCode >> 16),
    static_cast<uint8_t>(kCode >> 8), static_cast<uint8_t>(kCode)};

// Payload of size bytes in which every block differs from the others.
Bytes Payload(std::size_t size) {
  Bytes p(size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + i / kBlock * 13 + 1);
  return p;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(LegacySums, PlainAndRotating) {
  struct Row {
    const char* name;
    Bytes data;
    unsigned plain;
    unsigned rotating;
  };
  // Rotating sums as the BSD sum algorithm gives them (sum -r).
  const std::vector<Row> rows = {
      {"abc", Text("abc"), 0x0126, 0x40AC},
      {"zero bytes only", Bytes(1000, 0x00), 0, 0},
      {"empty", Bytes{}, 0, 0},
      {"both sums wrap past 16 bits", Bytes(300, 0xFF), 0x2AD4, 0xC1DB},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    unsigned plain = 0xDEAD;
    unsigned rotating = 0xBEEF;
    TN_PayloadSums(r.data.data(), static_cast<unsigned>(r.data.size()), &plain, &rotating);
    EXPECT_EQ(plain, r.plain);
    EXPECT_EQ(rotating, r.rotating);
  }
}

class LegacyTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    drive = AddOpenDrive();
    drive->legacy.accessCode = kCodeBytes;
  }

  // TN_KWFlash over image; what it printed goes to out.
  int Flash(Bytes& image, std::string& out) {
    return CaptureOut(
        out, [&image] { return TN_KWFlash(image.data(), static_cast<unsigned>(image.size())); });
  }

  std::vector<std::string> Sent() const { return CommandNames(host.log); }

  std::shared_ptr<sim::Drive> drive;
};

// The two builders send exactly their 12 bytes, in their direction, with their length.
TEST_F(LegacyTest, CommandBlocks) {
  struct Row {
    const char* name;
    std::function<int()> send;
    Cdb cdb;
    Direction direction;
    uint32_t length;
  };
  const std::vector<Row> rows = {
      {"unlock with the configured code",
       [] { return TN_EnableSvcCmdGrp1(); },
       {kOpUnlock, 0xF1, kCodeBytes[0], kCodeBytes[1], kCodeBytes[2], kCodeBytes[3]},
       Direction::None,
       0},
      {"block: sums most-significant byte first, twice",
       [] { return TN_SendCVT(0x1234, 0xABCD, 7, 9, kBlock); },
       {kOpBlock, 0x12, 0x34, 0xAB, 0xCD, 0x07, 0x01, 0x12, 0x34, 0xAB, 0xCD, 0x09},
       Direction::Out,
       kBlock},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host.log.clear();
    drive->legacy.serviceGroupOpen = true;
    drive->legacy.nextIndex = 7;
    drive->legacy.checkSums = false;
    EXPECT_EQ(r.send(), 1);
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].cdb, r.cdb);
    EXPECT_EQ(host.log[0].direction, r.direction);
    EXPECT_EQ(host.log[0].length, r.length);
  }
}

TEST_F(LegacyTest, BlockLargerThanTheBufferIsNotSent) {
  EXPECT_EQ(TN_SendCVT(0, 0, 0, 1, 16384 + 1), 0);  // one byte more than the data-out buffer
  EXPECT_TRUE(host.log.empty());
}

// Three blocks go out in order after an INQUIRY and the unlock; each carries the trailer's sums
// turned round to most-significant byte first, its index and the count; the drive stores the
// payload and finds the sums right.
TEST_F(LegacyTest, SendsEveryBlockInOrder) {
  const Bytes payload = Payload(3 * kBlock);
  Bytes image = LegacyImage(payload);
  const std::size_t size = image.size();
  ASSERT_NE(image[size - 4], image[size - 3]);  // byte order of the sums must show
  ASSERT_NE(image[size - 2], image[size - 1]);
  std::string out;

  EXPECT_EQ(Flash(image, out), 1);

  EXPECT_EQ(out, "\n");
  // The sums as the trailer stores them, least-significant byte first, go out turned round.
  char sums[16];
  std::snprintf(sums, sizeof sums, "%02X%02X %02X%02X", image[size - 3], image[size - 4],
                image[size - 1], image[size - 2]);
  char unlock[16];
  std::snprintf(unlock, sizeof unlock, "unlock %08X", static_cast<unsigned>(kCode));
  std::vector<std::string> expected = {"inquiry 100", unlock};
  for (int i = 0; i < 3; ++i) expected.push_back("legacy block " + std::to_string(i) + "/3 sums " + sums);
  EXPECT_EQ(Transcript(host.log), expected);
  EXPECT_EQ(host.log[0].length, 100u);
  EXPECT_EQ(drive->legacy.payload, payload);
  EXPECT_TRUE(drive->legacy.payloadComplete);
  EXPECT_STREQ(sLegacyRefusal, "");
}

// Images that fail their sums, or that the format cannot describe, are refused before anything
// reaches the drive, and nothing is printed.
TEST_F(LegacyTest, RefusedImagesSendNothing) {
  struct Row {
    const char* name;
    std::function<Bytes()> image;
    std::string reason;  // how the refusal goes on after "the legacy image "
  };
  const std::string kSums = "has sums that do not match its payload (";
  // An intact one-block image with its 4-byte trailer changed by edit.
  const auto trailer = [](std::function<void(uint8_t*)> edit) {
    return [edit] {
      Bytes b = LegacyImage(Payload(kBlock));
      edit(&b[b.size() - 4]);
      return b;
    };
  };
  const std::vector<Row> rows = {
      {"sums swapped", trailer([](uint8_t* t) {
         std::swap(t[0], t[2]);
         std::swap(t[1], t[3]);
       }),
       kSums},
      {"plain sum off by one", trailer([](uint8_t* t) { ++t[0]; }), kSums},
      {"rotating sum off by one", trailer([](uint8_t* t) { ++t[2]; }), kSums},
      {"sums stored most-significant byte first", trailer([](uint8_t* t) {
         std::swap(t[0], t[1]);
         std::swap(t[2], t[3]);
       }),
       kSums},
      {"payload byte changed",
       [] {
         Bytes b = LegacyImage(Payload(2 * kBlock));
         b[36 + kBlock + 5] ^= 0x10;
         return b;
       },
       kSums},
      {"shorter than head and trailer", [] { return Bytes(39, 0); },
       "is 39 bytes long, shorter than its 36-byte head and 4-byte trailer"},
      {"no payload", [] { return LegacyImage({}); },
       "has a payload of 0 bytes, not a whole number of 16384-byte blocks"},
      {"no whole block", [] { return LegacyImage(Payload(kBlock - 1)); },
       "has a payload of 16383 bytes, not a whole number of 16384-byte blocks"},
      // Only whole blocks go out: the tail would be missing from the drive's flash.
      {"tail behind the last block", [] { return LegacyImage(Payload(2 * kBlock + 100)); },
       "has a payload of 32868 bytes, not a whole number of 16384-byte blocks"},
      {"256 blocks", [] { return LegacyImage(Bytes(256 * kBlock, 0)); },
       "has 256 payload blocks, more than the 255 a block count can tell"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host.log.clear();
    Bytes image = r.image();
    std::string out;
    EXPECT_EQ(Flash(image, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(host.log.empty());
    // The refusal says why, and that nothing was sent.
    const std::string refusal = sLegacyRefusal;
    EXPECT_TRUE(refusal.starts_with("the legacy image " + r.reason)) << refusal;
    EXPECT_TRUE(refusal.ends_with("; nothing of it was sent")) << refusal;
  }
}

// The sums a refusal names: the trailer's as stored, and those of the payload, which the test
// support wrote into the intact trailer.
TEST_F(LegacyTest, SumRefusalNamesBothSums) {
  Bytes image = LegacyImage(Payload(kBlock));
  const std::size_t size = image.size();
  const unsigned plain = image[size - 4] | (image[size - 3] << 8);
  const unsigned rotating = image[size - 2] | (image[size - 1] << 8);
  image[size - 2] ^= 0x01;  // the rotating sum's low byte
  std::string out;
  EXPECT_EQ(Flash(image, out), 0);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "the legacy image has sums that do not match its payload (the trailer holds %04X "
                "%04X, the payload gives %04X %04X); nothing of it was sent",
                plain, rotating ^ 0x01, plain, rotating);
  EXPECT_EQ(std::string(sLegacyRefusal), expected);
}

// The most blocks one byte can count go out, 255 of them.
TEST_F(LegacyTest, SendsTwoHundredFiftyFiveBlocks) {
  Bytes image = LegacyImage(Payload(255 * kBlock));
  std::string out;
  EXPECT_EQ(Flash(image, out), 1);
  ASSERT_EQ(drive->legacy.blocks.size(), 255u);
  EXPECT_EQ(drive->legacy.blocks.back().index, 254);
  EXPECT_EQ(drive->legacy.blocks.back().count, 255);
  EXPECT_TRUE(drive->legacy.payloadComplete);
}

// A failed command ends the flash at once: nothing after it is sent and nothing is repeated; its
// sense stays in gSenseKey.
TEST_F(LegacyTest, FailedCommandStopsTheFlash) {
  struct Row {
    const char* name;
    std::function<void(sim::Drive&)> fault;
    std::vector<std::string> sent;
    std::array<uint8_t, 3> sense;
  };
  const sim::Sense kWriteFault{0x03, 0x0C, 0x00};
  const std::vector<Row> rows = {
      {"INQUIRY fails",
       [](sim::Drive& d) { d.FailNth(kOpInquiry, 1, sim::kInvalidField); },
       {"inquiry"},
       {0x05, 0x24, 0x00}},
      {"drive refuses the access code",
       [](sim::Drive& d) { d.legacy.accessCode[3] ^= 0x01; },
       {"inquiry", "unlock"},
       {0x05, 0x24, 0x00}},
      {"first block fails",
       [&](sim::Drive& d) { d.FailNth(kOpBlock, 1, kWriteFault); },
       {"inquiry", "unlock", "legacy block"},
       {0x03, 0x0C, 0x00}},
      {"second block fails",
       [&](sim::Drive& d) { d.FailNth(kOpBlock, 2, kWriteFault); },
       {"inquiry", "unlock", "legacy block", "legacy block"},
       {0x03, 0x0C, 0x00}},
      {"block damaged on its way: the drive finds the sums wrong",
       [](sim::Drive& d) { d.legacy.damagedBlock = 1; },
       {"inquiry", "unlock", "legacy block", "legacy block", "legacy block"},
       {0x0E, 0x1D, 0x00}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host.log.clear();
    auto fresh = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
    fresh->legacy.accessCode = kCodeBytes;
    r.fault(*fresh);
    std::memset(gSenseKey, 0, sizeof gSenseKey);
    Bytes image = LegacyImage(Payload(3 * kBlock));
    std::string out;
    EXPECT_EQ(Flash(image, out), 0);
    EXPECT_EQ(out, "\n");
    EXPECT_EQ(Sent(), r.sent);
    EXPECT_EQ((std::array<uint8_t, 3>{gSenseKey[0], gSenseKey[1], gSenseKey[2]}), r.sense);
    EXPECT_STREQ(sLegacyRefusal, "");  // the drive's answer, not a refusal
  }
}

// The flash sequence reports a refused image with the refusal: nothing of it was sent and the
// firmware was not changed. (A whole run refuses such an image at start-up, before any drive.)
TEST_F(LegacyTest, FlashSequenceReportsTheRefusal) {
  Bytes image = LegacyImage(Payload(3 * kBlock + 1));
  PackageBuilder b;
  b.AddImage(image, 0, "1.10").format = 'K';
  b.Load();
  InitVar();
  iWhichBin = 0;
  lBinSize = static_cast<long>(image.size());
  lBinStartAddr = 0;
  bCVTFile = 1;
  gsg_fd = host.Open("/dev/sg0", O_RDWR);  // InitVar closed it
  std::string out;
  ::testing::internal::CaptureStderr();
  const int result = CaptureOut(out, StartFlash);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err,
            "Update failed at legacy transfer: the legacy image has a payload of 49153 bytes, not "
            "a whole number of 16384-byte blocks; nothing of it was sent. The drive's firmware "
            "was not changed; you may run the update again.\n");
  EXPECT_EQ(CountSent(kOpUnlock), 0);
  EXPECT_EQ(CountSent(kOpBlock), 0);
  EXPECT_TRUE(drive->legacy.blocks.empty());
}

}  // namespace
}  // namespace ternavox::testing
