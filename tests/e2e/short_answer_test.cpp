// Whole runs against drives whose answers name more than they hold: a zone count, a profile list
// length and a zone count that moves the boot-code revision and the transfer key past the end of
// the answer. What lies past the answer in the shared buffer is what an earlier command left there
// (here the read-back of the image chunk, so the image decides it); none of it may count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/drive.h"
#include "sim/protocol.h"
#include "sim/transcript.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

constexpr std::size_t kImageSize = 16384;  // one chunk: its read-back fills the whole buffer

class ShortAnswerTest : public ProgramTest {
 protected:
  // An automatic package whose one image every drive of revision 7Q2R takes.
  void Package(const std::vector<uint8_t>& image, int compare, uint8_t bits,
               const std::string& newBoot = "N/A    ") {
    PackageBuilder pkg;
    pkg.AddImage(image, 0, "7Q2S").newBootFw = newBoot;
    pkg.Option(kOptAutoMode, 1);
    pkg.Option(kOptCompare, compare);
    pkg.bitByte = bits;
    pkg.Load();
  }

  std::shared_ptr<sim::Drive> Drive() {
    auto d = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "7Q2R");
    d->vendor.updateFlags = sim::kFlagNoProfile;
    return d;
  }

  // Image chunks the drive received.
  int ChunksSent() const {
    const std::vector<std::string> names = CommandNames(host.log);
    return static_cast<int>(std::count(names.begin(), names.end(), "write"));
  }
};

// After the commit the count byte names 51 zone entries; 240 bytes hold 15. Entry 50 would sit at
// bytes 516..523, where the image chunk's read-back left a type-1 zone over the whole flash. The
// drive's own entries excuse nothing, so its wrong byte is a compare error. (Before the commit the
// block is whole: a block that cannot arrive whole never counts for the flash itself.)
TEST_F(ShortAnswerTest, ZoneEntriesPastTheAnswerExcuseNothing) {
  std::vector<uint8_t> image = PatternBytes(kImageSize, 3);
  const uint8_t staleZone[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(staleZone), std::end(staleZone), image.begin() + 516);
  Package(image, 1, 0);
  auto d = Drive();
  d->vendor.onCommit = [v = &d->vendor] {
    v->zones.assign(51, sim::Zone{5, 0x10000, 0x10000});  // type 5: never excused
  };
  d->vendor.corruptFlashAt = 0x100;

  const RunResult r = Run();
  EXPECT_TRUE(r.out.ends_with(VerifyProgress(2, 128) +
                              CompareErrorLine(0x100, image[0x100] ^ 0xFFu, image[0x100]) +
                              "DATA COMPARE ERROR !\n" + RebootBanner() + "DATA COMPARE ERROR !\n"))
      << r.out;
  EXPECT_EQ(r.out.find("Verify OK"), std::string::npos);
  EXPECT_EQ(r.status, 7);
}

// The profile list claims 248 bytes (62 profiles) and the 248-byte allocation holds 59 of them:
// DVD+RW and DVD+R, then CD-ROM entries. Profile 59 would be byte 249, where the read-back left
// 0x11 (DVD-R). Counted, it turns the class from 9 (DVD+R and DVD+RW) into 4 and moves the marker
// from 0x03D0 to 0x01D0.
TEST_F(ShortAnswerTest, ProfilesPastTheAnswerDoNotChangeTheDriveClass) {
  std::vector<uint8_t> image = PatternBytes(kImageSize, 5);
  image[249] = 0x11;
  image[253] = 0x00;
  image[257] = 0x00;
  Package(image, 0, kOptBitMTBF);
  auto d = Drive();
  d->mmc.profiles = {0x001A, 0x001B};
  d->mmc.profiles.resize(62, 0x0008);

  const RunResult r = Run();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> marker = {"eeprom 03D0=4D", "eeprom 03D1=54", "eeprom 03D2=42",
                                           "eeprom 03D3=46", "close"};
  EXPECT_EQ(d->vendor.maintenance, marker);
}

// In the block read for the boot-code revision, 60 zone entries and an L that claims 65535 bytes
// put the revision at bytes 596..599, far past the 240 the drive sent. Read from there, zeros
// force a full update (commit 0xA0) although the drive's boot code is the packaged one; unread,
// the package's choice stands. The reads after it bring a whole block.
TEST_F(ShortAnswerTest, BootRevisionPastTheAnswerForcesNoFullUpdate) {
  Package(PatternBytes(kImageSize, 7), 0, 0, "0B01   ");
  auto d = Drive();
  d->vendor.bootRevision = "0B01";
  d->vendor.blockLength = 0xFFFF;
  d->vendor.zones.assign(60, sim::Zone{5, 0, 0});
  int extendedReads = 0;
  host.afterRequest = [v = &d->vendor, &extendedReads](const sim::LogEntry& e) {
    if (sim::CommandName(e) != "capability" || ++extendedReads != 1) return;
    v->blockLength.reset();
    v->zones.clear();
  };

  const RunResult r = Run();
  // The first block read is the one with the boot-code revision, after the motor stop (1B).
  const auto first = std::find_if(host.log.begin(), host.log.end(), sim::Named("capability"));
  EXPECT_TRUE(std::any_of(host.log.begin(), first, sim::Named("start stop")));
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(d->vendor.commits.size(), 1u);
  EXPECT_EQ(d->vendor.commits[0].control, 0x80);
}

// A drive that demands protection of bank 0 with 14 zone entries: its key window (bytes 232..247)
// runs past the answer. Without its key the protected bank is not sent at all, rather than
// enciphered under bytes the drive never sent.
TEST_F(ShortAnswerTest, KeyPastTheAnswerSendsNoProtectedBank) {
  Package(PatternBytes(kImageSize, 9), 0, 0);
  auto d = Drive();
  d->vendor.demandsProtection = true;
  d->vendor.cipherCapability = sim::kCipherProtected;
  d->vendor.bankCount = 1;  // the protected bank is bank 0
  d->vendor.zones.assign(14, sim::Zone{5, 0, 0});

  const RunResult r = Run();
  EXPECT_TRUE(r.out.ends_with("FLASH FAILED !\n")) << r.out;
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(ChunksSent(), 0);
  EXPECT_TRUE(d->vendor.commits.empty());
}

// A drive that asks for its image bank by bank: the block read with the boot-code revision comes
// whole, the one read for the plan right after it is cut at 150 bytes (its length says 240). The
// plan keeps the flags of the whole block, so the three banks go one at a time; taken for "no
// flags", the image would go at once and the drive would refuse it after its first chunks.
TEST_F(ShortAnswerTest, ShortPlanReadKeepsTheFlagsOfTheWholeBlock) {
  const std::vector<uint8_t> image = PatternBytes(3 * 65536, 12);
  Package(image, 0, 0, "0B01   ");
  auto d = Drive();
  d->vendor.updateFlags = sim::kFlagNoProfile | sim::kFlagBankWise;
  d->ShortenNth(sim::kOpInquiry, 2, 150, false, 5, sim::kCapabilityControl);

  const RunResult r = Run();
  std::vector<uint32_t> capabilityAnswers;
  for (const sim::LogEntry& e : host.log) {
    if (sim::CommandName(e) == "capability") {
      capabilityAnswers.push_back(e.transferred);
    }
  }
  ASSERT_GE(capabilityAnswers.size(), 2u);
  EXPECT_EQ(capabilityAnswers[0], 240u);
  EXPECT_EQ(capabilityAnswers[1], 150u);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Transcript(host.log, 0, sim::IsCommit),
            (std::vector<std::string>{"commit 80 b0", "commit 80 b1", "commit 80 b2"}));
  EXPECT_TRUE(d->violations.empty());
  ASSERT_GE(d->vendor.flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), d->vendor.flash.begin()));
}

// A drive that demands protection of bank 0, behind an adapter that cuts every extended INQUIRY
// answer: inside the standard data (its byte 4 says 235), at its end, inside the block's tag and
// just before the block's length. Taken for a drive without a block, its protected bank would go
// in the clear and be committed without a MAC, programmed garbled, and with verification off the
// run would end in "Done." and status 0. The flash ends before the first chunk instead.
TEST_F(ShortAnswerTest, CutCapabilityAnswersEndTheFlashBeforeTheImage) {
  for (const std::size_t cut : {40, 96, 100, 104}) {
    SCOPED_TRACE(cut);
    Restart();
    Package(PatternBytes(65536, 13), 0, 0, "0B01   ");
    auto d = Drive();
    d->vendor.demandsProtection = true;
    d->vendor.cipherCapability = sim::kCipherProtected;
    d->vendor.bankCount = 1;  // the protected bank is bank 0
    d->vendor.extendedAnswerCut = cut;

    const RunResult r = Run();
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_TRUE(r.out.ends_with("FLASH FAILED !\n")) << r.out;
    EXPECT_EQ(r.out.find("Done."), std::string::npos);
    EXPECT_NE(r.err.find("Update of /dev/sg0 (TERNA DVD-RW TV8A4S) failed at capability block read "
                         "before the first bank: the "
                         "drive's capability answer arrived cut at " +
                         std::to_string(cut) +
                         " bytes (an adapter may limit INQUIRY data). The drive's firmware was "
                         "not changed; you may run the update again.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ChunksSent(), 0);
    EXPECT_TRUE(d->vendor.commits.empty());
    EXPECT_TRUE(d->vendor.flash.empty());
  }
}

// The same protected drive: its first capability answer (with the boot-code revision) is cut at
// 100 bytes, every later capability INQUIRY refused. A refusal after a cut answer says nothing of
// a block; taken as "no block", the protected bank went in the clear and the run ended in "Done.".
TEST_F(ShortAnswerTest, RefusedCapabilityReadAfterACutOneEndsTheFlash) {
  Package(PatternBytes(65536, 15), 0, 0, "0B01   ");
  auto d = Drive();
  d->vendor.demandsProtection = true;
  d->vendor.cipherCapability = sim::kCipherProtected;
  d->vendor.bankCount = 1;
  d->ShortenNth(sim::kOpInquiry, 1, 100, false, 5, sim::kCapabilityControl);
  d->FailNth(sim::kOpInquiry, 2, sim::kInvalidField, true, 5, sim::kCapabilityControl);

  const RunResult r = Run();
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_EQ(r.out.find("Done."), std::string::npos);
  EXPECT_NE(r.err.find("Update of /dev/sg0 (TERNA DVD-RW TV8A4S) failed at capability block read "
                       "before the first bank: the drive "
                       "answered Illegal Request, Invalid field in cdb (05/24/00). The drive's "
                       "firmware was not changed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ChunksSent(), 0);
  EXPECT_TRUE(d->vendor.commits.empty());
  EXPECT_TRUE(d->vendor.flash.empty());
}

// An answer of exactly the standard data with no block cannot be told from a drive without one:
// such a drive is flashed as one, in a single plain transfer.
TEST_F(ShortAnswerTest, StandardDataAloneIsADriveWithoutBlock) {
  const std::vector<uint8_t> image = PatternBytes(40000, 14);
  Package(image, 0, 0);
  auto d = Drive();
  d->vendor.extendedInquiry = false;
  d->vendor.extendedAnswerCut = 96;

  const RunResult r = Run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Transcript(host.log, 0, sim::IsCommit), (std::vector<std::string>{"commit 80 b0"}));
  ASSERT_GE(d->vendor.flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), d->vendor.flash.begin()));
}

}  // namespace
}  // namespace ternavox::testing
