// The emulated drive's vendor answers, byte by byte, read with raw command blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "sim/drive.h"

namespace ternavox::sim {
namespace {

// Runs cdb with a data-in buffer of size bytes; the answer is resized to what the drive moved.
Sense Read(Drive& d, std::array<uint8_t, 12> cdb, std::size_t size, std::vector<uint8_t>& out) {
  out.assign(size, 0xEE);
  Command cmd;
  cmd.cdb = cdb;
  cmd.direction = Direction::In;
  cmd.data = out.data();
  cmd.length = static_cast<uint32_t>(size);
  const Sense s = d.Execute(cmd);
  out.resize(cmd.transferred);
  return s;
}

TEST(SimVendor, ExtendedInquiryLayout) {
  Drive d;
  VendorState& v = d.vendor;
  v.flashId = {0xC2, 0x20, 0x00, 0x16};
  v.bankCount = 16;
  v.updateFlags = 0x15;
  v.cipherCapability = 0x81;
  v.zones = {{0, 0x000000, 0x00FFFF}, {2, 0x012345, 0x0789AB}};
  v.bootRevision = "0KPR";
  for (int i = 0; i < 16; ++i) {
    v.transferKey[i] = static_cast<uint8_t>(0xA0 + i);
    v.transferIv[i] = static_cast<uint8_t>(0x50 + i);
  }
  std::vector<uint8_t> a;
  ASSERT_TRUE(Read(d, {0x12, 0, 0, 0, 0xF0, 0x40}, 240, a).Good());
  ASSERT_EQ(a.size(), 240u);
  EXPECT_EQ(std::string(a.begin() + 8, a.begin() + 16), "TERNA   ");
  EXPECT_EQ(std::string(a.begin() + 96, a.begin() + 104), "BRINDLEX");
  EXPECT_EQ(a[104], 0x00);
  EXPECT_EQ(a[105], 134);
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 106, a.begin() + 110),
            (std::vector<uint8_t>{0xC2, 0x20, 0x00, 0x16}));
  EXPECT_EQ(a[111], 16);
  EXPECT_EQ(a[112], 0x15);
  EXPECT_EQ(a[114], 0x81);
  EXPECT_EQ(a[115], 2);
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 116, a.begin() + 132),
            (std::vector<uint8_t>{0, 0, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,  //
                                  2, 0, 0x01, 0x23, 0x45, 0x07, 0x89, 0xAB}));
  EXPECT_EQ(std::string(a.begin() + 132, a.begin() + 136), "0KPR");
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 136, a.begin() + 152),
            std::vector<uint8_t>(v.transferKey.begin(), v.transferKey.end()));
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 224, a.begin() + 240),
            std::vector<uint8_t>(v.transferIv.begin(), v.transferIv.end()));

  EXPECT_EQ(a[4], 235);  // additional length: every byte after byte 4

  // The plain INQUIRY stays standard, and a drive without the block answers 96 bytes.
  ASSERT_TRUE(Read(d, {0x12, 0, 0, 0, 0xF0, 0x00}, 240, a).Good());
  EXPECT_EQ(a.size(), 96u);
  EXPECT_EQ(a[4], 91);
  v.extendedInquiry = false;
  ASSERT_TRUE(Read(d, {0x12, 0, 0, 0, 0xF0, 0x40}, 240, a).Good());
  EXPECT_EQ(a.size(), 96u);
  EXPECT_EQ(a[4], 91);
}

// A drive that returns fewer bytes of its block says so in byte 4; an adapter that caps the
// extended INQUIRY cuts the answer on its way, the drive's byte 4 as it was, and lets the other
// INQUIRY commands pass whole.
TEST(SimVendor, ShorterBlockAndCutExtendedAnswer) {
  Drive d;
  d.vendor.answerSize = 150;
  std::vector<uint8_t> a;
  ASSERT_TRUE(Read(d, {0x12, 0, 0, 0, 0xF0, 0x40}, 240, a).Good());
  ASSERT_EQ(a.size(), 150u);
  EXPECT_EQ(a[4], 145);

  d.vendor = VendorState{};
  d.vendor.extendedAnswerCut = 100;
  ASSERT_TRUE(Read(d, {0x12, 0, 0, 0, 0xF0, 0x40}, 240, a).Good());
  ASSERT_EQ(a.size(), 100u);
  EXPECT_EQ(a[4], 235);
  EXPECT_EQ(std::string(a.begin() + 96, a.begin() + 100), "BRIN");
  // What reached the host announced nothing: the drive holds the host to no flags.
  EXPECT_FALSE(d.vendor.announcedFlags.has_value());
  ASSERT_TRUE(Read(d, {0x12, 0, 0, 0, 0x60, 0x00}, 96, a).Good());
  EXPECT_EQ(a.size(), 96u);
  ASSERT_TRUE(Read(d, {0x12, 0, 0, 0, 0x80, 0x40}, 128, a).Good());  // not the 240-byte read
  EXPECT_EQ(a.size(), 128u);
}

TEST(SimVendor, RefusesWhatItDoesNotKnow) {
  Drive d;
  std::vector<uint8_t> a;
  EXPECT_EQ(Read(d, {0xDF, 0x7E}, 128, a), kInvalidField);                            // sub-code
  EXPECT_EQ(Read(d, {0xDF, 0x03, 0x00, 0x00, 0x02}, 128, a), kInvalidField);          // XBYTE space
  EXPECT_EQ(Read(d, {0xDF, 0x11, 0x02}, 128, a), kInvalidField);                      // flash info
  EXPECT_EQ(Read(d, {0x3C, 0x02, 0x01, 0, 0, 0, 0, 0, 128}, 128, a), kInvalidField);  // mode
  EXPECT_EQ(Read(d, {0x3C, 0x01, 0x02, 0, 0, 0, 0, 0, 128}, 128, a), kInvalidField);  // buffer
  EXPECT_EQ(Read(d, {0xF3, 0x0E, 0x01}, 16, a), kInvalidField);
  d.vendor.demandsProtection = true;
  EXPECT_EQ(Read(d, {0x3C, 0x01, 0xF0, 0, 0, 0, 0, 0, 100}, 100, a), kInvalidField);
}

TEST(SimVendor, FlashReadsErasedBeyondItsContents) {
  Drive d;
  d.vendor.flash = {0x11, 0x22};
  std::vector<uint8_t> a;
  ASSERT_TRUE(Read(d, {0x3C, 0x01, 0xF0, 0, 0, 0x01, 0, 0, 4}, 4, a).Good());
  EXPECT_EQ(a, (std::vector<uint8_t>{0x22, 0xFF, 0xFF, 0xFF}));
}

// A shortened answer succeeds and moves only its first bytes; the host's buffer keeps the rest.
TEST(SimVendor, ShortTransferMovesOnlyTheKeptBytes) {
  Drive d;
  d.vendor.flash = {0x11, 0x22, 0x33, 0x44};
  d.ShortenNth(0x3C, 2, 1, false, 2, 0xF0);
  const std::array<uint8_t, 12> read = {0x3C, 0x01, 0xF0, 0, 0, 0, 0, 0, 4};
  std::vector<uint8_t> a;
  ASSERT_TRUE(Read(d, read, 4, a).Good());
  EXPECT_EQ(a, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  a.assign(4, 0xEE);
  Command cmd;
  cmd.cdb = read;
  cmd.direction = Direction::In;
  cmd.data = a.data();
  cmd.length = 4;
  ASSERT_TRUE(d.Execute(cmd).Good());
  EXPECT_EQ(cmd.transferred, 1u);
  EXPECT_EQ(a, (std::vector<uint8_t>{0x11, 0xEE, 0xEE, 0xEE}));
}

}  // namespace
}  // namespace ternavox::sim
