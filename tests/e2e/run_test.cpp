// Whole runs from the drive list to the result: the interactive selection with its question, the
// automatic sweep, and the hand-overs to flash, re-inquiry, verification and maintenance.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/drive.h"
#include "sim/transcript.h"
#include "tests/support/firmware_images.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

const std::string kVendor = "TERNA   ";
const std::string kProduct = "DVD-RW TV8A4S   ";
const std::string kProduct2 = "DVD-RW TV8A4S 2 ";
const std::string kProduct3 = "DVD-RW TV8A4S 3 ";
const std::string kOtherProduct = "DVD-RW TV8A4X   ";
const std::string kModel = kVendor + kProduct;

const std::string kHeader =
    "\nIndex Dev_Name   SCSI_ID Channel LUN Model Number             F/W \n"
    "---------------- ------- ------- --- ------------------------ ----\n";
const std::string kPrompt = "Select a index number to flash firmware: ";
const std::string kAlready = "Your drive's Firmware is already the most updated !\n";
const std::string kQuestion = "Do you wish to continue ? (y/n)";
const std::string kFlashing = "\nFlash is in progress , please wait ... \n";
const std::string kDone = "Done. \n";
const std::string kReinquiry = "\nRe-inquiry ... \n";

// List row of /dev/sg<id> (SCSI id = id, channel and LUN 0).
std::string Row(int index, int id, const std::string& revision,
                const std::string& product = kProduct) {
  return "   " + std::to_string(index) + ". /dev/sg" + std::to_string(id) + "  " +
         std::to_string(id) + "       0       0   " + kVendor + product + " " + revision + "\n";
}

std::string Target(const std::string& line) {
  return kPrompt + "\nTarget : " + line + "\n";
}

std::string DriveLines(const std::string& revision, const std::string& newRevision = "7Q2S",
                       const std::string& product = kProduct) {
  return "Model Number : " + kVendor + product + " \nF/W Revision : " + revision +
         " \nFlash F/W Revision : " + newRevision + " \n";
}

std::string CurrentLines(const std::string& revision, const std::string& product = kProduct) {
  return "Current Model Number : " + kVendor + product + " \nCurrent F/W Revision : " + revision +
         " \n";
}

// A drive of revision that needs image "7Q2S" (or takes it anyway), from judgement to banner.
std::string FlashedLines(const std::string& revision, const std::string& product = kProduct) {
  return DriveLines(revision, "7Q2S", product) + kFlashing + kDone + kReinquiry +
         CurrentLines(revision, product);
}

// A whole verification of the 4096-byte image that matches.
std::string VerifiedLines() {
  return VerifyProgress(32, 32) + VerifyOkLine();
}

class RunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // One image without constraints: every drive takes it.
    pkg = PackageBuilder{};
    pkg.AddImage(PatternBytes(4096), 8192, "7Q2S");
  }

  // /dev/sg<id> with SCSI id id. It asks for no profile before the image, so the transcripts are
  // those of the run and the image transfer alone.
  std::shared_ptr<sim::Drive> Drive(int id, const std::string& revision,
                                    const std::string& product = kProduct) {
    return AddNoProfileDrive(id, kVendor, product, revision);
  }

  // What the drive at /dev/sg<id> went through from the first commit of an image on, by command
  // name, repeats folded: "commit", "read flash" (the verification), "eeprom" and "close" (the
  // marker write), "ls2nls". Empty when no image was committed; reads of the flash before it (a
  // model guard's) do not count.
  std::vector<std::string> Steps(int id) const {
    std::vector<std::string> steps;
    for (const std::string& name : CommandNames(host.LogFor("/dev/sg" + std::to_string(id)))) {
      if (steps.empty() && name != "commit") continue;
      if (name != "commit" && name != "read flash" && name != "eeprom" && name != "close" &&
          name != "ls2nls") {
        continue;
      }
      if (steps.empty() || steps.back() != name) steps.push_back(name);
    }
    return steps;
  }

  // The drive refuses every commit of an image.
  static void RefuseCommits(sim::Drive& d) {
    d.FailNth(0x3B, 1, sim::kInvalidField, true, 9, 0x80);
    d.FailNth(0x3B, 1, sim::kInvalidField, true, 9, 0xA0);
  }

  // The drive is gone (its node fails every request) once the image is committed.
  void VanishOnCommit(sim::Drive& d, int id) {
    d.vendor.onCommit = [this, id] { host.node("/dev/sg" + std::to_string(id)).vanished = true; };
  }

  RunResult RunPackage() {
    pkg.Load();
    return Run();
  }

  PackageBuilder pkg;
};

TEST_F(RunTest, SecondOfTwoDrivesIsFlashedVerifiedAndMaintained) {
  pkg.Option(kOptCompare, 1);
  pkg.bitByte = kOptBitMTBF | kOptBitLS2NLS;
  Drive(0, "7Q2R");
  auto second = Drive(1, "7Q1A", kProduct2);
  host.lines = {"2"};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q1A", kProduct2) +
                       "\n" + Target("2") + FlashedLines("7Q1A", kProduct2) + VerifiedLines() +
                       RebootBanner());
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> steps = {"commit", "read flash", "eeprom", "close", "ls2nls"};
  EXPECT_EQ(Steps(1), steps);
  EXPECT_TRUE(Steps(0).empty());
  // The image of the package's rows (4096 bytes from offset 8192) is what the drive now holds.
  const std::vector<uint8_t> image = PatternBytes(4096);
  ASSERT_GE(second->vendor.flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), second->vendor.flash.begin()));
  EXPECT_EQ(host.OpenDescriptors(), 0);
}

// A drive that demands protection: the image goes enciphered with its MAC (the drive deciphers it
// and checks the MAC), and the verification deciphers what the drive reads back enciphered.
TEST_F(RunTest, ProtectedDriveIsFlashedAndVerified) {
  pkg = PackageBuilder{};
  const std::vector<uint8_t> image = PatternBytes(65536, 4);
  pkg.AddImage(image, 8192, "7Q2S");
  pkg.Option(kOptCompare, 1);
  auto d = Drive(0, "7Q2R");
  d->vendor.demandsProtection = true;
  d->vendor.cipherCapability = sim::kCipherProtected;
  d->vendor.bankCount = 1;  // the protected bank is bank 0
  for (int i = 0; i < 16; ++i) {
    d->vendor.transferKey[i] = static_cast<uint8_t>(0x41 + i);
    d->vendor.transferIv[i] = static_cast<uint8_t>(0x90 - i);
  }
  host.lines = {"1"};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" + Target("1") +
                       DriveLines("7Q2R") + kFlashing + "Verifying firmware ... please wait \n" +
                       kDone + kReinquiry + CurrentLines("7Q2R") + VerifyProgress(512, 512) +
                       VerifyOkLine() + RebootBanner());
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(d->vendor.commits.size(), 1u);
  EXPECT_TRUE(d->vendor.commits[0].deciphered);
  EXPECT_TRUE(d->vendor.commits[0].withMac);
  ASSERT_GE(d->vendor.flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), d->vendor.flash.begin()));
}

TEST_F(RunTest, IndexLines) {
  struct Case {
    std::vector<std::string> lines;  // none: the input has ended
    std::string echoed;
    int flashed;  // list index of the drive that is flashed, 0 for none
  };
  const Case cases[] = {
      {{"0"}, "0", 0},
      {{"3"}, "3", 0},
      {{"-1"}, "-1", 0},
      {{"abc"}, "abc", 0},
      {{""}, "", 0},
      {{}, "", 0},
      {{" +2"}, " +2", 2},
      {{"2abc"}, "2abc", 2},
      // Kept to its first 15 characters: 1, where the whole line would be 123456.
      {{"00000000000000123456"}, "000000000000001", 1},
  };
  const std::string models[] = {"", kModel, kVendor + kProduct2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echoed);
    Restart();
    Drive(0, "7Q2R");
    Drive(1, "7Q2R", kProduct2);
    host.lines = {c.lines.begin(), c.lines.end()};

    const RunResult r = RunPackage();
    const std::string listed = TitleLines() + kHeader + Row(1, 0, "7Q2R") +
                               Row(2, 1, "7Q2R", kProduct2) + "\n" + Target(c.echoed);
    EXPECT_EQ(r.status, 0);
    if (c.flashed == 0) {
      EXPECT_EQ(r.out, listed);
    } else {
      EXPECT_TRUE(r.out.starts_with(listed + "Model Number : " + models[c.flashed]));
    }
    for (int id = 0; id < 2; ++id) {
      EXPECT_EQ(Steps(id).empty(), c.flashed != id + 1) << "drive " << id;
    }
  }
}

TEST_F(RunTest, DriveThatFailsIdentificationHasNoRowButKeepsItsIndex) {
  Drive(0, "7Q2R");
  auto missing = Drive(1, "7Q2R", kProduct2);
  Drive(2, "7Q2R", kProduct3);
  // Every attempt of the listing fails; the next selection succeeds.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    missing->FailNth(0x12, attempt, sim::kBecomingReady);
  }
  host.lines = {"2"};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(3, 2, "7Q2R", kProduct3) +
                       "\n" + Target("2") + FlashedLines("7Q2R", kProduct2) + RebootBanner());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Steps(1), std::vector<std::string>{"commit"});
}

TEST_F(RunTest, DriveThatCannotBeSelectedEndsWithNoDevice) {
  Drive(0, "7Q2R");
  Drive(1, "7Q2R")->FailNth(0x12, 1, sim::kBecomingReady, true);
  host.lines = {"2"};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" + Target("2") +
                       "\nSelectPort Failure\nNO DEVICE FOUND !\n");
  EXPECT_EQ(r.status, 2);
}

TEST_F(RunTest, DriveOutsideThePackageIsRefusedWithTheWholeNewRevision) {
  pkg.images[0].newFw = "7Q2SB12";
  pkg.images[0].rows = {{"", "", "OTHER   ", ""}};
  Drive(0, "7Q2R");
  host.lines = {"1"};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" + Target("1") +
                       "Model Number : " + kModel + " \nF/W Revision : 7Q2R \n" +
                       "\n7Q2SB12 is unable to update current version 7Q2R !!\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Steps(0).empty());
}

// A drive newer than the image under bN2OMessage: the answer decides. Ended input counts as n.
TEST_F(RunTest, QuestionForANewerDrive) {
  struct Case {
    std::vector<int> keys;
    std::string echo;
    bool flashed;
  };
  const Case cases[] = {
      {{'x', 'Y'}, " x\n Y\n", true},  {{'y'}, " y\n", true},    {{'n'}, " n\n", false},
      {{'q', 'N'}, " q\n N\n", false}, {{27}, " \x1b\n", false}, {{}, "\n", false},
      {{'x'}, " x\n\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo);
    Restart();
    pkg.Option(kOptN2OMessage, 1);
    Drive(0, "7Q2T");
    host.lines = {"1"};
    host.keys = {c.keys.begin(), c.keys.end()};

    const RunResult r = RunPackage();
    const std::string asked = TitleLines() + kHeader + Row(1, 0, "7Q2T") + "\n" + Target("1") +
                              DriveLines("7Q2T") + kAlready + kQuestion + c.echo;
    EXPECT_EQ(r.out, c.flashed ? asked + kFlashing + kDone + kReinquiry + CurrentLines("7Q2T") +
                                     RebootBanner()
                               : asked);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Steps(0).empty(), !c.flashed);
    EXPECT_TRUE(host.keys.empty());
  }
}

// The flash-or-ask decision over the drive's revision against the image's 7Q2S (older, equal,
// newer), the two question flags and the two modes. An equal drive under bNFlashEq is never
// flashed; a newer one is asked about under bN2OMessage and flashed anyway without it, but only
// interactively: the automatic run flashes what needs it and tells of the rest. A question is
// answered y.
TEST_F(RunTest, FlashOrAsk) {
  enum Outcome { kFlash, kAlreadyCurrent, kAsk };
  struct Case {
    const char* revision;
    int n2oMessage;
    int nFlashEq;
    Outcome interactive;
    Outcome automatic;
  };
  const Case cases[] = {
      {"7Q2R", 0, 0, kFlash, kFlash},
      {"7Q2R", 0, 1, kFlash, kFlash},
      {"7Q2R", 1, 0, kFlash, kFlash},
      {"7Q2R", 1, 1, kFlash, kFlash},
      {"7Q2S", 0, 0, kFlash, kFlash},
      {"7Q2S", 0, 1, kAlreadyCurrent, kAlreadyCurrent},
      {"7Q2S", 1, 0, kFlash, kFlash},
      {"7Q2S", 1, 1, kAlreadyCurrent, kAlreadyCurrent},
      {"7Q2T", 0, 0, kFlash, kAlreadyCurrent},
      {"7Q2T", 0, 1, kFlash, kAlreadyCurrent},
      {"7Q2T", 1, 0, kAsk, kAlreadyCurrent},
      {"7Q2T", 1, 1, kAsk, kAlreadyCurrent},
  };
  for (const Case& c : cases) {
    for (const bool automatic : {false, true}) {
      SCOPED_TRACE(std::string(c.revision) + " N2OMessage " + std::to_string(c.n2oMessage) +
                   " NFlashEq " + std::to_string(c.nFlashEq) +
                   (automatic ? " automatic" : " interactive"));
      Restart();
      pkg.Option(kOptN2OMessage, c.n2oMessage);
      pkg.Option(kOptNFlashEq, c.nFlashEq);
      pkg.Option(kOptAutoMode, automatic ? 1 : 0);
      Drive(0, c.revision);
      if (!automatic) host.lines = {"1"};
      host.keys = {'y'};

      const RunResult r = RunPackage();
      const Outcome outcome = automatic ? c.automatic : c.interactive;
      const std::string flashed =
          kFlashing + kDone + kReinquiry + CurrentLines(c.revision) + RebootBanner();
      std::string expected = TitleLines() + kHeader + Row(1, 0, c.revision) + "\n" +
                             (automatic ? "" : Target("1")) + DriveLines(c.revision);
      if (outcome == kFlash) expected += flashed;
      if (outcome == kAlreadyCurrent) expected += kAlready;
      if (outcome == kAsk) expected += kAlready + kQuestion + " y\n" + flashed;
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(Steps(0).empty(), outcome == kAlreadyCurrent);
      EXPECT_EQ(host.keys.empty(), outcome == kAsk);
    }
  }
}

TEST_F(RunTest, AutomaticRunFlashesEveryDriveThatNeedsIt) {
  pkg.Option(kOptAutoMode, 1);
  pkg.bitByte = kOptBitMTBF;
  Drive(0, "7Q2R");
  Drive(1, "7Q2S", kProduct2);
  Drive(2, "7Q1A", kProduct3);

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q2S", kProduct2) +
                       Row(3, 2, "7Q1A", kProduct3) + "\n" + FlashedLines("7Q2R") +
                       FlashedLines("7Q2S", kProduct2) + FlashedLines("7Q1A", kProduct3) +
                       RebootBanner());
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> steps = {"commit", "eeprom", "close"};
  for (int id = 0; id < 3; ++id) EXPECT_EQ(Steps(id), steps) << "drive " << id;
  EXPECT_TRUE(host.lines.empty());
}

// One drive refuses the flash, one is outside the package, the third is flashed: one banner, and
// the run's status tells of the failed drive.
TEST_F(RunTest, AutomaticRunGoesOnAfterAFailedFlashAndReportsIt) {
  pkg.Option(kOptAutoMode, 1);
  pkg.images[0].rows = {{"", "", "", kProduct}};
  RefuseCommits(*Drive(0, "7Q2R"));
  Drive(1, "7Q2R", kOtherProduct);
  Drive(2, "7Q2R");

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q2R", kOtherProduct) +
                       Row(3, 2, "7Q2R") + "\n" + DriveLines("7Q2R") + kFlashing +
                       FlashedLines("7Q2R") + RebootBanner() + "FLASH FAILED !\n");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(Steps(0), std::vector<std::string>{"commit"});  // refused
  EXPECT_TRUE(Steps(1).empty());
  EXPECT_EQ(Steps(2), std::vector<std::string>{"commit"});
}

// An image for the loader variant: the drive whose identification block carries the loader tag
// takes it, the other drive of the same model is passed over.
TEST_F(RunTest, AutomaticRunFlashesOnlyTheDriveOfTheImagesVariant) {
  pkg.Option(kOptAutoMode, 1);
  pkg.images[0].variant = 'P';
  pkg.images[0].rows = {{"", "", kVendor, ""}};
  auto other = Drive(0, "7Q2R");
  auto loader = Drive(1, "7Q2R", kProduct2);
  loader->vendor.flash.assign(0x3000, 0);
  const std::string tag = "LD:MELK";
  std::copy(tag.begin(), tag.end(), loader->vendor.flash.begin() + 0x2FA0);

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q2R", kProduct2) +
                       "\n" + FlashedLines("7Q2R", kProduct2) + RebootBanner());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(other->vendor.commits.empty());
  EXPECT_EQ(loader->vendor.commits.size(), 1u);
}

TEST_F(RunTest, AutomaticRunReportsLostDriveAndCompareErrorAtOnce) {
  pkg.Option(kOptAutoMode, 1);
  pkg.Option(kOptCompare, 1);
  VanishOnCommit(*Drive(0, "7Q2R"), 0);
  Drive(1, "7Q2R", kProduct2)->vendor.corruptFlashAt = 100;
  Drive(2, "7Q2T", kProduct3);

  const RunResult r = RunPackage();
  const std::string compare = CompareErrorLine(0x64, PatternBytes(4096)[100] ^ 0xFFu,
                                               static_cast<unsigned>(PatternBytes(4096)[100]));
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q2R", kProduct2) +
                       Row(3, 2, "7Q2T", kProduct3) + "\n" + DriveLines("7Q2R") + kFlashing +
                       kDone + kReinquiry + "DEVICE ERROR !\n" + FlashedLines("7Q2R", kProduct2) +
                       VerifyProgress(0, 32) + compare + "DATA COMPARE ERROR !\n" +
                       DriveLines("7Q2T", "7Q2S", kProduct3) + kAlready + RebootBanner() +
                       "DEVICE ERROR !\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Steps(0), std::vector<std::string>{"commit"});
  EXPECT_EQ(Steps(1), (std::vector<std::string>{"commit", "read flash"}));
  EXPECT_TRUE(Steps(2).empty());
}

// A drive whose image writes all fail: the flash fails, nothing is committed and no maintenance
// follows.
TEST_F(RunTest, FailedFlashEndsWithStatus5) {
  pkg.bitByte = kOptBitMTBF;
  Drive(0, "7Q2R")->FailNth(0x3B, 1, sim::kInvalidField, true);
  host.lines = {"1"};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" + Target("1") +
                       DriveLines("7Q2R") + kFlashing + "FLASH FAILED !\n");
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(Steps(0).empty());
  // The step, the drive's answer in words, and what to do.
  EXPECT_EQ(r.err,
            "Update of /dev/sg0 (TERNA DVD-RW TV8A4S) failed at write of the image, chunk 1 of 1: "
            "the drive answered Illegal "
            "Request, Invalid field in cdb (05/24/00). Do not power off or reboot; run the update "
            "again.\n");
}

TEST_F(RunTest, DriveLostAfterTheFlashEndsWithStatus4) {
  VanishOnCommit(*Drive(0, "7Q2R"), 0);
  host.lines = {"1"};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" + Target("1") +
                       DriveLines("7Q2R") + kFlashing + kDone + kReinquiry + "DEVICE ERROR !\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(r.err.ends_with(
      "Update of /dev/sg0 (TERNA DVD-RW TV8A4S) failed at identification after the update: the "
      "drive's node could not be opened, "
      "or the drive did not identify itself. Do not power off or reboot; run the update "
      "again.\n"))
      << r.err;
}

// The flash holds a wrong byte in the image's last block: the verification reads up to it, the
// banner follows, then the compare error.
TEST_F(RunTest, FailedVerificationPrintsTheBannerThenStatus7) {
  pkg.Option(kOptCompare, 1);
  pkg.bitByte = kOptBitLS2NLS;
  Drive(0, "7Q2R")->vendor.corruptFlashAt = 4095;
  host.lines = {"1"};

  const RunResult r = RunPackage();
  const std::string compare = CompareErrorLine(0xFFF, PatternBytes(4096)[4095] ^ 0xFFu,
                                               static_cast<unsigned>(PatternBytes(4096)[4095]));
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" + Target("1") +
                       FlashedLines("7Q2R") + VerifyProgress(31, 32) + compare + RebootBanner() +
                       "DATA COMPARE ERROR !\n");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(Steps(0), (std::vector<std::string>{"commit", "read flash", "ls2nls"}));
  EXPECT_EQ(r.err,
            "Update of /dev/sg0 (TERNA DVD-RW TV8A4S) failed at verification: the firmware was "
            "written but does not read back as the image. Run the update again before "
            "rebooting.\n");
}

TEST_F(RunTest, VerificationRunsOnlyForCompareValueOne) {
  pkg.Option(kOptCompare, 2);
  Drive(0, "7Q2R");
  host.lines = {"1"};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Steps(0), std::vector<std::string>{"commit"});
  EXPECT_TRUE(r.out.ends_with(kDone + kReinquiry + CurrentLines("7Q2R") + RebootBanner()));
}

// The second image is chosen: its rows decide what the flash sends, and its format letter the
// path (a legacy image never goes through the download channel).
TEST_F(RunTest, ChosenImageRowsReachTheFlash) {
  for (char format : {'B', ' '}) {
    SCOPED_TRACE(std::string(1, format));
    Restart();
    pkg.images[0].rows = {{"", "", "OTHER   ", ""}};
    // A legacy image must pass its own checks at start-up.
    const std::vector<uint8_t> second =
        format == 'B' ? PatternBytes(2048, 2) : LegacyImage(PatternBytes(16384, 2));
    pkg.AddImage(second, 65536, "7Q3A").format = format;
    auto d = Drive(0, "7Q2R");
    host.lines = {"1"};

    const RunResult r = RunPackage();
    EXPECT_NE(r.out.find("Flash F/W Revision : 7Q3A \n"), std::string::npos);
    if (format == 'B') {
      EXPECT_EQ(r.status, 0);
      ASSERT_GE(d->vendor.flash.size(), second.size());
      EXPECT_TRUE(std::equal(second.begin(), second.end(), d->vendor.flash.begin()));
    } else {
      EXPECT_TRUE(d->vendor.controlWrites.empty());
      EXPECT_TRUE(d->vendor.downloadBuffer.empty());
      EXPECT_EQ(d->legacy.payload, PatternBytes(16384, 2));
    }
  }
}

}  // namespace
}  // namespace ternavox::testing
