/*
 * Tests the vendor command builders and the reading of the extended INQUIRY block against a
 * simulated drive. The fixture adds one open simulated drive. Each test sets fields of its vendor
 * state, or scripts failed or shortened answers, then calls the functions of drive/vendor.h and
 * checks the logged CDBs, the return values and the bytes left in gRBuf. Table-driven tests reset
 * the vendor state, or restart the program with a new drive, before each case so that no case sees
 * another's setup. Many tests fill gRBuf with a marker first, so bytes a short answer did not
 * bring cannot pass for data.
 */
#include "drive/vendor.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drive/passthrough.h"
#include "tests/support/harness.h"

namespace ternavox::testing {
namespace {

using Cdb = std::array<uint8_t, 12>;
using sim::Direction;

// Opcode of the 0xDF vendor commands, used to aim FailNth, ShortenNth and CountSent at them.
constexpr uint8_t kOpVendor = 0xDF;

// Every test starts from ProgramTest's setup plus one open simulated drive.
class VendorTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    drive = AddOpenDrive();
  }

  // Copies size bytes of gRBuf from at, embedded zero bytes included, so RBufText(0, 5) can be
  // compared with a revision plus its terminating zero.
  std::string RBufText(int at, int size) const {
    return std::string(reinterpret_cast<const char*>(gRBuf) + at, static_cast<std::size_t>(size));
  }

  // The drive the functions under test talk to; tests that restart the program replace it with a
  // fresh one.
  std::shared_ptr<sim::Drive> drive;
};

// Every operation sends exactly its 12 bytes, in its direction, with its length.
TEST_F(VendorTest, CommandTable) {
  // One command per row: the call, the exact 12 bytes expected, the transfer direction and the
  // byte count the host logged.
  struct Row {
    const char* name;
    std::function<int()> send;
    Cdb cdb;
    Direction direction;
    uint32_t length;
    // Optional change to a fresh vendor state before the call; GetFlashID needs one to reach its
    // command form.
    std::function<void(sim::VendorState&)> setup = nullptr;
  };
  // Worked example of the byte layout: ReadBuffer(0x01, 0x01, 0x123456, 0x40, 0x5A) puts the
  // offset big-endian in bytes 3-5, the length 0x40 in bytes 6-8 and 0x5A in byte 9. WriteBin with
  // bank 255 leaves byte 10 zero. The WriteBin64K commits carry 0x010000 and 0x020000 in bytes 6-8
  // yet move no data.
  const std::vector<Row> rows = {
      {"ReadBuffer",
       [] { return ReadBuffer(0x01, 0x01, 0x123456, 0x40, 0x5A); },
       {0x3C, 0x01, 0x01, 0x12, 0x34, 0x56, 0x00, 0x00, 0x40, 0x5A, 0x00, 0x00},
       Direction::In,
       64},
      {"ReadBuffer flash",
       [] { return ReadBuffer(0x01, 0xF0, 0x2FA0, 128, 0); },
       {0x3C, 0x01, 0xF0, 0x00, 0x2F, 0xA0, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00},
       Direction::In,
       128},
      {"ReadBin",
       [] { return ReadBin(0x010000, 0x4000); },
       {0x3C, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00},
       Direction::In,
       16384},
      {"WriteBuffer",
       [] { return WriteBuffer(0x05, 0x01, 0x00ABCD, 32, 0x7F); },
       {0x3B, 0x05, 0x01, 0x00, 0xAB, 0xCD, 0x00, 0x00, 0x20, 0x7F, 0x00, 0x00},
       Direction::Out,
       32},
      {"WriteBin chunk of bank 3",
       [] { return WriteBin(0x00C000, 0x4000, 0x00, 3); },
       {0x3B, 0x05, 0x01, 0x00, 0xC0, 0x00, 0x00, 0x40, 0x00, 0x00, 0x03, 0x00},
       Direction::Out,
       16384},
      {"WriteBin bank 255",
       [] { return WriteBin(0x1F4000, 0x4000, 0x00, 255); },
       {0x3B, 0x05, 0x01, 0x1F, 0x40, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00},
       Direction::Out,
       16384},
      {"WriteBin commit without data",
       [] { return WriteBin(0, 0, 0x80, 5); },
       {0x3B, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x05, 0x00},
       Direction::None,
       0},
      {"WriteBin commit with MAC",
       [] { return WriteBin(0, 16, 0xA0, 7); },
       {0x3B, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0xA0, 0x07, 0x00},
       Direction::Out,
       16},
      {"WriteBin64K commit",
       [] { return WriteBin64K(0, 0x010000, 0x80, 2); },
       {0x3B, 0x05, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x02, 0x00},
       Direction::None,
       0},
      {"WriteBin64K full commit",
       [] { return WriteBin64K(0x010000, 0x020000, 0xA0, 0x33); },
       {0x3B, 0x05, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0xA0, 0x33, 0x00},
       Direction::None,
       0},
      {"WriteBin64K data",
       [] { return WriteBin64K(0x002000, 0x1000, 0x00, 0x11); },
       {0x3B, 0x05, 0x01, 0x00, 0x20, 0x00, 0x00, 0x10, 0x00, 0x00, 0x11, 0x00},
       Direction::Out,
       4096},
      {"EntryCritical",
       [] { return EntryCritical(); },
       {0x3B, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x00},
       Direction::None,
       0},
      {"GetFlashID command form",
       [] { return GetFlashID(); },
       {0xDF, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       Direction::In,
       128,
       [](sim::VendorState& v) { v.extendedInquiry = false; }},
      {"ReadFlashZoneMap",
       [] { return ReadFlashZoneMap(); },
       {0xDF, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       Direction::In,
       128},
      {"ReadXBYTE",
       [] { return ReadXBYTE(0x12345678); },
       {0xDF, 0x03, 0x00, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00},
       Direction::In,
       128},
      {"WriteXBYTE",
       [] { return WriteXBYTE(0x00004816, 0xA5); },
       {0xDF, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x48, 0x16, 0xA5, 0x00, 0x00},
       Direction::None,
       0},
      {"ReadMemory",
       [] { return ReadMemory(0xFF, 0x01, 0x0F, 0x80); },
       {0xDF, 0x83, 0x00, 0x00, 0xFF, 0x00, 0x01, 0x0F, 0x80, 0x00, 0x00, 0x00},
       Direction::In,
       128},
      {"ReadEEPROM",
       [] { return ReadEEPROM(0x01, 0x80); },
       {0xDF, 0x89, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00},
       Direction::In,
       128},
      {"ReadFWExtension",
       [] { return ReadFWExtension(); },
       {0xF3, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       Direction::In,
       16},
      {"SupportFUS",
       [] { return SupportFUS(); },
       {0x12, 0x00, 0x00, 0x00, 0xF0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       Direction::In,
       240},
  };
  // Each row gets a fresh vendor state and an empty log. The last logged entry is the one checked,
  // because a call may send other commands first. GetFlashID does so when the drive has no block.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this reset, the extendedInquiry = false of the GetFlashID row would carry into the
    // rows after it.
    drive->vendor = sim::VendorState{};
    if (row.setup) row.setup(drive->vendor);
    host.log.clear();
    EXPECT_EQ(row.send(), 1);
    ASSERT_FALSE(host.log.empty());
    const sim::LogEntry& sent = host.log.back();
    EXPECT_EQ(sent.cdb, row.cdb);
    EXPECT_EQ(sent.direction, row.direction);
    EXPECT_EQ(sent.length, row.length);
    EXPECT_TRUE(sent.sense.Good());
  }
}

// As set up here, both the XBYTE read and the XBYTE write fail. The kept sense is key 5, ASC 0x24,
// ASCQ 0, the standard ILLEGAL REQUEST / INVALID FIELD IN CDB.
TEST_F(VendorTest, FailedCommandReportsZeroWithTheSense) {
  drive->FailNth(kOpVendor, 1, sim::kInvalidField, true);
  EXPECT_EQ(ReadXBYTE(0x4810), 0);
  EXPECT_EQ(WriteXBYTE(0x4816, 1), 0);
  EXPECT_TRUE(SenseKeyIs(0x05, 0x24, 0x00));
}

// A length beyond the 16 KiB buffers is refused before anything is sent.
TEST_F(VendorTest, TransfersBeyondTheBufferAreNotSent) {
  // Each length is one byte past kBufferSize, so every call must refuse before building a command.
  EXPECT_EQ(ReadBuffer(0x01, 0x01, 0, kBufferSize + 1, 0), 0);
  EXPECT_EQ(ReadBin(0, kBufferSize + 1), 0);
  EXPECT_EQ(WriteBuffer(0x05, 0x01, 0, kBufferSize + 1, 0), 0);
  EXPECT_EQ(WriteBin(0, kBufferSize + 1, 0x00, 0), 0);
  // 64 KiB of data with control 0x00 is refused, although the commit rows above send the same
  // length in bytes 6-8 with no data.
  EXPECT_EQ(WriteBin64K(0, 0x010000, 0x00, 0), 0);
  // An empty log shows the refusals happened before anything reached the host.
  EXPECT_TRUE(host.log.empty());
}

TEST_F(VendorTest, DownloadChannelStoresChunksAndKeepsCommits) {
  // Each byte depends on its position, so a read-back that is shifted or partial fails the memcmp.
  for (int i = 0; i < 0x4000; ++i) gWBuf[i] = static_cast<unsigned char>(i * 7 + 3);
  ASSERT_EQ(WriteBin(0x4000, 0x4000, 0x00, 1), 1);
  // Zeroing gRBuf first means matching bytes must have come from the drive's buffer.
  std::memset(gRBuf, 0, sizeof gRBuf);
  ASSERT_EQ(ReadBin(0x4000, 0x4000), 1);
  EXPECT_EQ(std::memcmp(gRBuf, gWBuf, 0x4000), 0);

  std::memcpy(gWBuf, "0123456789ABCDEF", 16);
  // Only the commit lands in controlWrites, not the chunk written before it. It keeps its control
  // value, its byte 10 and its 16 data bytes.
  ASSERT_EQ(WriteBin(0, 16, 0x80, 7), 1);
  ASSERT_EQ(drive->vendor.controlWrites.size(), 1u);
  const sim::ControlWrite& commit = drive->vendor.controlWrites.back();
  EXPECT_EQ(commit.control, 0x80);
  EXPECT_EQ(commit.byte10, 7);
  EXPECT_EQ(std::string(commit.data.begin(), commit.data.end()), "0123456789ABCDEF");
}

TEST_F(VendorTest, ReadsComeFromTheAddressGiven) {
  sim::VendorState& v = drive->vendor;
  // The window read from 0x4810 maps byte i to 0x4810 + i, so 0x4816 lands in gRBuf[6] and 0x4814
  // in gRBuf[4].
  v.xbyte[0x4816] = 0x40;
  // The status bit at 0x4814 follows the control bit at 0x4816.
  v.onXbyteWrite = [](sim::VendorState& s, uint32_t address, uint8_t value) {
    if (address == 0x4816) s.xbyte[0x4814] = (value & 1) ? 0x02 : 0x00;
  };
  ASSERT_EQ(ReadXBYTE(0x4810), 1);
  EXPECT_EQ(gRBuf[6], 0x40);
  EXPECT_EQ(gRBuf[4], 0x00);
  // Writing 0x41 sets bit 0 of 0x4816, so the hook sets 0x4814 to 0x02. The next read must show
  // both bytes.
  ASSERT_EQ(WriteXBYTE(0x4816, 0x41), 1);
  ASSERT_EQ(ReadXBYTE(0x4810), 1);
  EXPECT_EQ(gRBuf[6], 0x41);
  EXPECT_EQ(gRBuf[4], 0x02);

  // Selector 0xFF gets 8192 bytes. Address 0x00 0x0F 0x80 is 3968, so the text stored at 4000
  // appears at 4000 - 3968 = 32 in gRBuf.
  v.memory[0xFF].assign(8192, 0);
  std::memcpy(v.memory[0xFF].data() + 4000, "DVD A  WT61C8PGB", 16);
  ASSERT_EQ(ReadMemory(0xFF, 0x00, 0x0F, 0x80), 1);  // 0x0F80 = 3968
  EXPECT_EQ(RBufText(32, 16), "DVD A  WT61C8PGB");

  // addrHi 0x01 and addrLo 0x00 start the read at 0x100, so bytes 0x120 and 0x121 land at
  // gRBuf[0x20] and [0x21]. GetRBufInt there is expected to give 0x1234.
  v.eeprom.assign(0x200, 0);
  v.eeprom[0x120] = 0x12;
  v.eeprom[0x121] = 0x34;
  ASSERT_EQ(ReadEEPROM(0x01, 0x00), 1);
  EXPECT_EQ(GetRBufInt(0x20), 0x1234);

  // Only the first six of the 16 extension bytes are set; bytes 4-5 of the answer must be "-1".
  std::memcpy(v.fwExtension.data(), "ABCD-1", 6);
  ASSERT_EQ(ReadFWExtension(), 1);
  EXPECT_EQ(RBufText(4, 2), "-1");
}

TEST_F(VendorTest, FlashContentsComeBackEncipheredFromTheIvWhenProtected) {
  sim::VendorState& v = drive->vendor;
  v.flash.resize(0x3100);
  // Values i % 251 never repeat within 251 bytes, so all 128 bytes of the read are distinct and a
  // misplaced block shows.
  for (std::size_t i = 0; i < v.flash.size(); ++i) v.flash[i] = static_cast<uint8_t>(i % 251);
  const std::vector<uint8_t> plain(v.flash.begin() + 0x2FA0, v.flash.begin() + 0x2FA0 + 128);

  // Without protection, the flash bytes at 0x2FA0 come back as stored.
  ASSERT_EQ(ReadBuffer(0x01, 0xF0, 0x2FA0, 128, 0), 1);
  EXPECT_EQ(std::vector<uint8_t>(gRBuf, gRBuf + 128), plain);

  // From here the drive enciphers its answers with this key and IV.
  v.demandsProtection = true;
  for (int i = 0; i < 16; ++i) {
    v.transferKey[i] = static_cast<uint8_t>(0x10 + i);
    v.transferIv[i] = static_cast<uint8_t>(0xF0 - i);
  }
  // Two reads of the same block give the same ciphertext: each is a chain of its own.
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read);
    ASSERT_EQ(ReadBuffer(0x01, 0xF0, 0x2FA0, 128, 0), 1);
    std::vector<uint8_t> deciphered(128);
    // AES-128-CBC with the drive's key and IV. Padding is off because 128 bytes are exactly eight
    // blocks, and all 128 must come out.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, v.transferKey.data(),
                                 v.transferIv.data()),
              1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, deciphered.data(), &n, gRBuf, 128), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(n, 128);
    // The answer must differ from the plain bytes yet decipher to them, on both reads.
    EXPECT_NE(std::vector<uint8_t>(gRBuf, gRBuf + 128), plain);
    EXPECT_EQ(deciphered, plain);
  }
}

TEST_F(VendorTest, SupportFUS) {
  struct Case {
    const char* name;
    std::function<void(sim::VendorState&)> setup;
    int expected;
  };
  // L = 10 is the smallest accepted length, and 9 is refused. Tags are compared exactly, case
  // included. An answer of 105 bytes lacks the second byte of L at 105.
  const std::vector<Case> cases = {
      {"maker tag", [](sim::VendorState&) {}, 1},
      {"extra tag", [](sim::VendorState& v) { v.tag = "EXTRAINQ"; }, 1},
      {"L = 10", [](sim::VendorState& v) { v.blockLength = 10; }, 1},
      {"L = 9", [](sim::VendorState& v) { v.blockLength = 9; }, 0},
      {"L = 0", [](sim::VendorState& v) { v.blockLength = 0; }, 0},
      {"other tag", [](sim::VendorState& v) { v.tag = "BRINDLEY"; }, 0},
      {"lower-case tag", [](sim::VendorState& v) { v.tag = "brindlex"; }, 0},
      {"answer of 105 bytes", [](sim::VendorState& v) { v.answerSize = 105; }, 0},
      {"answer ends inside the tag", [](sim::VendorState& v) { v.answerSize = 100; }, 0},
      {"no block", [](sim::VendorState& v) { v.extendedInquiry = false; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->vendor = sim::VendorState{};
    c.setup(drive->vendor);
    // With 0xEE everywhere, a short answer that left old bytes in place could look like a tag or a
    // length.
    std::memset(gRBuf, 0xEE, 512);  // a short answer must not leave old bytes behind
    EXPECT_EQ(SupportFUS(), c.expected);
  }
}

// What the extended answer tells besides its fields: whether the block arrived whole (from the
// residual count) and whether the answer was cut before its tag and length, short of what the
// drive's own byte 4 says its standard data holds. The drive's answer is cut on its way (an
// adapter that caps INQUIRY data), its byte 4 as the drive sent it.
TEST_F(VendorTest, ExtendedAnswerWholeOrCut) {
  struct Case {
    const char* name;
    std::function<void(sim::Drive&)> setup;
    int fus;
    bool whole;  // asked only when SupportFUS returned 1
    bool cut;
  };
  // Returns a setup that shortens the first INQUIRY answer to keep bytes on its way to the host.
  const auto cutAt = [](uint32_t keep) {
    return [keep](sim::Drive& d) { d.ShortenNth(0x12, 1, keep, false, 5, 0x40); };
  };
  // Worked limits: 16 zones put the revision at 116 + 128 = 244, past 240. Under protection, 14
  // zones put the key window at 120 + 112 = 232..247, over the IV at 224..239. L = 20 covers only
  // bytes 106..125, which all arrived, so that block is whole.
  const std::vector<Case> cases = {
      {"whole", [](sim::Drive&) {}, 1, true, false},
      {"length short of the answer, all of it arrived",
       [](sim::Drive& d) { d.vendor.blockLength = 20; }, 1, true, false},
      {"cut inside its length", cutAt(200), 1, false, false},
      {"cut right behind the block's length", cutAt(106), 1, false, false},
      {"revision pushed past 240 bytes by 16 zones",
       [](sim::Drive& d) { d.vendor.zones.assign(16, sim::Zone{}); }, 1, false, false},
      {"protected, key window into the IV (14 zones)",
       [](sim::Drive& d) {
         d.vendor.cipherCapability = 0x01;
         d.vendor.zones.assign(14, sim::Zone{});
       },
       1, false, false},
      {"cut before the block's length", cutAt(104), 0, false, true},
      {"cut inside the tag", cutAt(100), 0, false, true},
      {"cut at the end of the standard data", cutAt(96), 0, false, true},
      {"cut inside the standard data", cutAt(40), 0, false, true},
      {"cut before byte 4", cutAt(4), 0, false, true},
      {"nothing arrived", cutAt(0), 0, false, true},
      {"no block: the standard data alone", [](sim::Drive& d) { d.vendor.extendedInquiry = false; },
       0, false, false},
      {"no block, the standard data cut",
       [](sim::Drive& d) {
         d.vendor.extendedInquiry = false;
         d.ShortenNth(0x12, 1, 90, false, 5, 0x40);
       },
       0, false, true},
      {"INQUIRY refused",
       [](sim::Drive& d) { d.FailNth(0x12, 1, sim::kInvalidField, false, 5, 0x40); }, 0, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A restart and a new drive keep the shortening or failure scripted for one case away from the
    // next.
    Restart();
    drive = AddOpenDrive();
    c.setup(*drive);
    std::memset(gRBuf, 0x30, sizeof gRBuf);  // what an earlier answer left
    // bAES is cleared so that protection found in an earlier case cannot decide
    // ExtBlockArrivedWhole here.
    bAES = 0;
    ASSERT_EQ(SupportFUS(), c.fus);
    // Whether the block arrived whole is asked only of answers SupportFUS accepted. ExtAnswerCut
    // is asked of every answer.
    if (c.fus == 1) {
      GetAESCapability();
      EXPECT_EQ(ExtBlockArrivedWhole(), c.whole);
    }
    EXPECT_EQ(ExtAnswerCut(), c.cut);
  }
}

TEST_F(VendorTest, SupportFUSFailsWhenTheInquiryFails) {
  drive->FailNth(0x12, 1, sim::kInvalidField);
  EXPECT_EQ(SupportFUS(), 0);
}

TEST_F(VendorTest, GetFlashID) {
  struct Case {
    const char* name;
    std::function<void(sim::VendorState&)> setup;
    int expected;
    std::array<uint8_t, 4> id;  // at the start of gRBuf when expected is 1
    bool commandForm;
  };
  // A block whose first two bytes are 0xFF 0xFF is not used and the command form answers. 0xFF in
  // the first byte alone is kept. A command form that answers all zeros or nothing gives 0.
  const std::vector<Case> cases = {
      {"from the block",
       [](sim::VendorState& v) {
         v.blockFlashId = std::array<uint8_t, 4>{0x01, 0x02, 0x03, 0x04};
       },
       1,
       {0x01, 0x02, 0x03, 0x04},
       false},
      {"0xFF 0xFF in the block",
       [](sim::VendorState& v) {
         v.blockFlashId = std::array<uint8_t, 4>{0xFF, 0xFF, 0x03, 0x04};
         v.flashId = {0xBF, 0x5B, 0x00, 0x16};
       },
       1,
       {0xBF, 0x5B, 0x00, 0x16},
       true},
      {"0xFF only in the first byte",
       [](sim::VendorState& v) {
         v.blockFlashId = std::array<uint8_t, 4>{0xFF, 0x20, 0x00, 0x16};
       },
       1,
       {0xFF, 0x20, 0x00, 0x16},
       false},
      {"no block",
       [](sim::VendorState& v) {
         v.extendedInquiry = false;
         v.flashId = {0xC2, 0x20, 0x00, 0x16};
       },
       1,
       {0xC2, 0x20, 0x00, 0x16},
       true},
      {"command form all zero",
       [](sim::VendorState& v) {
         v.extendedInquiry = false;
         v.flashId = {0, 0, 0, 0};
       },
       0,
       {},
       true},
      {"command form answers nothing",
       [](sim::VendorState& v) {
         v.extendedInquiry = false;
         v.flashIdAnswerBytes = 0;
       },
       0,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->vendor = sim::VendorState{};
    c.setup(drive->vendor);
    host.log.clear();
    EXPECT_EQ(GetFlashID(), c.expected);
    // Counts the 0xDF 0x11 commands sent, which shows whether the command form was used.
    EXPECT_EQ(CountSent(kOpVendor, 0x11), c.commandForm ? 1 : 0);
    if (c.expected == 1) {
      EXPECT_EQ(std::vector<uint8_t>(gRBuf, gRBuf + 4),
                std::vector<uint8_t>(c.id.begin(), c.id.end()));
    }
  }
}

TEST_F(VendorTest, GetFlashIDFailsWhenTheCommandFormFails) {
  drive->vendor.extendedInquiry = false;
  drive->FailNth(kOpVendor, 1, sim::kInvalidField);
  EXPECT_EQ(GetFlashID(), 0);
}

TEST_F(VendorTest, GetBootCodeRevision) {
  const std::vector<sim::Zone> three = {
      {0, 0x000000, 0x00FFFF}, {2, 0x010000, 0x01007F}, {5, 0x0F0000, 0x0FFFFF}};
  struct Case {
    const char* name;
    std::vector<sim::Zone> zones;
    std::optional<uint16_t> length;
    int expected;
  };
  // The revision ends at 120 + 8n, and L counts from byte 106, so L must reach 14 + 8n. With no
  // zones 14 passes and 13 fails. With three zones 38 passes and 37 fails.
  const std::vector<Case> cases = {
      {"no zones, L = 14", {}, 14, 1},       {"no zones, L = 13", {}, 13, 0},
      {"three zones, L = 38", three, 38, 1}, {"three zones, L = 37", three, 37, 0},
      {"three zones, L = 10", three, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->vendor = sim::VendorState{};
    drive->vendor.zones = c.zones;
    drive->vendor.blockLength = c.length;
    drive->vendor.bootRevision = "0KPR";
    EXPECT_EQ(GetBootCodeRevision(), c.expected);
    if (c.expected == 1) {
      EXPECT_EQ(RBufText(0, 5), std::string("0KPR\0", 5));
    }
  }
}

TEST_F(VendorTest, GetBootCodeRevisionClearsAUnitAttentionFirst) {
  // The first two TEST UNIT READY commands get a unit attention. Three are counted, so the call
  // keeps asking until one passes, then returns the simulated drive's default revision.
  drive->turScript = {sim::kUnitAttentionMediumChanged, sim::kUnitAttentionMediumChanged};
  EXPECT_EQ(GetBootCodeRevision(), 1);
  EXPECT_EQ(RBufText(0, 4), "0B01");
  EXPECT_EQ(CountSent(0x00), 3);
}

TEST_F(VendorTest, GetBootCodeRevisionWithoutBlock) {
  drive->vendor.extendedInquiry = false;
  EXPECT_EQ(GetBootCodeRevision(), 0);
}

// Reads the extended block and takes the transfer key and IV out of it.
int ReadKeyAndIv() {
  // Both buffers are thrown away, and SupportFUS's result is ignored; only GetInitVecAndSecKey's
  // result is returned.
  unsigned char iv[16];
  unsigned char key[16];
  SupportFUS();
  return GetInitVecAndSecKey(iv, key);
}

// Fixed-size answers that arrive short count as failed reads; fields of the extended block that
// did not arrive are not read, whatever L and the zone count claim.
TEST_F(VendorTest, ShortAnswersAreNotReadPastTheirEnd) {
  struct Case {
    const char* name;
    std::function<void(sim::Drive&)> setup;
    std::function<int()> call;
    int expected;
  };
  // Worked limits: two zones put the revision at 132..135, past a 130-byte answer. 14 zones put
  // the key at 232..247, past 240. A 230-byte answer ends inside the IV at 224..239. 13 zones put
  // the key at 224..239, still inside. Zone entries must end by the answer's end: (240 - 116) / 8
  // gives 15, and (145 - 116) / 8 gives 3.
  const std::vector<Case> cases = {
      {"extension of 8 bytes", [](sim::Drive& d) { d.ShortenNth(0xF3, 1, 8); },
       [] { return ReadFWExtension(); }, 0},
      {"EEPROM of 100 bytes", [](sim::Drive& d) { d.ShortenNth(kOpVendor, 1, 100); },
       [] { return ReadEEPROM(0, 0); }, 0},
      {"XBYTE window of 6 bytes", [](sim::Drive& d) { d.ShortenNth(kOpVendor, 1, 6); },
       [] { return ReadXBYTE(0x4810); }, 0},
      {"memory of 127 bytes", [](sim::Drive& d) { d.ShortenNth(kOpVendor, 1, 127); },
       [] { return ReadMemory(0xFF, 0, 0, 0); }, 0},
      {"boot revision past a 130-byte answer",
       [](sim::Drive& d) {
         d.vendor.answerSize = 130;
         d.vendor.zones.assign(2, sim::Zone{});
       },
       [] { return GetBootCodeRevision(); }, 0},
      {"key window past the answer (14 zones)",
       [](sim::Drive& d) { d.vendor.zones.assign(14, sim::Zone{}); }, ReadKeyAndIv, 0},
      {"IV past a 230-byte answer", [](sim::Drive& d) { d.vendor.answerSize = 230; }, ReadKeyAndIv,
       0},
      {"key window inside the answer (13 zones)",
       [](sim::Drive& d) { d.vendor.zones.assign(13, sim::Zone{}); }, ReadKeyAndIv, 1},
      {"zone count cut to the 15 entries 240 bytes hold",
       [](sim::Drive& d) { d.vendor.zones.assign(40, sim::Zone{}); },
       [] { return SupportFUS() ? ExtZoneCount() : -1; }, 15},
      {"zone count cut to the 3 entries of a 145-byte answer",
       [](sim::Drive& d) {
         d.vendor.zones.assign(10, sim::Zone{});
         d.vendor.answerSize = 145;
       },
       [] { return SupportFUS() ? ExtZoneCount() : -1; }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive = AddOpenDrive();
    c.setup(*drive);
    // Marker bytes stand for an earlier answer, so a field read past the end would not be zero.
    std::memset(gRBuf, 0x30, sizeof gRBuf);  // what an earlier answer left
    EXPECT_EQ(c.call(), c.expected);
  }
}

// The block's flash identification is used only when its four bytes arrived; else the command
// form answers.
TEST_F(VendorTest, GetFlashIDFromAShortBlockAsksTheCommandForm) {
  // A 108-byte answer brings only bytes 106 and 107 of the four-byte flash identification at
  // 106..109, so the command form must answer with the simulated default.
  drive->vendor.answerSize = 108;
  drive->vendor.blockFlashId = std::array<uint8_t, 4>{0x01, 0x02, 0x03, 0x04};
  std::memset(gRBuf, 0x30, sizeof gRBuf);
  ASSERT_EQ(GetFlashID(), 1);
  EXPECT_EQ(RBufText(0, 4), std::string("\xC2\x20\x00\x09", 4));
  EXPECT_EQ(CountSent(kOpVendor, 0x11), 1);
}

TEST_F(VendorTest, CipherCapabilitySetsBAES) {
  const std::vector<std::pair<uint8_t, int>> cases = {
      {0x01, 1}, {0x81, 1}, {0x82, 1}, {0x8F, 1}, {0x11, 1},
      {0x00, 0}, {0x02, 0}, {0x10, 0}, {0x80, 0}, {0x0F, 0},
  };
  for (const auto& [capability, expected] : cases) {
    SCOPED_TRACE(capability);
    drive->vendor.cipherCapability = capability;
    // bAES starts opposite to the expected value, so a call that left it alone would fail.
    bAES = 1 - expected;
    ASSERT_EQ(SupportFUS(), 1);
    GetAESCapability();
    EXPECT_EQ(bAES, expected);
  }
}

// The protected bank is the sum of the manufacturer and device codes modulo N, or modulo 8 when
// N exceeds 8; a drive reporting N = 0 protects bank 0.
TEST_F(VendorTest, ProtectedBankChoice) {
  struct Case {
    uint8_t banks;
    uint8_t manufacturer;
    uint8_t device;
    int expected;
  };
  // Worked choices: 0xC2 + 0x20 = 226, which gives 1 modulo 3 and 2 modulo 7. With N of 8, 9 or 16
  // the divisor is 8, and 226 modulo 8 is 2. For 0xFF + 0xFF = 510, N = 255 uses 8 and gives 6,
  // while N = 5 gives 0.
  const std::vector<Case> cases = {
      {3, 0xC2, 0x20, 1},   {16, 0xC2, 0x20, 2}, {8, 0xC2, 0x20, 2}, {9, 0xC2, 0x20, 2},
      {7, 0xC2, 0x20, 2},   {1, 0xC2, 0x20, 0},  {0, 0xC2, 0x20, 0}, {0, 0xFF, 0xFF, 0},
      {255, 0xFF, 0xFF, 6}, {5, 0xFF, 0xFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "N=" << int{c.banks} << " codes " << int{c.manufacturer}
                                      << "+" << int{c.device});
    drive->vendor.bankCount = c.banks;
    drive->vendor.blockFlashId = std::array<uint8_t, 4>{c.manufacturer, c.device, 0, 0};
    // -1 is no valid bank, so a call that did not set iAESBank cannot pass.
    iAESBank = -1;
    ASSERT_EQ(SupportFUS(), 1);
    GetAESCapability();
    EXPECT_EQ(iAESBank, c.expected);
  }
}

TEST_F(VendorTest, TransferKeyMovesWithTheZoneCount) {
  // The key sits at 120 + 8n: 120, 144 and 208 here. With 11 zones it ends at 223, just before the
  // IV.
  for (const std::size_t zones : {std::size_t{0}, std::size_t{3}, std::size_t{11}}) {
    SCOPED_TRACE(zones);
    sim::VendorState& v = drive->vendor;
    v.zones.assign(zones, sim::Zone{1, 0x001000, 0x001FFF});
    for (int i = 0; i < 16; ++i) {
      // Adding the zone count makes each pass's key differ from the last, so a key read from an
      // old place fails.
      v.transferKey[i] = static_cast<uint8_t>(0xA0 + i + zones);
      v.transferIv[i] = static_cast<uint8_t>(0x30 + i);
    }
    ASSERT_EQ(SupportFUS(), 1);
    unsigned char iv[16] = {};
    unsigned char key[16] = {};
    GetInitVecAndSecKey(iv, key);
    EXPECT_EQ(std::vector<uint8_t>(iv, iv + 16),
              std::vector<uint8_t>(v.transferIv.begin(), v.transferIv.end()));
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16),
              std::vector<uint8_t>(v.transferKey.begin(), v.transferKey.end()));
  }
}

}  // namespace
}  // namespace ternavox::testing
