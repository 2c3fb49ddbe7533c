#include "eligibility/guards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/protection.h"
#include "drive/discovery.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"
#include "driver/entry.h"
#include "package/params.h"
#include "sim/drive.h"
#include "sim/transcript.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

const std::string kVendor = "TERNA   ";
const std::string kOtherModel = "DVD-RW TV8A4S   ";
const std::string kWt61c8 = "DVD A  WT61C8PGB";
const std::string kQm5e3k = "DVD A  QM5E3K LV";

using Names = std::vector<std::string>;

class GuardsTest : public ProgramTest {
 protected:
  // Starts over with one drive at /dev/sg0, selected, and a package whose image 0, the image
  // under test, has the given variant letter.
  std::shared_ptr<sim::Drive> Select(const std::string& product, const std::string& revision,
                                     char variant = 'B') {
    ResetProgramState();
    host = sim::Host{};
    PackageBuilder pkg;
    pkg.AddImage({}, 0, "7Q2S").variant = variant;
    pkg.Load();
    InitVar();
    iWhichBin = 0;
    auto drive = AddDrive("/dev/sg0", kVendor, product, revision);
    maxdrv = 1;
    std::strcpy(devtbl[0].dev_name, "/dev/sg0");
    EXPECT_EQ(SelectPort(0), 1);
    mark_ = host.log.size();
    return drive;
  }

  // What the drive saw since it was selected.
  Names Sent() const { return CommandNames(host.log, mark_); }
  std::vector<sim::LogEntry> SentEntries() const {
    return {host.log.begin() + static_cast<long>(mark_), host.log.end()};
  }

 private:
  std::size_t mark_ = 0;
};

Names Repeat(const std::string& name, int times) {
  return Names(static_cast<std::size_t>(times), name);
}

Names Join(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Chk61C8P ----

const Names kExtensionOnly = {"extension"};
const Names kSearched = Join({"extension"}, Repeat("memory", 40));

// Drive memory of selector 0xFF: 8 KiB of filler with the WT61C8 text at offset at (none when
// negative).
std::vector<uint8_t> MemoryWithText(int at) {
  std::vector<uint8_t> memory(8192);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>('a' + i % 26);
  if (at >= 0) std::copy(kWt61c8.begin(), kWt61c8.end(), memory.begin() + at);
  return memory;
}

struct Wt61c8Case {
  const char* name;
  char variant;
  const std::string& product;
  const char* revision;
  const char* extension45;  // firmware extension bytes 4 and 5
  int textAt;               // offset of the model text in drive memory, -1 for none
  int verdict;
  const Names& sent;
};

TEST_F(GuardsTest, Chk61C8PVerdicts) {
  const Wt61c8Case cases[] = {
      {"S: extension S stands before the lists", 'S', kOtherModel, "BV53", "S-", -1, 1,
       kExtensionOnly},
      {"S: list 1", 'S', kOtherModel, "BV53", "-1", -1, 0, kExtensionOnly},
      {"S: list 1, last entry", 'S', kOtherModel, "9V57", "", -1, 0, kExtensionOnly},
      {"S: list 2 with -1", 'S', kOtherModel, "FT21", "-1", -1, 0, kExtensionOnly},
      {"S: list 2 with -2", 'S', kOtherModel, "FT21", "-2", -1, 1, kExtensionOnly},
      {"S: list 2, last entry with -1", 'S', kOtherModel, "9Z51", "-1", -1, 0, kExtensionOnly},
      {"S: pre-release of another model", 'S', kOtherModel, "0Q2R", "S", -1, 0, kExtensionOnly},
      {"S: pre-release of the WT61C8", 'S', kWt61c8, "0Q2R", "", -1, 1, kExtensionOnly},
      {"S: extension A", 'S', kOtherModel, "7Q2R", "A", -1, 0, kExtensionOnly},
      {"S: anything else, memory not searched", 'S', kOtherModel, "7Q2R", "-1", 4000, 1,
       kExtensionOnly},
      {"B: pre-release of the WT61C8", 'B', kWt61c8, "0Q2R", "", -1, 0, kExtensionOnly},
      {"B: pre-release of another model", 'B', kOtherModel, "0Q2R", "S", 4000, 1, kExtensionOnly},
      {"B: extension S", 'B', kOtherModel, "7Q2R", "S", -1, 0, kExtensionOnly},
      {"B: extension A, memory not searched", 'B', kOtherModel, "7Q2R", "A", 4000, 1,
       kExtensionOnly},
      {"B: model text at 4000", 'B', kOtherModel, "7Q2R", "", 4000, 0, kSearched},
      {"B: model text across two reads", 'B', kOtherModel, "7Q2R", "", 120, 0, kSearched},
      {"B: model text ending the searched memory", 'B', kOtherModel, "7Q2R", "", 5104, 0,
       kSearched},
      {"B: model text reaching past it", 'B', kOtherModel, "7Q2R", "", 5105, 1, kSearched},
      {"B: BV53 is not rejected by the search", 'B', kOtherModel, "BV53", "", 4000, 1, kSearched},
      {"B: list 3", 'B', kOtherModel, "BV58", "", -1, 0, kSearched},
      {"B: list 3, last entry", 'B', kOtherModel, "9T3R", "", -1, 0, kSearched},
      {"B: list 1 is not list 3", 'B', kOtherModel, "9V57", "", -1, 1, kSearched},
      {"B: BM31 with -1", 'B', kOtherModel, "BM31", "-1", -1, 0, kSearched},
      {"B: BM31 with -2", 'B', kOtherModel, "BM31", "-2", -1, 1, kSearched},
      {"B: BZ51 with -2", 'B', kOtherModel, "BZ51", "-2", -1, 0, kSearched},
      {"B: BZ51 with -1", 'B', kOtherModel, "BZ51", "-1", -1, 1, kSearched},
      {"B: anything else", 'B', kOtherModel, "7Q2R", "-1", -1, 1, kSearched},
      {"P: like any other variant", 'P', kOtherModel, "7Q2R", "S", -1, 0, kExtensionOnly},
  };
  for (const Wt61c8Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = Select(c.product, c.revision, c.variant);
    std::memcpy(drive->vendor.fwExtension.data() + 4, c.extension45, std::strlen(c.extension45));
    drive->vendor.memory[0xFF] = MemoryWithText(c.textAt);
    EXPECT_EQ(Chk61C8P(), c.verdict);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(GuardsTest, Chk61C8PSearchReadsFortyBlocksOfSelectorFF) {
  auto drive = Select(kOtherModel, "7Q2R");
  drive->vendor.memory[0xFE] = MemoryWithText(200);  // another memory: not searched
  drive->vendor.memory[0xFF] = MemoryWithText(-1);
  EXPECT_EQ(Chk61C8P(), 1);
  const std::vector<sim::LogEntry> sent = SentEntries();
  ASSERT_EQ(sent.size(), 41u);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const int address = i * 128;
    const std::array<uint8_t, 12> cdb = {
        0xDF, 0x83, 0, 0, 0xFF, 0, 0, static_cast<uint8_t>(address >> 8),
        static_cast<uint8_t>(address), 0, 0, 0};
    EXPECT_EQ(sent[static_cast<std::size_t>(i) + 1].cdb, cdb);
    EXPECT_EQ(sent[static_cast<std::size_t>(i) + 1].length, 128u);
  }
}

// A read that fails once is tried again and counts; a read that fails twice leaves the variant
// unknown, and the row is refused, even where the zeros of a missing answer would have let it
// stand. Nothing an earlier answer left in gRBuf passes for the drive's.
TEST_F(GuardsTest, Chk61C8PFailedReadsRefuseTheRow) {
  // The read that holds the model text fails once: the second try finds it.
  auto drive = Select(kOtherModel, "7Q2R");
  drive->vendor.memory[0xFF] = MemoryWithText(4000);
  drive->FailNth(0xDF, 32, sim::kInvalidField, false, 1, 0x83);
  EXPECT_EQ(Chk61C8P(), 0);
  EXPECT_EQ(Sent(), Join(kSearched, {"memory"}));
  EXPECT_STREQ(GuardCannotTell(), "");

  // It fails every time: the search cannot tell, and stops there.
  drive = Select(kOtherModel, "7Q2R");
  drive->vendor.memory[0xFF] = MemoryWithText(-1);
  drive->FailNth(0xDF, 32, sim::kInvalidField, true, 1, 0x83);
  EXPECT_EQ(Chk61C8P(), 0);
  EXPECT_EQ(Sent(), Join({"extension"}, Repeat("memory", 33)));
  EXPECT_STREQ(GuardCannotTell(), "the drive's memory could not be searched for the model text");

  // The extension read fails once: the second try reads the drive's "S".
  drive = Select(kOtherModel, "7Q2R");
  drive->vendor.fwExtension[4] = 'S';
  drive->FailNth(0xF3, 1, sim::kInvalidOpcode);
  EXPECT_EQ(Chk61C8P(), 0);
  EXPECT_EQ(Sent(), (Names{"extension", "extension"}));

  // It fails every time, with an "S" left in gRBuf by an earlier answer: refused, nothing more
  // is read.
  drive = Select(kOtherModel, "7Q2R");
  drive->FailNth(0xF3, 1, sim::kInvalidOpcode, true);
  gRBuf[4] = 'A';
  EXPECT_EQ(Chk61C8P(), 0);
  EXPECT_EQ(Sent(), (Names{"extension", "extension"}));
  EXPECT_STREQ(GuardCannotTell(), "the drive's firmware extension could not be read");

  // The model text in what an earlier 16 KiB answer left in gRBuf (a read-back of an image that
  // names its own model) is not drive memory: neither where a failed read would land nor past
  // the 5,120 bytes read.
  for (const int at : {8192 + 31 * 128 + 10, 8192 + 6000}) {
    SCOPED_TRACE(at);
    drive = Select(kOtherModel, "7Q2R");
    drive->vendor.memory[0xFF] = MemoryWithText(-1);
    drive->FailNth(0xDF, 32, sim::kInvalidField, false, 1, 0x83);
    std::memcpy(gRBuf + at, kWt61c8.data(), kWt61c8.size());
    EXPECT_EQ(Chk61C8P(), 1);
  }
}

// ---- Chk5E3K ----

constexpr unsigned kControl = 0x4816;
constexpr unsigned kStatus = 0x4814;
constexpr uint8_t kControlValue = 0x40;

// A drive with the probed flash chip whose status bit (bit 1 at 0x4814) reads bitWhenSet while
// the control bit (bit 0 at 0x4816) is set, and the opposite while it is clear. The neighbouring
// bits of both registers are set, so a probe that reads the wrong byte sees them.
void ProbedDrive(sim::Drive& d, bool bitWhenSet) {
  d.vendor.flashId = {0xEF, 0x30, 0x00, 0x16};
  d.vendor.xbyte[kControl] = kControlValue;
  d.vendor.xbyte[kStatus] = bitWhenSet ? 0x81 : 0x83;
  d.vendor.xbyte[0x4815] = 0xFF;
  d.vendor.xbyte[0x4817] = 0xFF;
  d.vendor.onXbyteWrite = [bitWhenSet](sim::VendorState& v, uint32_t address, uint8_t value) {
    if (address != kControl) return;
    const bool set = (value & 0x01) != 0;
    const bool bit = set ? bitWhenSet : !bitWhenSet;
    v.xbyte[kStatus] = static_cast<uint8_t>((v.xbyte[kStatus] & ~0x02) | (bit ? 0x02 : 0));
  };
}

const Names kNothing = {};
const Names kFlashIdOnly = {"capability"};
const Names kProbed = {"capability", "read xbyte", "write xbyte", "read xbyte", "write xbyte"};

struct Qm5e3kCase {
  const char* name;
  char variant;
  const std::string& product;
  const char* revision;
  std::array<uint8_t, 2> flashId23;
  bool bitWhenSet;
  int verdict;
  const Names& sent;
};

TEST_F(GuardsTest, Chk5E3KVerdicts) {
  const Qm5e3kCase cases[] = {
      {"L: pre-release of the QM5E3K", 'L', kQm5e3k, "0A12", {0x00, 0x16}, false, 1, kNothing},
      {"L: pre-release of another model", 'L', kOtherModel, "0A12", {0x00, 0x16}, false, 0,
       kNothing},
      {"B: pre-release of the QM5E3K", 'B', kQm5e3k, "0A12", {0x00, 0x16}, true, 0, kNothing},
      {"B: pre-release of another model", 'B', kOtherModel, "0A12", {0x00, 0x16}, true, 1,
       kNothing},
      {"L: flash 00 09 is not probed", 'L', kQm5e3k, "1A12", {0x00, 0x09}, true, 1, kFlashIdOnly},
      {"L: flash 01 16 is not probed", 'L', kQm5e3k, "1A12", {0x01, 0x16}, true, 1, kFlashIdOnly},
      {"L: bit reads 0", 'L', kQm5e3k, "1A12", {0x00, 0x16}, false, 1, kProbed},
      {"L: bit reads 1", 'L', kQm5e3k, "1A12", {0x00, 0x16}, true, 0, kProbed},
      {"B: bit reads 1", 'B', kQm5e3k, "1A12", {0x00, 0x16}, true, 1, kProbed},
      {"B: bit reads 0", 'B', kQm5e3k, "1A12", {0x00, 0x16}, false, 0, kProbed},
      {"B: another model with the chip is probed too", 'B', kOtherModel, "7Q2R", {0x00, 0x16},
       false, 0, kProbed},
  };
  for (const Qm5e3kCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = Select(c.product, c.revision, c.variant);
    ProbedDrive(*drive, c.bitWhenSet);
    drive->vendor.flashId[2] = c.flashId23[0];
    drive->vendor.flashId[3] = c.flashId23[1];
    EXPECT_EQ(Chk5E3K(), c.verdict);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(drive->vendor.xbyte[kControl], kControlValue);
  }
}

TEST_F(GuardsTest, Chk5E3KProbeSetsTheControlBitWaitsAndRestores) {
  auto drive = Select(kQm5e3k, "1A12", 'L');
  ProbedDrive(*drive, false);
  EXPECT_EQ(Chk5E3K(), 1);
  const std::vector<sim::LogEntry> sent = SentEntries();
  ASSERT_EQ(sent.size(), 5u);
  const std::array<uint8_t, 12> read = {0xDF, 0x03, 0, 0, 0x01, 0, 0, 0x48, 0x10, 0, 0, 0};
  const std::array<uint8_t, 12> set = {0xDF, 0x04, 0, 0, 0x01, 0, 0, 0x48, 0x16, 0x41, 0, 0};
  const std::array<uint8_t, 12> restore = {0xDF, 0x04, 0, 0, 0x01, 0, 0, 0x48, 0x16, 0x40, 0, 0};
  EXPECT_EQ(sent[1].cdb, read);
  EXPECT_EQ(sent[2].cdb, set);
  EXPECT_EQ(sent[3].cdb, read);
  EXPECT_EQ(sent[4].cdb, restore);
  // 250 ms after each write, and the second read only after the first wait.
  EXPECT_EQ(host.sleeps, (std::vector<uint64_t>{250000, 250000}));
  EXPECT_EQ(sent[3].timeUs - sent[2].timeUs, 250000u);
}

// A flash identification that cannot be had (twice) rejects the row, and so does a probe that
// fails on the way, since the drive's variant is then unknown. The drive's status bit is set only while
// the control bit is, so each failing probe step is paired with the variant that what the probe
// would then read lets stand: a probe that overlooked the failure would let the row through.
TEST_F(GuardsTest, Chk5E3KFailedCommands) {
  struct Case {
    const char* name;
    uint8_t sub;
    int nth;
    char variant;
    int verdict;
    Names sent;
    uint8_t control;  // the control register afterwards
  };
  const Case cases[] = {
      {"flash identification", 0x11, 1, 'B', 0,
       {"capability", "flash id", "capability", "flash id"}, kControlValue},
      {"first read: nothing is written", 0x03, 1, 'B', 0, {"capability", "read xbyte"},
       kControlValue},
      {"setting the control bit", 0x04, 1, 'L', 0, kProbed, kControlValue},
      {"reading the status", 0x03, 2, 'L', 0, kProbed, kControlValue},
      {"restoring the control register", 0x04, 2, 'B', 0, kProbed, kControlValue | 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = Select(kQm5e3k, "1A12", c.variant);
    ProbedDrive(*drive, true);
    if (c.sub == 0x11) drive->vendor.blockFlashId = std::array<uint8_t, 4>{0xFF, 0xFF, 0, 0};
    drive->FailNth(0xDF, c.nth, sim::kInvalidField, c.sub == 0x11, 1, c.sub);
    EXPECT_EQ(Chk5E3K(), c.verdict);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(drive->vendor.xbyte[kControl], c.control);
  }
}

// ---- Chk9T2W_P and Chk37F6_VK803N ----

constexpr uint32_t kIdBlock = 0x2FA0;

enum class Capability {
  Plain,
  Protected,
  ProtectedMakerFF,
  ProtectedDeviceFF,
  ProtectedWithoutFlashId,
  NoBlock
};

struct TagCase {
  const char* name;
  int (*guard)(int);
  int require;
  const char* block;  // first bytes of the identification block
  Capability capability;
  int readFailures;  // failed reads of the identification block; 2: every one
  int verdict;
};

// A drive whose flash holds block at the identification block's offset, behind a filler.
void TaggedDrive(sim::Drive& d, const char* block, Capability capability) {
  d.vendor.flash.assign(kIdBlock + 256, 0x5A);
  std::memcpy(d.vendor.flash.data() + kIdBlock, block, std::strlen(block));
  for (int i = 0; i < 16; ++i) {
    d.vendor.transferKey[i] = static_cast<uint8_t>(0x11 * i + 3);
    d.vendor.transferIv[i] = static_cast<uint8_t>(0xF0 - i);
  }
  d.vendor.zones = {{0, 0, 0xFFFF}, {1, 0x10000, 0x1FFFF}};  // the key sits behind them
  switch (capability) {
    case Capability::Plain:
      break;
    case Capability::Protected:
      d.vendor.cipherCapability = sim::kCipherProtected;
      d.vendor.demandsProtection = true;
      break;
    case Capability::ProtectedMakerFF:
    case Capability::ProtectedDeviceFF:
      // Only both identification bytes 0xFF mean "none": one of them 0xFF does not.
      d.vendor.cipherCapability = sim::kCipherProtected;
      d.vendor.demandsProtection = true;
      d.vendor.blockFlashId = capability == Capability::ProtectedMakerFF
                                  ? std::array<uint8_t, 4>{0xFF, 0x20, 0, 0}
                                  : std::array<uint8_t, 4>{0xC2, 0xFF, 0, 0};
      break;
    case Capability::ProtectedWithoutFlashId:
      // The block claims protection but carries no flash identification: read in plain.
      d.vendor.cipherCapability = sim::kCipherProtected;
      d.vendor.blockFlashId = std::array<uint8_t, 4>{0xFF, 0xFF, 0, 0};
      break;
    case Capability::NoBlock:
      d.vendor.extendedInquiry = false;
      break;
  }
}

TEST_F(GuardsTest, TagGuardVerdicts) {
  const TagCase cases[] = {
      {"loader tag wanted, present", Chk9T2W_P, 1, "LD:MELK", Capability::Plain, 0, 1},
      {"loader tag unwanted, present", Chk9T2W_P, 0, "LD:MELK", Capability::Plain, 0, 0},
      {"loader tag wanted, other text", Chk9T2W_P, 1, "LD:MELX", Capability::Plain, 0, 0},
      {"loader tag unwanted, other text", Chk9T2W_P, 0, "LD:MELX", Capability::Plain, 0, 1},
      {"model tag wanted, present", Chk37F6_VK803N, 1, "VK803N ", Capability::Plain, 0, 1},
      {"model tag needs its space", Chk37F6_VK803N, 1, "VK803NX", Capability::Plain, 0, 0},
      {"model tag unwanted, present", Chk37F6_VK803N, 0, "VK803N ", Capability::Plain, 0, 0},
      {"model guard ignores the loader tag", Chk37F6_VK803N, 1, "LD:MELK", Capability::Plain,
       0, 0},
      {"enciphered loader tag", Chk9T2W_P, 1, "LD:MELK", Capability::Protected, 0, 1},
      {"enciphered model tag unwanted", Chk37F6_VK803N, 0, "VK803N ", Capability::Protected,
       0, 0},
      {"enciphered other text", Chk9T2W_P, 1, "LD:MELX", Capability::Protected, 0, 0},
      {"enciphered, maker code 0xFF", Chk9T2W_P, 1, "LD:MELK", Capability::ProtectedMakerFF,
       0, 1},
      {"enciphered, device code 0xFF", Chk9T2W_P, 1, "LD:MELK", Capability::ProtectedDeviceFF,
       0, 1},
      {"no capability block: plain", Chk9T2W_P, 1, "LD:MELK", Capability::NoBlock, 0, 1},
      {"block without flash id: plain", Chk9T2W_P, 1, "LD:MELK",
       Capability::ProtectedWithoutFlashId, 0, 1},
      {"block read fails once: tried again", Chk9T2W_P, 1, "LD:MELK", Capability::Plain, 1, 1},
      {"unreadable block, tag wanted", Chk9T2W_P, 1, "LD:MELK", Capability::Plain, 2, 0},
      {"unreadable block, tag unwanted", Chk9T2W_P, 0, "LD:MELX", Capability::Plain, 2, 0},
      {"unreadable enciphered block", Chk37F6_VK803N, 0, "VK803N ", Capability::Protected, 2,
       0},
  };
  const std::array<uint8_t, 12> blockRead = {0x3C, 0x01, 0xF0, 0x00, 0x2F, 0xA0,
                                             0x00, 0x00, 0x80, 0x00, 0x00, 0x00};
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto drive = Select(kOtherModel, "7Q2R");
    TaggedDrive(*drive, c.block, c.capability);
    if (c.readFailures > 0) drive->FailNth(0x3C, 1, sim::kInvalidField, c.readFailures > 1);
    bAES = 1;  // left by an earlier drive
    iAESBank = 5;
    EXPECT_EQ(c.guard(c.require), c.verdict);
    const Names reads = c.readFailures == 0 ? Names{"capability", "read flash"}
                                            : Names{"capability", "read flash", "read flash"};
    EXPECT_EQ(Sent(), reads);
    EXPECT_EQ(host.log.back().cdb, blockRead);
    const bool enciphered = c.capability == Capability::Protected ||
                            c.capability == Capability::ProtectedMakerFF ||
                            c.capability == Capability::ProtectedDeviceFF;
    EXPECT_EQ(bAES, enciphered ? 1 : 0);
    EXPECT_EQ(iAESBank, 5);  // the protected bank is not the guards' to choose
    if (enciphered) {
      EXPECT_TRUE(std::equal(drive->vendor.transferKey.begin(), drive->vendor.transferKey.end(),
                             pSecKey));
      EXPECT_TRUE(std::equal(drive->vendor.transferIv.begin(), drive->vendor.transferIv.end(),
                             pInitVec));
    }
  }
}

// The guards on a drive they are not about: every row stands, and the drive is only read.
TEST_F(GuardsTest, OtherModelsOnlyReadAndLetTheRowStand) {
  for (char variant : {'B', 'S', 'L', 'P', 'E'}) {
    SCOPED_TRACE(variant);
    Select(kOtherModel, "7Q2R", variant);
    EXPECT_EQ(Chk61C8P(), 1);
    EXPECT_EQ(Chk5E3K(), 1);
    EXPECT_EQ(Chk9T2W_P(0), 1);
    EXPECT_EQ(Chk37F6_VK803N(0), 1);
    for (const sim::LogEntry& e : SentEntries()) {
      SCOPED_TRACE(CommandName(e));
      EXPECT_EQ(e.direction, sim::Direction::In);
      EXPECT_TRUE(e.sense.Good());
    }
  }
}

}  // namespace
}  // namespace ternavox::testing
