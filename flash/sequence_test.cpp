#include "flash/sequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/protection.h"
#include "drive/discovery.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"
#include "flash/legacy.h"
#include "flash/microcontroller.h"
#include "package/params.h"
#include "sim/protocol.h"
#include "sim/transcript.h"
#include "tests/support/firmware_images.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

using sim::kFlagBankWise;
using sim::kFlagDescending;
using sim::kFlagEmptyProfile;
using sim::kFlagNoProfile;
using sim::kOpReadBuffer;
using sim::kOpWriteBuffer;
constexpr long kImageStart = 8192;
constexpr std::size_t kFWField = 8;  // sFWExt and sFWBootCode
constexpr std::size_t kBank = 65536;
constexpr std::size_t kChunk = 16384;

// The sequence on the normal path, told from the drive's side: the download channel only (image
// chunks, their read-back, commits), so that the identification commands around it do not matter.
class SequenceTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
    drive->vendor.flashId = {0x5A, 0x5B, 0x00, 0x00};  // a chip that no profile table knows
    drive->vendor.updateFlags = kFlagNoProfile;
  }

  // Puts bytes into the package as image 0 with the given packaged boot-code and firmware
  // revisions and chooses it, as the run does before the flash.
  void Choose(std::vector<uint8_t> bytes, const std::string& bootRevision = "0B01",
              const std::string& newRevision = "N/A    ") {
    image = std::move(bytes);
    PackageBuilder b;
    b.AddImage(image, kImageStart, newRevision).newBootFw = bootRevision;
    b.Load();
    InitVar();
    iWhichBin = 0;
    lBinSize = static_cast<long>(image.size());
    lBinStartAddr = kImageStart;
    bCVTFile = 0;
  }

  // Opens the drive and runs StartFlash with stdout captured into out.
  int Flash() {
    gsg_fd = host.Open("/dev/sg0", O_RDWR);
    return CaptureOut(out, StartFlash);
  }

  // The download channel as the drive saw it: chunks, their read-back, profiles, commits.
  std::vector<std::string> Channel() const { return Transcript(host.log, 0, sim::DownloadChannel); }
  std::vector<std::string> Commits() const { return Transcript(host.log, 0, sim::IsCommit); }

  // The drive's flash holds the image.
  bool FlashHoldsImage() const {
    const std::vector<uint8_t>& flash = drive->vendor.flash;
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
  }

  std::shared_ptr<sim::Drive> drive;
  std::vector<uint8_t> image;
  std::string out;
};

// The conversation of a transfer: each chunk written and read back at its offset in the transfer,
// a short last chunk, then one commit without data. Without the extended block no update flag
// holds the chip's profile back, so the profile transfer looks for this unknown chip first.
TEST_F(SequenceTest, DriveWithoutExtendedBlockGetsOneTransferAndACommitWithoutData) {
  for (int flashAll : {0, 1}) {
    SCOPED_TRACE(flashAll);
    Restart();
    drive->vendor.extendedInquiry = false;
    Choose(PatternBytes(40000, 3));
    bFlashAll = flashAll;

    EXPECT_EQ(Flash(), 1);
    const std::vector<std::string> expected = {"write 0+16384 b0",
                                               "read back 0+16384",
                                               "write 16384+16384 b0",
                                               "read back 16384+16384",
                                               "write 32768+7232 b0",
                                               "read back 32768+7232",
                                               flashAll ? "commit A0 b0" : "commit 80 b0"};
    EXPECT_EQ(Channel(), expected);
    EXPECT_EQ(out, "No matched Manufacturer/Device code for this flash 0x5a, 0x5b.\nDone. \n");
    EXPECT_TRUE(FlashHoldsImage());
  }
}

TEST_F(SequenceTest, BankCountAndOrder) {
  struct Case {
    const char* name;
    std::size_t size;
    uint8_t flags;  // besides no-profile
    std::vector<std::string> commits;
  };
  std::vector<std::string> descending, ascending;
  for (int b = 15; b >= 0; --b) descending.push_back("commit 80 b" + std::to_string(b));
  for (int b = 0; b < 16; ++b) ascending.push_back("commit 80 b" + std::to_string(b));
  descending.back() = "commit A0 b0";
  ascending.front() = "commit A0 b0";
  const Case cases[] = {
      {"two banks, not asked for", 2 * kBank, 0, {"commit 80 b1", "commit A0 b0"}},
      {"16 banks descending", 16 * kBank, kFlagBankWise | kFlagDescending, descending},
      {"16 banks ascending", 16 * kBank, kFlagBankWise, ascending},
      {"bank-wise, less than two banks", 2 * kBank - 1, kFlagBankWise, {"commit A0 b0"}},
      {"three banks, not asked for", 3 * kBank, 0, {"commit A0 b0"}},
      // Bank-wise is bits 0-1 equal to 1: with both bits set the drive did not ask for it.
      {"bits 0 and 1 both set", 3 * kBank, 0x03, {"commit A0 b0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive->vendor.updateFlags = kFlagNoProfile | c.flags;
    Choose(PatternBytes(c.size, 5));
    bFlashAll = 1;

    EXPECT_EQ(Flash(), 1);
    EXPECT_EQ(Commits(), c.commits);
    EXPECT_TRUE(FlashHoldsImage());
  }
}

// The block counts only when it arrived whole: what its length covers within the 240 bytes asked
// for and the boot-code revision behind its zone entries. A block cut short before anything whole
// told whether the drive demands protection ends the flash before any chunk is sent.
TEST_F(SequenceTest, CapabilityBlockCountsOnlyWhenWhole) {
  struct Case {
    const char* name;
    std::function<void(sim::VendorState&)> setup;
    std::vector<std::string> commits;  // empty: the flash fails
  };
  const Case cases[] = {
      {"whole", [](sim::VendorState&) {}, {"commit 80 b0", "commit 80 b1"}},
      {"length past the answer, all asked for arrived",
       [](sim::VendorState& v) { v.blockLength = 200; }, {"commit 80 b0", "commit 80 b1"}},
      {"one byte short of its length", [](sim::VendorState& v) { v.answerSize = 239; }, {}},
      {"revision pushed past the answer by 16 zone entries",
       [](sim::VendorState& v) { v.zones.assign(16, sim::Zone{}); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive->vendor.updateFlags = kFlagNoProfile | kFlagBankWise;
    c.setup(drive->vendor);
    Choose(PatternBytes(2 * kBank, 8));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Flash(), c.commits.empty() ? 0 : 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Commits(), c.commits);
    if (c.commits.empty()) {
      EXPECT_TRUE(Channel().empty());
      EXPECT_EQ(err,
                "Update failed at capability block read before the first bank: the capability "
                "block arrived short. The drive's firmware was not changed; you may run the update "
                "again.\n");
    }
  }
}

// A bank split that would leave part of the image unsent, or an empty image, is refused before
// anything reaches the download channel, rather than committed and reported done.
TEST_F(SequenceTest, BankSplitThatWouldLoseImageBytesIsRefused) {
  struct Case {
    const char* name;
    std::size_t size;
    uint8_t flags;  // besides no-profile
  };
  const Case cases[] = {
      {"smaller than one bank", kBank - 1, kFlagBankWise},
      {"16 banks and a tail", 16 * kBank + 100, kFlagBankWise},
      {"empty image", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive->vendor.updateFlags = kFlagNoProfile | c.flags;
    Choose(PatternBytes(c.size, 7));

    EXPECT_EQ(Flash(), 0);
    EXPECT_TRUE(Channel().empty());
    EXPECT_EQ(out, "");
  }
}

// The packaged boot-code revision against the drive's: a known, different revision forces the full
// update; an unknown one keeps the package's choice.
TEST_F(SequenceTest, FullUpdateDecision) {
  struct Case {
    const char* name;
    std::string packaged;
    bool blockOffered;
    int flashAllBefore;
    int flashAllAfter;
  };
  const Case cases[] = {
      {"same revision", "0B01", true, 0, 0}, {"other revision", "0B02", true, 0, 1},
      {"empty row", "N/A    ", true, 0, 1},  {"revision unknown", "0B02", false, 0, 0},
      {"already full", "0B01", true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive->vendor.extendedInquiry = c.blockOffered;
    drive->vendor.fwExtension = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Choose(PatternBytes(4096), c.packaged);
    bFlashAll = c.flashAllBefore;

    EXPECT_EQ(Flash(), 1);
    EXPECT_EQ(bFlashAll, c.flashAllAfter);
    EXPECT_EQ(Commits(),
              std::vector<std::string>{c.flashAllAfter ? "commit A0 b0" : "commit 80 b0"});
    const unsigned char ext[kFWField] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(sFWExt, ext, sizeof ext), 0);
    const unsigned char known[kFWField] = {'0', 'B', '0', '1'};
    const unsigned char unknown[kFWField] = {};
    EXPECT_EQ(std::memcmp(sFWBootCode, c.blockOffered ? known : unknown, kFWField), 0);
  }
}

TEST_F(SequenceTest, UnreadableFirmwareExtensionStaysZero) {
  drive->FailNth(0xF3, 1, sim::kInvalidOpcode);
  Choose(PatternBytes(4096));
  sFWExt[0] = 0x77;
  EXPECT_EQ(Flash(), 1);
  const unsigned char zero[kFWField] = {};
  EXPECT_EQ(std::memcmp(sFWExt, zero, sizeof zero), 0);
}

// A chunk that comes back different is written again, up to four times; a fourth difference
// fails the pass and the transfer starts over from its first chunk, three passes at most.
TEST_F(SequenceTest, ReadBackDifferences) {
  struct Case {
    int mismatches;
    int result;
    int writesOfFirstChunk;
  };
  const Case cases[] = {{3, 1, 4}, {4, 1, 5}, {11, 1, 12}, {12, 0, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mismatches);
    Restart();
    Choose(PatternBytes(2 * kChunk));
    drive->vendor.readBackMismatches = c.mismatches;

    EXPECT_EQ(Flash(), c.result);
    const std::vector<std::string> channel = Channel();
    EXPECT_EQ(std::count(channel.begin(), channel.end(), "write 0+16384 b0"), c.writesOfFirstChunk);
    EXPECT_EQ(std::count(channel.begin(), channel.end(), "write 16384+16384 b0"), c.result);
    EXPECT_EQ(Commits().size(), static_cast<std::size_t>(c.result));
    EXPECT_EQ(FlashHoldsImage(), c.result == 1);
    EXPECT_EQ(out, c.result ? "Done. \n" : "");
  }
}

// A command that fails three times in a row ends the transfer at once, without a further pass;
// two failures are retried away.
TEST_F(SequenceTest, FailingChunkCommands) {
  struct Case {
    const char* name;
    uint8_t opcode;
    int failures;
    int result;
  };
  const Case cases[] = {
      {"write fails twice", kOpWriteBuffer, 2, 1},
      {"write fails three times", kOpWriteBuffer, 3, 0},
      {"read-back fails three times", kOpReadBuffer, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Choose(PatternBytes(2 * kChunk));
    for (int n = 1; n <= c.failures; ++n) drive->FailNth(c.opcode, n, sim::kInvalidField);

    EXPECT_EQ(Flash(), c.result);
    const std::vector<std::string> channel = Channel();
    const std::size_t sent = c.opcode == kOpWriteBuffer ? c.failures : 1;
    if (c.result == 0) {
      EXPECT_EQ(channel.size(), sent + (c.opcode == kOpReadBuffer ? c.failures : 0));
      EXPECT_TRUE(drive->vendor.commits.empty());
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(Commits(), std::vector<std::string>{"commit 80 b0"});
    }
  }
}

TEST_F(SequenceTest, RefusedCommitFailsTheFlash) {
  Choose(PatternBytes(2 * kBank));
  drive->FailNth(kOpWriteBuffer, 1, sim::kInvalidField, false, 9, 0x80);
  EXPECT_EQ(Flash(), 0);
  EXPECT_EQ(Commits(), std::vector<std::string>{"commit 80 b1 -> 05/24/00"});  // bank 0 never sent
  EXPECT_TRUE(drive->vendor.commits.empty());
  EXPECT_EQ(out, "");
}

class ProtectedSequenceTest : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    sim::VendorState& v = drive->vendor;
    v.demandsProtection = true;
    v.cipherCapability = sim::kCipherProtected;
    for (int i = 0; i < 16; ++i) {
      v.transferKey[i] = static_cast<uint8_t>(0x10 + i);
      v.transferIv[i] = static_cast<uint8_t>(0xA0 + i);
    }
  }
};

// The drive deciphers the protected bank with its own key and IV and checks the MAC of the commit:
// the flash can only hold the image when the bank went enciphered in one chain and its MAC matched.
TEST_F(ProtectedSequenceTest, ProtectedBankIsEncipheredAndAuthenticated) {
  struct Case {
    const char* name;
    std::size_t size;
    uint8_t flags;
    uint8_t bankCount;
    int protectedBank;  // 0x5A + 0x5B = 181
    std::size_t commitOfProtected;
  };
  const Case cases[] = {
      {"bank by bank", 16 * kBank, kFlagBankWise, 16, 5, 5},
      {"whole image", 6 * kBank, 0, 6, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive->vendor.updateFlags = kFlagNoProfile | c.flags;
    drive->vendor.bankCount = c.bankCount;
    // The drive hands out a new key and IV after every commit.
    drive->vendor.onCommit = [v = &drive->vendor] {
      for (uint8_t& b : v->transferKey) b = static_cast<uint8_t>(b + 1);
      v->transferIv[0] ^= 0x11;
    };
    Choose(PatternBytes(c.size, 9));

    EXPECT_EQ(Flash(), 1);
    EXPECT_EQ(iAESBank, c.protectedBank);
    EXPECT_TRUE(FlashHoldsImage());
    const sim::Commit& commit = drive->vendor.commits.at(c.commitOfProtected);
    EXPECT_TRUE(commit.deciphered);
    EXPECT_TRUE(commit.withMac);
  }
}

// Once a read of the block (with the boot-code revision, for the plan or before an earlier bank)
// showed that the drive demands protection, a later read that fails ends the flash before the next
// transfer is sent: without its key and IV a protected bank would go in the clear (the drive would
// program it deciphered, garbled), and a drive that demanded protection never gets a bank in the
// clear. Banks committed before stay committed.
TEST_F(ProtectedSequenceTest, CapabilityReadFailingAfterADemandEndsTheFlash) {
  struct Case {
    const char* name;
    std::size_t size;
    uint8_t flags;
    uint8_t bankCount;
    std::vector<int> failingInquiries;  // boot-code revision, plan, then one before each bank
    std::vector<std::string> commits;
    const char* step;
  };
  const Case cases[] = {
      {"single transfer", kBank, 0, 1, {3}, {}, "capability block re-read before the image"},
      // Only the block read with the boot-code revision told of the protection.
      {"plan unread", kBank, 0, 1, {2}, {}, "capability block read before the first bank"},
      {"protected second of two banks", 2 * kBank, kFlagBankWise, 2, {4}, {"commit 80 b0 mac"},
       "capability block re-read before bank 1"},
      {"plain bank after the protected one", 2 * kBank, kFlagBankWise, 1, {4},
       {"commit 80 b0 mac"}, "capability block re-read before bank 1"},
      // The image ends before the protected bank, but the drive demands protection all the same.
      {"transfer short of the protected bank", 40000, 0, 2, {3}, {},
       "capability block re-read before the image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive->vendor.updateFlags = kFlagNoProfile | c.flags;
    drive->vendor.bankCount = c.bankCount;  // 0x5A + 0x5B = 181: bank 0 of 1, bank 1 of 2
    Choose(PatternBytes(c.size, 6));
    for (int n : c.failingInquiries) drive->FailNth(0x12, n, sim::kInvalidField, false, 5, 0x40);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Flash(), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Commits(), c.commits);
    // No first chunk of a transfer that was not committed.
    const std::vector<std::string> channel = Channel();
    EXPECT_EQ(std::count_if(channel.begin(), channel.end(),
                            [](const std::string& l) { return l.starts_with("write 0+"); }),
              static_cast<long>(c.commits.size()));
    EXPECT_EQ(out.find("Done."), std::string::npos);
    EXPECT_EQ(err, std::string("Update failed at ") + c.step +
                       ": the drive answered Illegal Request, Invalid field in cdb (05/24/00). " +
                       (c.commits.empty()
                            ? "The drive's firmware was not changed; you may run the update again."
                            : "Do not power off or reboot; run the update again.") +
                       "\n");
  }
}

// A pass that fails inside the protected bank starts the chain and the MAC afresh: the drive
// accepts the MAC of the bank as sent in the last pass.
TEST_F(ProtectedSequenceTest, NewPassRepeatsCiphertextAndMac) {
  drive->vendor.bankCount = 1;  // the protected bank is bank 0
  Choose(PatternBytes(kBank, 4));
  drive->vendor.readBackMismatches = 4;
  EXPECT_EQ(Flash(), 1);
  std::vector<uint32_t> firstChunkDigests;
  for (const sim::LogEntry& e : host.log) {
    if (CommandLine(e) == "write 0+16384 b0") firstChunkDigests.push_back(e.digest);
  }
  ASSERT_EQ(firstChunkDigests.size(), 5u);
  for (uint32_t d : firstChunkDigests) EXPECT_EQ(d, firstChunkDigests[0]);
  EXPECT_TRUE(FlashHoldsImage());
  EXPECT_TRUE(drive->vendor.commits.at(0).withMac);
}

// A read-back that succeeds without bringing every byte is no proof that the chunk arrived: what
// was sent must not pass for what came back. The enciphered chunk is made in the data-in buffer,
// and a plain chunk may repeat the one read back before it.
TEST_F(ProtectedSequenceTest, ReadBackShortOfTheChunkIsNoMatch) {
  struct Case {
    const char* name;
    bool protect;
    int firstShortRead;
  };
  const Case cases[] = {
      {"enciphered chunk", true, 1},
      {"plain chunk like the one before", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive->vendor.demandsProtection = c.protect;
    drive->vendor.cipherCapability = c.protect ? 0x01 : 0x00;
    drive->vendor.bankCount = 1;  // the protected bank is bank 0
    Choose(std::vector<uint8_t>(kBank, 0x5A));
    drive->ShortenNth(kOpReadBuffer, c.firstShortRead, kChunk - 1, true, 2, sim::kBufferDownload);

    EXPECT_EQ(Flash(), 0);
    EXPECT_TRUE(Commits().empty());
    EXPECT_EQ(out, "");
  }
}

// Every bank starts with a readiness wait and a fresh capability read; then the profile, the empty
// one when the drive asks for it, unless the no-profile flag holds it back; then the bank's chunks,
// each carrying the bank number, and its commit.
TEST_F(SequenceTest, EachBankFromReadinessToCommit) {
  const auto bank = [](int b) {
    std::vector<std::string> lines;
    for (std::size_t offset = 0; offset < kBank; offset += kChunk) {
      lines.push_back("write " + std::to_string(offset) + "+16384 b" + std::to_string(b));
      lines.push_back("read back " + std::to_string(offset) + "+16384");
    }
    lines.push_back("commit 80 b" + std::to_string(b));
    return lines;
  };
  for (bool noProfile : {false, true}) {
    SCOPED_TRACE(noProfile);
    Restart();
    drive->vendor.updateFlags =
        kFlagBankWise | kFlagEmptyProfile | (noProfile ? kFlagNoProfile : 0);
    Choose(PatternBytes(2 * kBank));

    EXPECT_EQ(Flash(), 1);
    std::vector<std::string> expected;
    for (int b : {0, 1}) {
      if (!noProfile) expected.push_back("profile 16");
      const std::vector<std::string> lines = bank(b);
      expected.insert(expected.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(Channel(), expected);
    // The empty profile: 16 zero bytes, once per bank.
    const std::vector<std::vector<uint8_t>> profiles(noProfile ? 0 : 2,
                                                     std::vector<uint8_t>(16, 0));
    EXPECT_EQ(drive->vendor.profiles, profiles);
    // What the drive received between the commit of bank 0 and the first chunk of bank 1.
    const std::vector<std::string> all = Transcript(host.log);
    const auto commit = std::find(all.begin(), all.end(), "commit 80 b0");
    ASSERT_NE(commit, all.end());
    const auto next = std::find(commit, all.end(), "write 0+16384 b1");
    const std::vector<std::string> between(commit + 1, next);
    // The drive holds no disc: the readiness wait is answered with its sense.
    std::vector<std::string> nextBank = {"test unit ready -> 02/3A/01", "capability"};
    if (!noProfile) nextBank.push_back("profile 16");
    EXPECT_EQ(between, nextBank);
  }
}

// The MAC rule decides which commits carry the MAC: a model of the first pair at a known revision
// receiving a known revision in 16 banks sends it with bank 7 only, although bank 5 went
// enciphered.
TEST_F(ProtectedSequenceTest, MacRuleLeavesTheMacOffOtherCommits) {
  drive->id.vendor = "qz      ";
  drive->id.product = "DVD A  QM3A7RT  ";
  drive->id.revision = "RKP1";
  drive->vendor.updateFlags = kFlagNoProfile | kFlagBankWise;
  drive->vendor.macCommits = std::vector<uint8_t>{7};  // this model's rule
  Choose(PatternBytes(16 * kBank, 2), "0B01", "PKP3");
  // As the run leaves it after selecting the drive.
  std::snprintf(InquiryString, sizeof InquiryString, "%s%s%s", drive->id.vendor.c_str(),
                drive->id.product.c_str(), drive->id.revision.c_str());

  EXPECT_EQ(Flash(), 1);
  std::vector<std::string> expected;
  for (int bank = 0; bank < 16; ++bank) {
    expected.push_back("commit 80 b" + std::to_string(bank) + (bank == 7 ? " mac" : ""));
  }
  EXPECT_EQ(Commits(), expected);
  EXPECT_EQ(out, "Verifying firmware . \nDone. \n");
  EXPECT_TRUE(drive->vendor.commits.at(5).deciphered);
  EXPECT_TRUE(FlashHoldsImage());
}

// The handshake follows the last commit when the package asks for it; its outcome does not change
// the flash's.
TEST_F(SequenceTest, HandshakeAfterTheCommits) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    Restart();
    Choose(PatternBytes(4096));
    bDoReg = 1;
    if (refused) drive->FailNth(0xDF, 1, sim::kInvalidField, true);

    EXPECT_EQ(Flash(), 1);
    EXPECT_EQ(out, "Done. \n");
    std::size_t lastCommit = 0, firstHandshake = 0;
    for (std::size_t i = 0; i < host.log.size(); ++i) {
      if (IsCommit(host.log[i])) lastCommit = i;
      if (IsVendorCommand(host.log[i]) && firstHandshake == 0) firstHandshake = i;
    }
    EXPECT_GT(firstHandshake, lastCommit);
    EXPECT_EQ(CommandName(host.log[firstHandshake - 1]), "test unit ready");
    EXPECT_EQ(drive->handshake.replies.empty(), refused);
  }
}

// Without protection the commits carry no data and nothing is enciphered.
TEST_F(SequenceTest, PlainDriveCommitsCarryNoMac) {
  drive->vendor.updateFlags = kFlagNoProfile | kFlagBankWise;
  Choose(PatternBytes(2 * kBank));
  pMAC[0] = 0x55;
  EXPECT_EQ(Flash(), 1);
  EXPECT_EQ(Commits(), (std::vector<std::string>{"commit 80 b0", "commit 80 b1"}));
  EXPECT_FALSE(drive->vendor.commits.at(0).deciphered);
}

struct TrayCase {
  const char* name;
  int autoMode;
  bool disc;
  bool trayOpen;
  bool trayCloses;
  bool slot;
  std::vector<int> keys;
  int result;
  std::string out;
};

// The disc and tray preparation, including the way out when no key can come.
TEST_F(SequenceTest, DiscAndTrayPreparation) {
  const std::string removeDisc = "PLEASE REMOVE DISC ! \nPress any key to continue ... \n";
  const std::string pushTray = "PLEASE PUSH TRAY IN! \nPress any key to continue ... \n";
  const TrayCase cases[] = {
      {"no disc, tray closed", 0, false, false, true, false, {}, 1, "Done. \n"},
      {"open tray is closed", 0, false, true, true, false, {}, 1, "Done. \n"},
      {"disc removed after the prompt",
       0,
       true,
       false,
       true,
       false,
       {' '},
       1,
       removeDisc + "Done. \n"},
      {"disc ejected in automatic mode", 1, true, false, true, false, {}, 1, "Done. \n"},
      {"disc prompt without keys", 0, true, false, true, false, {}, 0, removeDisc},
      {"tray stuck open, one key then none",
       0,
       false,
       true,
       false,
       false,
       {'a'},
       0,
       pushTray + pushTray},
      {"tray stuck open in automatic mode, no keys", 1, false, true, false, false, {}, 0, pushTray},
      {"slot drive reported open", 0, false, true, false, true, {}, 1, "Done. \n"},
  };
  for (const TrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    sim::MmcState& m = drive->mmc;
    m.discPresent = c.disc;
    m.discTakenOnEject = c.disc && !c.autoMode;
    m.trayOpen = c.trayOpen;
    m.trayClosesOnLoad = c.trayCloses;
    if (c.slot) m.loadingMechanism = sim::kLoaderCaddySlot;
    host.keys = {c.keys.begin(), c.keys.end()};
    Choose(PatternBytes(4096));
    bCheckDisc = 1;
    bAutoMode = c.autoMode;

    EXPECT_EQ(Flash(), c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(host.keys.empty());
    // A drive that was not prepared receives nothing of the image.
    EXPECT_EQ(Channel().empty(), c.result == 0);
  }
}

// The motor is stopped (immediate bit set, start and eject bits clear), then the tray goes out.
TEST_F(SequenceTest, TrayOutBeforeFlashingWaits) {
  Choose(PatternBytes(4096));
  bTrayoutBefore = 1;
  EXPECT_EQ(Flash(), 1);
  EXPECT_TRUE(drive->mmc.trayOpen);
  EXPECT_EQ(std::count(host.sleeps.begin(), host.sleeps.end(), 3500000u), 1);
  std::vector<std::array<uint8_t, 12>> startStop;
  for (const sim::LogEntry& e : host.log) {
    if (sim::CommandName(e) == "start stop") startStop.push_back(e.cdb);
  }
  const std::vector<std::array<uint8_t, 12>> expected = {{0x1B, 0x01, 0, 0, 0x00, 0},
                                                         {0x1B, 0x00, 0, 0, 0x02, 0}};
  EXPECT_EQ(startStop, expected);
}

// A legacy image goes to the legacy transfer and a microcontroller image to the microcontroller
// flash, never to the download channel; a legacy flash that went through is followed by a 9 ms
// settle, and a failed one ends the flash.
TEST_F(SequenceTest, LegacyAndMicrocontrollerPaths) {
  struct Case {
    const char* name;
    bool legacy;
    bool sumsRight;
    int result;
  };
  const Case cases[] = {
      {"legacy image", true, true, 1},
      {"legacy image with wrong sums", true, false, 0},
      {"microcontroller image, drive without one", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    std::vector<uint8_t> bytes;
    if (c.legacy) {
      bytes = LegacyImage(PatternBytes(2 * kChunk, 3));
      if (!c.sumsRight) ++bytes[bytes.size() - 4];  // the plain sum's low byte
    } else {
      bytes = MicroMainForm();
    }
    Choose(bytes);
    bCVTFile = c.legacy ? 1 : 0;

    EXPECT_EQ(Flash(), c.result);
    EXPECT_TRUE(Channel().empty());
    EXPECT_EQ(out.ends_with("Done. \n"), c.result == 1);
    EXPECT_EQ(std::count(host.sleeps.begin(), host.sleeps.end(), 9000u), c.result);
  }
}

}  // namespace
}  // namespace ternavox::testing
