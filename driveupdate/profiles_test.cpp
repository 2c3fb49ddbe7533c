/*
 * Tests the profile tables and their download, using the delivered library that SetUp writes into
 * gProfiles and one simulated open drive. They cover the record lookup, where each profile lies,
 * and the block sent for a chip in plain and protected form. They also cover the empty profile,
 * the cases that send nothing or fail, ReadProfile, the zero tables the program carries, and
 * CheckProfileTables on good and broken tables.
 */
#include "driveupdate/profiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/protection.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"
#include "sim/profile.h"
#include "tests/support/harness.h"
#include "tests/support/profile_builder.h"

namespace ternavox::testing {
namespace {

// The profile tables' format: chip records of 6 bytes with the profile size big-endian at 4, 237
// searched records, a 187,520-byte section; the largest profile the 16 KiB data-out buffer takes
// with its 6-byte record and a 16-byte MAC is 16,362 bytes.
constexpr int kRecordSizeAt = 4;
constexpr std::size_t kRecordBytes = 6;
constexpr int kSearched = 237;
constexpr std::size_t kSectionBytes = 187520;
constexpr int kLargestProfile = 16362;
// The data-in and data-out buffer size; 16,384 - 16 - 6 = 16,362 gives kLargestProfile.
constexpr int kDataBuffer = 16384;

using Cdb = std::array<uint8_t, 12>;
using ChipId = std::array<uint8_t, 4>;

// Taken before any test writes to the section: the tables exactly as built.
const std::vector<uint8_t> kTablesAsBuilt(reinterpret_cast<const uint8_t*>(&gProfiles),
                                          reinterpret_cast<const uint8_t*>(&gProfiles) +
                                              sizeof gProfiles);

// SCSI WRITE BUFFER, the command that carries a profile block.
constexpr uint8_t kOpWriteBuffer = 0x3B;
// Transfer key and IV that Protect gives both sides; the tests only need the two sides to agree.
constexpr std::array<uint8_t, 16> kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
constexpr std::array<uint8_t, 16> kIv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                         0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// Built once on first use and shared by all tests, so the rows and blob stay the same while
// gProfiles is changed and reloaded.
const ProfileBuilder& Library() {
  static const ProfileBuilder library = ProfileBuilder::Delivered();
  return library;
}

// First record whose profile has an odd size.
int OddSizedRecord() {
  // Returns -1 when every profile has an even size; the caller asserts that one exists.
  const ProfileBuilder& b = Library();
  for (std::size_t r = 0; r < b.rows.size(); ++r) {
    if (b.profiles[static_cast<std::size_t>(b.rows[r].profile)].size() % 2 != 0) {
      return static_cast<int>(r);
    }
  }
  return -1;
}

// Writes the size big-endian into bytes 4 and 5 of the record: 16,363 becomes 0x3F, 0xEB.
void SetSize(ProfileSection& t, int record, int size) {
  t.PFID[record][kRecordSizeAt] = static_cast<uint8_t>(size >> 8);
  t.PFID[record][kRecordSizeAt + 1] = static_cast<uint8_t>(size);
}

// Sets the size of every record of the last profile.
void SetLastProfileSize(ProfileSection& t, int size) {
  // Every record sharing the last profile gets the size, so the check finds no size mismatch among
  // them and only the overrun of the 185,120-byte library is left to report.
  for (int r = 0; r < kSearched; ++r) {
    if (t.ProfileIdx[r] == t.ProfileIdx[kSearched - 1]) SetSize(t, r, size);
  }
}

// First record of the last profile.
int LastProfileRecord() {
  const ProfileBuilder& b = Library();
  // Walks back from record 236 while the record before still has the last profile. That first
  // record is where the overrun check stops, as it is the earliest with the bad size and offset.
  int r = kSearched - 1;
  while (r > 0 && b.rows[static_cast<std::size_t>(r - 1)].profile == b.rows.back().profile) --r;
  return r;
}

class ProfileTest : public ProgramTest {
 public:
  void SetUp() override {
    ProgramTest::SetUp();
    Library().Load();
    drive = AddOpenDrive();
  }

  // The drive reports the chip of record r of the library.
  void ChipOf(int record) { drive->vendor.flashId = Library().rows.at(record).id; }

  // Both sides agree on protected transfers, as the flash sequence leaves them.
  void Protect() {
    drive->vendor.demandsProtection = true;
    drive->vendor.cipherCapability = sim::kCipherProtected;
    drive->vendor.transferKey = kKey;
    drive->vendor.transferIv = kIv;
    bAES = 1;
    std::memcpy(pSecKey, kKey.data(), kKey.size());
    std::memcpy(pInitVec, kIv.data(), kIv.size());
  }

  // WriteProfileToDrive with its output captured.
  int Send(int empty) {
    // CaptureOut keeps what WriteProfileToDrive prints in out, which the tests compare with the
    // expected message or the empty string.
    return CaptureOut(out, [empty] { return WriteProfileToDrive(empty); });
  }

  std::shared_ptr<sim::Drive> drive;
  std::string out;
  SavedProfiles saved_;
};

TEST_F(ProfileTest, Lookup) {
  struct Row {
    ChipId id;
    int record;
  };
  const Row rows[] = {
      {{0xDA, 0xC8, 0x00, 0x00}, 0},  {{0xBF, 0xB6, 0x00, 0x01}, 3},
      {{0xEF, 0x31, 0x00, 0x09}, 25}, {{0x01, 0x37, 0x00, 0x06}, 62},
      {{0xBF, 0xD6, 0x01, 0x01}, -1},  // byte 2 takes part in the match
      {{0xBF, 0xD6, 0x00, 0x02}, -1}, {{0x00, 0x00, 0x00, 0x00}, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GetProfileIdx(r.id[0], r.id[1], r.id[2], r.id[3]), r.record) << r.record;
    EXPECT_EQ(GetProfileData(r.id[0], r.id[1], r.id[2], r.id[3]),
              r.record < 0 ? nullptr : GetProfileDataByIdx(r.record));
  }
  // Each argument keeps only its low byte: 0x1DA, 0x2C8, 0x300 and 0x400 become DA C8 00 00, the
  // chip of record 0.
  EXPECT_EQ(GetProfileIdx(0x1DA, 0x2C8, 0x300, 0x400), 0);  // each argument taken as a byte
  EXPECT_EQ(GetProfileSizeByIdx(0), 314);
  EXPECT_EQ(GetProfileSizeByIdx(21), 2050);
  EXPECT_EQ(GetProfileSizeByIdx(108), 4098);
  EXPECT_EQ(GetProfileDataByIdx(0), ProFile);
}

// Every record finds its own profile's bytes, so each profile lies where the numbers say.
TEST_F(ProfileTest, EveryRecordAddressesItsProfile) {
  const ProfileBuilder& b = Library();
  for (int r = 0; r < kSearched; ++r) {
    const std::vector<uint8_t>& profile = b.profiles[static_cast<std::size_t>(b.rows[r].profile)];
    ASSERT_EQ(GetProfileSizeByIdx(r), static_cast<int>(profile.size())) << "record " << r;
    ASSERT_EQ(std::memcmp(GetProfileDataByIdx(r), profile.data(), profile.size()), 0)
        << "record " << r;
  }
}

TEST_F(ProfileTest, LookupTakesTheFirstRecordAndSkipsTheLastThree) {
  // Record 0's identification moves to record 237, which lookup never reaches, and record 30's
  // moves to record 0. Lookup then misses DA C8 and returns 0 for record 30's bytes, though record
  // 30 still holds them.
  std::memcpy(PFID[237], PFID[0], kRecordBytes);
  std::memcpy(PFID[0], PFID[30], kRecordBytes);
  EXPECT_EQ(GetProfileIdx(0xDA, 0xC8, 0x00, 0x00), -1);
  EXPECT_EQ(GetProfileIdx(PFID[30][0], PFID[30][1], PFID[30][2], PFID[30][3]), 0);
}

// The block of the drive's chip, as the drive received and (when protected) deciphered it.
TEST_F(ProfileTest, SendsTheChipProfile) {
  struct Row {
    const char* name;
    int record;
    bool protect;
    uint32_t sent;
    std::size_t fill;  // zero bytes behind the block before encipherment
  };
  const int odd = OddSizedRecord();
  ASSERT_GE(odd, 0);
  const uint32_t oddBlock = static_cast<uint32_t>(Library().Block(odd).size());
  // The block is 6 plus the size, plus one when the size is odd: 314 gives 320. Protected, the
  // block is filled to whole 16-byte blocks and a 16-byte MAC is added. So 320 stays 320 and sends
  // 336, 2056 is filled by 8 to 2064 and sends 2080, and 4104 by 8 to 4112 and sends 4128.
  const Row rows[] = {
      {"DA C8 leads the library", 0, false, 320, 0},
      {"6A BF shares profile 19", 21, false, 2056, 0},
      {"seven-chip profile", 104, false, 4104, 0},
      {"odd size gets a zero byte", odd, false, oddBlock, 0},
      {"DA C8 protected, whole blocks already", 0, true, 336, 0},
      {"6A BF protected, filled to 2064", 21, true, 2080, 8},
      {"seven-chip profile protected", 104, true, 4128, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bAES = 0;
    gCryptoState.keys = TransferKeys{};
    drive->vendor = sim::VendorState{};
    host.log.clear();
    ChipOf(r.record);
    if (r.protect) Protect();
    // Fills the buffer with 0xEE so any fill not written as zero shows up in the block the drive
    // deciphers.
    std::memset(gWBuf, 0xEE, sizeof gWBuf);

    ASSERT_EQ(Send(0), 1);
    EXPECT_EQ(out, "");
    const sim::LogEntry& last = host.log.back();
    // The 24-bit transfer length goes big-endian in bytes 6 to 8; the other bytes are the same for
    // every row.
    const Cdb cdb = {0x3B,
                     0x05,
                     0x01,
                     0x00,
                     0x00,
                     0x00,
                     static_cast<uint8_t>(r.sent >> 16),
                     static_cast<uint8_t>(r.sent >> 8),
                     static_cast<uint8_t>(r.sent),
                     0x7F,
                     0x00,
                     0x00};
    EXPECT_EQ(last.cdb, cdb);
    EXPECT_EQ(last.direction, sim::Direction::Out);
    EXPECT_EQ(last.length, r.sent);
    std::vector<uint8_t> expected = Library().Block(r.record);
    expected.resize(expected.size() + r.fill, 0);
    ASSERT_EQ(drive->vendor.profiles.size(), 1u);
    EXPECT_EQ(drive->vendor.profiles[0], expected);
    // The bytes on the wire differ from the deciphered block, so the block was enciphered before
    // it was sent.
    if (r.protect) {
      const std::vector<uint8_t>& wire = drive->vendor.controlWrites.back().data;
      EXPECT_FALSE(std::equal(expected.begin(), expected.end(), wire.begin()))
          << "protected block went out in plain";
    }
  }
}

TEST_F(ProfileTest, ChipsSharingAProfileDifferOnlyInTheirIdentification) {
  std::vector<std::vector<uint8_t>> blocks;
  // Records 21 and 25 share one profile, so both blocks are 2,056 bytes and equal from byte 2 on;
  // only the first two identification bytes tell them apart.
  for (int record : {21, 25}) {
    ChipOf(record);
    ASSERT_EQ(Send(0), 1);
    blocks.push_back(drive->vendor.profiles.back());
  }
  ASSERT_EQ(blocks[0].size(), 2056u);
  ASSERT_EQ(blocks[1].size(), 2056u);
  EXPECT_EQ(std::vector<uint8_t>(blocks[0].begin(), blocks[0].begin() + 2),
            (std::vector<uint8_t>{0x6A, 0xBF}));
  EXPECT_EQ(std::vector<uint8_t>(blocks[1].begin(), blocks[1].begin() + 2),
            (std::vector<uint8_t>{0xEF, 0x31}));
  EXPECT_TRUE(std::equal(blocks[0].begin() + 2, blocks[0].end(), blocks[1].begin() + 2));
}

TEST_F(ProfileTest, UnknownChipIsNamedAndNothingIsSent) {
  struct Row {
    ChipId id;
    const char* message;
  };
  // %#x prints a zero byte as 0 without the 0x prefix; only the first two identification bytes are
  // named.
  const Row rows[] = {
      {{0xBF, 0xD6, 0x01, 0x01},
       "No matched Manufacturer/Device code for this flash 0xbf, 0xd6.\n"},
      {{0x00, 0xC8, 0x00, 0x00}, "No matched Manufacturer/Device code for this flash 0, 0xc8.\n"},
  };
  for (const Row& r : rows) {
    drive->vendor.flashId = r.id;
    EXPECT_EQ(Send(0), 0);
    EXPECT_EQ(out, r.message);
  }
  EXPECT_EQ(CountSent(kOpWriteBuffer), 0);
}

TEST_F(ProfileTest, EmptyProfileIsSixteenPlainZerosWithoutIdentification) {
  for (bool protect : {false, true}) {
    SCOPED_TRACE(protect ? "protected" : "plain");
    bAES = 0;
    gCryptoState.keys = TransferKeys{};
    drive->vendor = sim::VendorState{};
    drive->vendor.updateFlags = 0x08;
    host.log.clear();
    if (protect) Protect();
    std::memset(gWBuf, 0xEE, sizeof gWBuf);

    // Any nonzero argument asks for the empty profile. It goes out as 16 zero bytes even with
    // protection on, and no flash identification is read first.
    ASSERT_EQ(Send(8), 1);
    ASSERT_EQ(host.log.size(), 1u);  // no INQUIRY, no identification command
    const Cdb cdb = {0x3B, 0x05, 0x01, 0, 0, 0, 0, 0, 16, 0x7F, 0, 0};
    EXPECT_EQ(host.log[0].cdb, cdb);
    EXPECT_EQ(drive->vendor.controlWrites.back().data, std::vector<uint8_t>(16, 0));
  }
}

// Cases where no block goes out: 0, nothing printed.
TEST_F(ProfileTest, SendsNothing) {
  struct Row {
    const char* name;
    std::function<void(ProfileTest&)> setup;
  };
  const Row rows[] = {
      {"record of size 0",
       [](ProfileTest& t) {
         t.ChipOf(0);
         SetSize(gProfiles, 0, 0);
       }},
      {"no flash identification",
       [](ProfileTest& t) {
         // Without the identification nothing is printed, unlike an unknown chip: the send stops
         // before the lookup.
         t.drive->vendor.extendedInquiry = false;
         t.drive->vendor.flashId = {0, 0, 0, 0};
       }},
      {"profile larger than the data-out buffer allows",
       [](ProfileTest& t) {
         t.ChipOf(0);
         // One byte over 16,362 is refused before anything is copied.
         SetSize(gProfiles, 0, kLargestProfile + 1);
       }},
      {"profile running past the library",
       [](ProfileTest& t) {
         t.ChipOf(kSearched - 1);
         SetLastProfileSize(gProfiles, kLargestProfile);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each setup changes gProfiles, so the delivered tables are loaded again first.
    Library().Load();
    drive->vendor = sim::VendorState{};
    host.log.clear();
    r.setup(*this);
    EXPECT_EQ(Send(0), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(CountSent(kOpWriteBuffer), 0);
  }
}

TEST_F(ProfileTest, RefusedDownloadIsAFailure) {
  struct Row {
    const char* name;
    std::function<void(ProfileTest&)> setup;
    std::array<uint8_t, 3> sense;
  };
  const Row rows[] = {
      {"command fails",
       [](ProfileTest& t) {
         // The drive fails the write with this sense, which gSenseKey still holds after Send
         // returns 0.
         t.drive->FailNth(kOpWriteBuffer, 1, {0x03, 0x0C, 0x00});
       },
       {0x03, 0x0C, 0x00}},
      {"drive finds a wrong MAC",
       [](ProfileTest& t) {
         t.Protect();
         // Only the program's key changes, so the drive's check of the MAC fails and it refuses
         // the block with 05/26/00.
         pSecKey[0] ^= 0x01;
       },
       {0x05, 0x26, 0x00}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bAES = 0;
    gCryptoState.keys = TransferKeys{};
    drive->vendor = sim::VendorState{};
    drive->faults.clear();
    ChipOf(0);
    r.setup(*this);
    EXPECT_EQ(Send(0), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::vector<uint8_t>(gSenseKey, gSenseKey + 3),
              std::vector<uint8_t>(r.sense.begin(), r.sense.end()));
    EXPECT_TRUE(drive->vendor.profiles.empty());
  }
}

TEST_F(ProfileTest, ReadProfile) {
  ASSERT_EQ(ReadProfile(0x0123), 1);
  // READ BUFFER with the requested length big-endian in bytes 6 to 8, here 00 01 23.
  const Cdb cdb = {0x3C, 0x01, 0x01, 0x08, 0x00, 0x00, 0x00, 0x01, 0x23, 0x00, 0x00, 0x00};
  EXPECT_EQ(host.log.back().cdb, cdb);
  EXPECT_EQ(host.log.back().direction, sim::Direction::In);
  EXPECT_EQ(host.log.back().length, 0x0123u);
  // More than the data-in buffer holds is never asked for.
  host.log.clear();
  // One byte past the 16,384-byte buffer is refused without any command being sent.
  EXPECT_EQ(ReadProfile(kDataBuffer + 1), 0);
  EXPECT_TRUE(host.log.empty());
}

// The program as built knows no chip: the tables are zero, pass the check, and the chips of the
// delivered tables are unknown to it.
TEST_F(ProfileTest, BuiltProgramCarriesZeroTables) {
  ASSERT_EQ(kTablesAsBuilt.size(), kSectionBytes);
  EXPECT_EQ(kTablesAsBuilt, std::vector<uint8_t>(kSectionBytes, 0));
  // Puts the as-built zero tables back over the library that SetUp loaded.
  std::memcpy(&gProfiles, kTablesAsBuilt.data(), kTablesAsBuilt.size());
  char reason[128] = "";
  // Zero tables pass: every size is 0 and every profile number 0, so each record shares profile 0
  // with records of the same size.
  EXPECT_TRUE(CheckProfileTables(gProfiles, reason, sizeof reason)) << reason;
  ChipOf(0);
  EXPECT_EQ(Send(0), 0);
  EXPECT_EQ(out, "No matched Manufacturer/Device code for this flash 0xda, 0xc8.\n");
  EXPECT_EQ(CountSent(kOpWriteBuffer), 0);
}

TEST(ProfileTablesCheck, DeliveredShapePasses) {
  // The section is 187,520 bytes, so it is made on the heap; make_unique value-initialises it to
  // zeros before the blob is copied in.
  auto t = std::make_unique<ProfileSection>();
  const std::vector<uint8_t> blob = Library().Build();
  std::memcpy(t.get(), blob.data(), blob.size());
  char reason[128] = "";
  EXPECT_TRUE(CheckProfileTables(*t, reason, sizeof reason)) << reason;
}

TEST(ProfileTablesCheck, BrokenTablesAreRefused) {
  struct Row {
    int record;
    const char* what;
    std::function<void(ProfileSection&)> breakIt;
  };
  // Each row breaks one rule in a good copy and names the record where the check stops.
  const Row rows[] = {
      {237, "unsearched record is not zero", [](ProfileSection& t) { t.PFID[237][3] = 1; }},
      {0, "profile numbers do not start at 0",
       [](ProfileSection& t) {
         for (int32_t& n : t.ProfileIdx) ++n;
       }},
      {30, "profile number does not follow its neighbour",
       [](ProfileSection& t) { t.ProfileIdx[30] = t.ProfileIdx[29] - 1; }},
      {4, "profile number does not follow its neighbour",  // record 4 opens profile 3
       [](ProfileSection& t) {
         for (int r = 4; r < kSearched; ++r) ++t.ProfileIdx[r];
       }},
      {26, "shares a profile with a record of another size",
       [](ProfileSection& t) { t.ProfileIdx[26] = t.ProfileIdx[25]; }},
      {0, "profile does not fit the data-out buffer",
       [](ProfileSection& t) { SetSize(t, 0, kLargestProfile + 1); }},
      {LastProfileRecord(), "profile runs past the library",
       [](ProfileSection& t) { SetLastProfileSize(t, kLargestProfile); }},
  };
  const std::vector<uint8_t> blob = Library().Build();
  for (const Row& r : rows) {
    // CheckProfileTables writes "record %d: %s", so the expected reason is built the same way.
    const std::string expected = "record " + std::to_string(r.record) + ": " + r.what;
    SCOPED_TRACE(expected);
    auto t = std::make_unique<ProfileSection>();
    std::memcpy(t.get(), blob.data(), blob.size());
    r.breakIt(*t);
    char reason[128] = "";
    EXPECT_FALSE(CheckProfileTables(*t, reason, sizeof reason));
    EXPECT_EQ(std::string(reason), expected);
  }
}

}  // namespace
}  // namespace ternavox::testing
