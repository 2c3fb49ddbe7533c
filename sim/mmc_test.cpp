// The emulated drive's standard commands, talked to directly as a host would.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "sim/drive.h"

namespace ternavox::sim {
namespace {

using Block = std::array<uint8_t, 12>;

// An all-zero block is TEST UNIT READY; the three START STOP UNIT blocks differ in byte 4, where
// 0x02 sets LoEj with Start clear (eject) and 0x03 sets both (load), while kStop clears byte 4 and
// sets bit 0 of byte 1.
constexpr Block kTur = {0x00};
constexpr Block kEject = {0x1B, 0, 0, 0, 0x02};
constexpr Block kLoad = {0x1B, 0, 0, 0, 0x03};
constexpr Block kStop = {0x1B, 0x01, 0, 0, 0x00};
// Polled (byte 1 bit 0) GET EVENT STATUS NOTIFICATION asking for the media class only (bit 4 of
// byte 4), with an allocation length of 8 in bytes 7 and 8.
constexpr Block kMediaEvents = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 0x08, 0};

// Key, ASC and ASCQ triples; a slot loader answers 3A/00 because it has no tray that could be open
// or closed.
constexpr Sense kNoMediumSlot{0x02, 0x3A, 0x00};
constexpr Sense kNoMediumClosed{0x02, 0x3A, 0x01};
constexpr Sense kNoMediumOpen{0x02, 0x3A, 0x02};
constexpr Sense kMediumChanged{0x06, 0x28, 0x00};

struct Reply {
  Sense sense;
  std::vector<uint8_t> data;
};

class SimMmcTest : public ::testing::Test {
 protected:
  SimMmcTest() { drive.clock = &now; }

  // Fills the buffer with 0xEE so untouched bytes stand out, sends data-in only when a length is
  // given, then cuts the buffer to cmd.transferred so data.size() is exactly what the drive moved.
  Reply Send(const Block& cdb, uint32_t length = 0) {
    std::vector<uint8_t> buf(length, 0xEE);
    Command cmd;
    cmd.cdb = cdb;
    cmd.direction = length ? Direction::In : Direction::None;
    cmd.data = length ? buf.data() : nullptr;
    cmd.length = length;
    const Sense s = drive.Execute(cmd);
    buf.resize(cmd.transferred);
    return {s, buf};
  }

  // Event code and media status of one polled media-class request.
  std::array<uint8_t, 2> MediaEvent() {
    // Returns byte 4 (event code) and byte 5 (media status, where bit 0 means tray open and bit 1
    // means medium present), for example {3, 0x01} for removal with the tray open.
    const Reply r = Send(kMediaEvents, 8);
    EXPECT_EQ(r.sense, kGood);
    EXPECT_EQ(r.data.size(), 8u);
    // A short answer yields 0xFF bytes so the caller's comparison fails instead of reading past
    // the data.
    if (r.data.size() < 8) return {0xFF, 0xFF};
    EXPECT_EQ(r.data[2], 0x04);  // media class
    return {r.data[4], r.data[5]};
  }

  // GET CONFIGURATION block: request type in byte 1, starting feature big-endian in bytes 2 and 3,
  // allocation length big-endian in bytes 7 and 8.
  static Block Configuration(uint8_t rt, uint16_t start, uint16_t alloc) {
    return {0x46, rt, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), 0,
            0,    0,  static_cast<uint8_t>(alloc >> 8), static_cast<uint8_t>(alloc), 0};
  }

  // Feature numbers of the descriptors in a GET CONFIGURATION answer.
  static std::vector<uint16_t> FeatureCodes(const std::vector<uint8_t>& data) {
    std::vector<uint16_t> codes;
    // Descriptors start after the 8-byte header, and each one is 4 header bytes plus the
    // additional length in its byte 3; the loop stops once fewer than 4 bytes remain, so a cut
    // answer lists only descriptors whose header fits.
    for (std::size_t at = 8; at + 4 <= data.size(); at += 4u + data[at + 3]) {
      codes.push_back(static_cast<uint16_t>((data[at] << 8) | data[at + 1]));
    }
    return codes;
  }

  uint64_t now = 0;
  Drive drive;
};

// A disc present from the start is ready at once, because readyAtUs is 0 and no change is pending.
// A load at 1000000 with spinUpUs 2000000 gives readyAtUs 3000000: 2999999 is still becoming
// ready, while at 3000000 the 06/28/00 comes once and then GOOD.
TEST_F(SimMmcTest, TrayCycleWithADisc) {
  drive.mmc.discPresent = true;
  EXPECT_EQ(Send(kTur).sense, kGood);
  EXPECT_EQ(MediaEvent(), (std::array<uint8_t, 2>{0, 0x02}));

  EXPECT_EQ(Send(kEject).sense, kGood);
  EXPECT_EQ(MediaEvent(), (std::array<uint8_t, 2>{3, 0x01}));  // removal, tray open
  EXPECT_EQ(MediaEvent(), (std::array<uint8_t, 2>{0, 0x01}));  // reported once
  EXPECT_EQ(Send(kTur).sense, kNoMediumOpen);
  // An allocation of 8 returns the header only; byte 7 is the low byte of the current profile in
  // bytes 6 and 7.
  EXPECT_EQ(Send(Configuration(2, 0, 8), 8).data[7], 0x00);  // no current profile

  now = 1000000;
  EXPECT_EQ(Send(kLoad).sense, kGood);
  EXPECT_TRUE(drive.mmc.motorOn);
  EXPECT_EQ(MediaEvent(), (std::array<uint8_t, 2>{2, 0x02}));  // new media, present
  EXPECT_EQ(Send(Configuration(2, 0, 8), 8).data[7], 0x10);    // DVD-ROM current
  now = 2999999;
  EXPECT_EQ(Send(kTur).sense, kBecomingReady);
  now = 3000000;
  EXPECT_EQ(Send(kTur).sense, kMediumChanged);
  EXPECT_EQ(Send(kTur).sense, kGood);

  EXPECT_EQ(Send(kStop).sense, kGood);
  EXPECT_FALSE(drive.mmc.motorOn);
}

TEST_F(SimMmcTest, LoaderVariants) {
  // The user takes the disc as soon as the tray opens.
  drive.mmc.discPresent = true;
  drive.mmc.discTakenOnEject = true;
  Send(kEject);
  Send(kLoad);
  // The disc was taken when the tray opened, so the closed tray is empty: 3A/01.
  EXPECT_EQ(Send(kTur).sense, kNoMediumClosed);

  // A tray that must be pushed in by hand stays open.
  drive.mmc = MmcState{};
  drive.mmc.trayClosesOnLoad = false;
  Send(kEject);
  EXPECT_EQ(Send(kLoad).sense, kGood);
  // Media status bit 0 stays set because the tray never closed.
  EXPECT_EQ(MediaEvent()[1], 0x01);

  // A slot loader pushes the disc out and never reports an open tray.
  drive.mmc = MmcState{};
  drive.mmc.loadingMechanism = kLoaderCaddySlot;
  drive.mmc.discPresent = true;
  EXPECT_EQ(Send(kEject).sense, kGood);
  EXPECT_FALSE(drive.mmc.discPresent);
  // Status 0x00 means neither open nor present, since a slot never reports an open tray.
  EXPECT_EQ(MediaEvent(), (std::array<uint8_t, 2>{3, 0x00}));
  EXPECT_EQ(Send(kTur).sense, kNoMediumSlot);
  // Request type 2 from feature 3 returns only the removable-medium feature: 8 header bytes plus 4
  // plus 4 gives 16. Byte 11 is its additional length and byte 12 holds the loader in bits 7 to 5,
  // where 0 means slot, with bit 3 for eject.
  const Reply r = Send(Configuration(2, 3, 64), 64);
  ASSERT_EQ(r.data.size(), 16u);
  EXPECT_EQ(r.data[11], 4);
  EXPECT_EQ(r.data[12], 0x08);  // slot (000b), eject
}

// GET EVENT STATUS NOTIFICATION is not held up by the pending 06/29/00. The eject that reports it
// does nothing, and the next START STOP UNIT is failed by FailNth, so the tray opens only on the
// third eject.
TEST_F(SimMmcTest, UnitAttentionComesBeforeTheCommandAndFaultsBeforeEverything) {
  drive.mmc.unitAttentions = {{0x29, 0x00}};
  EXPECT_EQ(MediaEvent()[1], 0x00);  // event status is not held up
  EXPECT_EQ(Send(kEject).sense, (Sense{0x06, 0x29, 0x00}));
  EXPECT_FALSE(drive.mmc.trayOpen);

  drive.FailNth(0x1B, 1, {0x05, 0x53, 0x02});
  EXPECT_EQ(Send(kEject).sense, (Sense{0x05, 0x53, 0x02}));
  EXPECT_FALSE(drive.mmc.trayOpen);
  EXPECT_EQ(Send(kEject).sense, kGood);
  EXPECT_TRUE(drive.mmc.trayOpen);

  // A scripted readiness answers before the model.
  drive.turScript = {kBecomingReady};
  // The script answers first; the next TUR falls to the model, which has no disc and an open tray
  // (3A/02).
  EXPECT_EQ(Send(kTur).sense, kBecomingReady);
  EXPECT_EQ(Send(kTur).sense, kNoMediumOpen);
}

// Request type 0 lists every feature from the start code on, type 1 only the current ones (so
// 0x0107, marked not current, drops out), and type 2 only the one at the start code, or none if
// absent; type 3 is refused.
TEST_F(SimMmcTest, ConfigurationByRequestType) {
  drive.mmc.features = {{0x001F, 1, false, true, {0x01, 0, 0, 0}},
                        {0x0107, 3, false, false, {0, 0, 0, 0}}};
  struct Case {
    uint8_t rt;
    uint16_t start;
    std::vector<uint16_t> codes;
  };
  const Case cases[] = {
      {0, 0x0000, {0x0000, 0x0001, 0x0003, 0x001F, 0x0107}},
      {0, 0x0002, {0x0003, 0x001F, 0x0107}},
      {1, 0x0000, {0x0000, 0x0001, 0x0003, 0x001F}},
      {2, 0x001F, {0x001F}},
      {2, 0x0107, {0x0107}},
      {2, 0x0020, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rt " << int{c.rt} << " start " << c.start);
    const Reply r = Send(Configuration(c.rt, c.start, 1024), 1024);
    ASSERT_EQ(r.sense, kGood);
    EXPECT_EQ(FeatureCodes(r.data), c.codes);
    // The data length in the header counts every byte after the length field itself.
    EXPECT_EQ(static_cast<std::size_t>((r.data[2] << 8) | r.data[3]), r.data.size() - 4);
  }
  EXPECT_EQ(Send(Configuration(3, 0, 1024), 1024).sense, kInvalidField);

  // The answer stops at the allocation length; the data length still tells the whole.
  const Reply cut = Send(Configuration(0, 0, 16), 1024);
  EXPECT_EQ(cut.data.size(), 16u);
  // 4 header bytes after the length, the profile list (4 + 9 profiles × 4), core (4 + 8),
  // removable medium (4 + 4) and the two added features (4 + 4 each) make 84, even though only 16
  // bytes were sent.
  EXPECT_EQ(cut.data[3], 4 + (4 + 36) + (4 + 8) + (4 + 4) + (4 + 4) + (4 + 4));

  // Profile list: number, current bit of the disc's profile.
  drive.mmc.profiles = {0x0010, 0x001B};
  drive.mmc.discPresent = true;
  // Expected: data length 16 (4 + 4 + 8) and current profile 0x0010, then feature 0 with byte 10 =
  // 0x03 (persistent and current) and additional length 8, then 0x0010 with its current bit set
  // and 0x001B without it; 20 bytes despite the 248 allowed.
  const Reply list = Send(Configuration(2, 0, 248), 248);
  const std::vector<uint8_t> expected = {0,    0, 0,    16,   0, 0, 0x00, 0x10, 0x00, 0x00,
                                         0x03, 8, 0x00, 0x10, 1, 0, 0x00, 0x1B, 0,    0};
  EXPECT_EQ(list.data, expected);
}

TEST_F(SimMmcTest, CapabilitiesPage) {
  drive.mmc.readCapabilities = 0x08;
  drive.mmc.writeCapabilities = 0x02;
  // MODE SENSE(10) of page 0x2A with an allocation of 42 in byte 8: an 8-byte header without block
  // descriptors plus a 34-byte page, so the mode data length is 40 and the page length is 32.
  const Block sense10 = {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 42, 0};
  const Reply r = Send(sense10, 42);
  ASSERT_EQ(r.sense, kGood);
  ASSERT_EQ(r.data.size(), 42u);
  EXPECT_EQ(r.data[1], 40);  // mode data length
  EXPECT_EQ(r.data[7], 0);   // no block descriptors
  EXPECT_EQ(r.data[8], 0x2A);
  EXPECT_EQ(r.data[9], 32);
  EXPECT_EQ(r.data[10], 0x08);
  EXPECT_EQ(r.data[11], 0x02);
  // Page byte 6 holds the loader in bits 7 to 5 (1 for tray, giving 0x20) plus bit 3 for eject,
  // which makes 0x28.
  EXPECT_EQ(r.data[14], 0x28);  // tray loader, eject

  Block changeable = sense10;
  // The page-control bits 7 and 6 of byte 2: 0x6A asks for changeable values (all zero here), 0x3F
  // asks for all pages with current values, and 0xEA asks for saved values, which are refused with
  // 39/00.
  changeable[2] = 0x6A;
  EXPECT_EQ(Send(changeable, 42).data[10], 0x00);
  Block all = sense10;
  all[2] = 0x3F;
  EXPECT_EQ(Send(all, 42).data[10], 0x08);
  Block saved = sense10;
  saved[2] = 0xEA;
  EXPECT_EQ(Send(saved, 42).sense, (Sense{0x05, 0x39, 0x00}));
  Block other = sense10;
  other[2] = 0x01;
  EXPECT_EQ(Send(other, 42).sense, kInvalidField);
  // The allocation length in the block, 12, caps the transfer below the 42-byte buffer.
  EXPECT_EQ(Send({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 12, 0}, 42).data.size(), 12u);
}

}  // namespace
}  // namespace ternavox::sim
