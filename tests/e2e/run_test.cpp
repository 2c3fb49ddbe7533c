// Whole runs from the drive list to the result: the interactive selection with its question, the
// automatic sweep, and the hand-overs to flash, re-inquiry, verification and maintenance.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package/params.h"
#include "sim/drive.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"
#include "tests/support/pending_fakes.h"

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
const std::string kReinquiry = "\nRe-inquiry ... \n";
const std::string kBanner =
    "*******************************\n"
    "* Please reboot your computer *\n"
    "*******************************\n";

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
  return DriveLines(revision, "7Q2S", product) + kFlashing + kReinquiry +
         CurrentLines(revision, product);
}

class RunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // One image without constraints: every drive takes it.
    pkg = PackageBuilder{};
    pkg.AddImage(PatternBytes(4096), 8192, "7Q2S");
  }

  // /dev/sg<id> with SCSI id id.
  std::shared_ptr<sim::Drive> Drive(int id, const std::string& revision,
                                    const std::string& product = kProduct) {
    return AddDrive("/dev/sg" + std::to_string(id), kVendor, product, revision, 0, 0, id, 0);
  }

  // Starts over for the next case of a table: new host, program state and package.
  void Restart() {
    TearDown();
    host = sim::Host{};
    SetUp();
  }

  RunResult RunPackage() {
    pkg.Load();
    return Run();
  }

  PackageBuilder pkg;
};

TEST_F(RunTest, SecondOfTwoDrivesIsFlashedVerifiedAndMaintained) {
  pkg.Option(kPosCompare, 1);
  pkg.bitByte = kBitMTBF | kBitLS2NLS;
  Drive(0, "7Q2R");
  Drive(1, "7Q1A", kProduct2);
  host.lines = {"2"};
  gFakes.startFlashResults = {1};
  gFakes.verifyResults = {1};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q1A", kProduct2) +
                       "\n" + Target("2") + FlashedLines("7Q1A", kProduct2) + kBanner);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> calls = {"StartFlash", "VerifyFW", "WriteMTBF", "LS2NLS"};
  EXPECT_EQ(gFakes.calls, calls);
  ASSERT_EQ(gFakes.flashes.size(), 1u);
  EXPECT_EQ(gFakes.flashes[0].model, kVendor + kProduct2);
  EXPECT_EQ(gFakes.flashes[0].image, 0);
  EXPECT_EQ(gFakes.flashes[0].size, 4096);
  EXPECT_EQ(gFakes.flashes[0].start, 8192);
  EXPECT_EQ(gFakes.flashes[0].cvt, 0);
  EXPECT_EQ(host.OpenDescriptors(), 0);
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
    gFakes.startFlashResults = {1};

    const RunResult r = RunPackage();
    const std::string listed = TitleLines() + kHeader + Row(1, 0, "7Q2R") +
                               Row(2, 1, "7Q2R", kProduct2) + "\n" + Target(c.echoed);
    EXPECT_EQ(r.status, 0);
    if (c.flashed == 0) {
      EXPECT_EQ(r.out, listed);
      EXPECT_TRUE(gFakes.calls.empty());
    } else {
      EXPECT_TRUE(r.out.starts_with(listed + "Model Number : " + models[c.flashed]));
      ASSERT_EQ(gFakes.flashes.size(), 1u);
      EXPECT_EQ(gFakes.flashes[0].model, models[c.flashed]);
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
  gFakes.startFlashResults = {1};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(3, 2, "7Q2R", kProduct3) +
                       "\n" + Target("2") + FlashedLines("7Q2R", kProduct2) + kBanner);
  EXPECT_EQ(r.status, 0);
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
  EXPECT_TRUE(gFakes.calls.empty());
}

TEST_F(RunTest, EqualRevisionUnderNFlashEqIsNotFlashed) {
  pkg.Option(kPosNFlashEq, 1);
  pkg.Option(kPosN2OMessage, 1);  // no question: equal firmware is never flashed
  Drive(0, "7Q2S");
  host.lines = {"1"};
  host.keys = {'y'};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2S") + "\n" + Target("1") +
                       DriveLines("7Q2S") + kAlready);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(gFakes.calls.empty());
  EXPECT_EQ(host.keys.size(), 1u);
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
    pkg.Option(kPosN2OMessage, 1);
    Drive(0, "7Q2T");
    host.lines = {"1"};
    host.keys = {c.keys.begin(), c.keys.end()};
    gFakes.startFlashResults = {1};

    const RunResult r = RunPackage();
    const std::string asked = TitleLines() + kHeader + Row(1, 0, "7Q2T") + "\n" + Target("1") +
                              DriveLines("7Q2T") + kAlready + kQuestion + c.echo;
    EXPECT_EQ(r.out,
              c.flashed ? asked + kFlashing + kReinquiry + CurrentLines("7Q2T") + kBanner : asked);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(gFakes.Count("StartFlash"), c.flashed ? 1 : 0);
    EXPECT_TRUE(host.keys.empty());
  }
}

TEST_F(RunTest, NewerDriveWithoutQuestionFlagsIsFlashedInteractivelyOnly) {
  Drive(0, "7Q2T");
  host.lines = {"1"};
  gFakes.startFlashResults = {1};
  RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2T") + "\n" + Target("1") +
                       FlashedLines("7Q2T") + kBanner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(gFakes.Count("StartFlash"), 1);

  Restart();
  pkg.Option(kPosAutoMode, 1);
  Drive(0, "7Q2T");
  r = RunPackage();
  EXPECT_EQ(r.out,
            TitleLines() + kHeader + Row(1, 0, "7Q2T") + "\n" + DriveLines("7Q2T") + kAlready);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(gFakes.calls.empty());
}

// bNFlashEq holds back equal firmware only: a newer drive is flashed, without a question.
TEST_F(RunTest, NewerDriveUnderNFlashEqAloneIsFlashed) {
  pkg.Option(kPosNFlashEq, 1);
  Drive(0, "7Q2T");
  host.lines = {"1"};
  gFakes.startFlashResults = {1};
  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2T") + "\n" + Target("1") +
                       FlashedLines("7Q2T") + kBanner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(gFakes.Count("StartFlash"), 1);
}

TEST_F(RunTest, AutomaticRunFlashesEveryDriveThatNeedsIt) {
  pkg.Option(kPosAutoMode, 1);
  pkg.bitByte = kBitMTBF;
  Drive(0, "7Q2R");
  Drive(1, "7Q2S", kProduct2);
  Drive(2, "7Q1A", kProduct3);
  gFakes.startFlashResults = {1, 1, 1};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q2S", kProduct2) +
                       Row(3, 2, "7Q1A", kProduct3) + "\n" + FlashedLines("7Q2R") +
                       FlashedLines("7Q2S", kProduct2) + FlashedLines("7Q1A", kProduct3) + kBanner);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(gFakes.Count("StartFlash"), 3);
  EXPECT_EQ(gFakes.Count("WriteMTBF"), 3);
  EXPECT_EQ(gFakes.Count("VerifyFW"), 0);
  EXPECT_TRUE(host.lines.empty());
}

// One drive fails to flash, one is outside the package, the third is flashed: one banner, and
// the run's status tells of the failed drive.
TEST_F(RunTest, AutomaticRunGoesOnAfterAFailedFlashAndReportsIt) {
  pkg.Option(kPosAutoMode, 1);
  pkg.images[0].rows = {{"", "", "", kProduct}};
  Drive(0, "7Q2R");
  Drive(1, "7Q2R", kOtherProduct);
  Drive(2, "7Q2R");
  gFakes.startFlashResults = {0, 1};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q2R", kOtherProduct) +
                       Row(3, 2, "7Q2R") + "\n" + DriveLines("7Q2R") + kFlashing +
                       FlashedLines("7Q2R") + kBanner + "FLASH FAILED !\n");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(gFakes.Count("StartFlash"), 2);
}

// An image for the loader variant: the drive whose identification block carries the loader tag
// takes it, the other drive of the same model is passed over.
TEST_F(RunTest, AutomaticRunFlashesOnlyTheDriveOfTheImagesVariant) {
  pkg.Option(kPosAutoMode, 1);
  pkg.images[0].variant = 'P';
  pkg.images[0].rows = {{"", "", kVendor, ""}};
  Drive(0, "7Q2R");
  auto loader = Drive(1, "7Q2R", kProduct2);
  loader->vendor.flash.assign(0x3000, 0);
  const std::string tag = "LD:MELK";
  std::copy(tag.begin(), tag.end(), loader->vendor.flash.begin() + 0x2FA0);
  gFakes.startFlashResults = {1};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q2R", kProduct2) +
                       "\n" + FlashedLines("7Q2R", kProduct2) + kBanner);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(gFakes.flashes.size(), 1u);
  EXPECT_EQ(gFakes.flashes[0].model, kVendor + kProduct2);
}

TEST_F(RunTest, AutomaticRunReportsLostDriveAndCompareErrorAtOnce) {
  pkg.Option(kPosAutoMode, 1);
  pkg.Option(kPosCompare, 1);
  Drive(0, "7Q2R");
  Drive(1, "7Q2R", kProduct2);
  Drive(2, "7Q2T", kProduct3);
  gFakes.startFlashResults = {1, 1};
  gFakes.verifyResults = {0};
  gFakes.duringStartFlash = [this] {
    if (gFakes.flashes.size() == 1) host.node("/dev/sg0").vanished = true;
  };

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + Row(2, 1, "7Q2R", kProduct2) +
                       Row(3, 2, "7Q2T", kProduct3) + "\n" + DriveLines("7Q2R") + kFlashing +
                       kReinquiry + "DEVICE ERROR !\n" + FlashedLines("7Q2R", kProduct2) +
                       "DATA COMPARE ERROR !\n" + DriveLines("7Q2T", "7Q2S", kProduct3) + kAlready +
                       kBanner + "DEVICE ERROR !\n");
  EXPECT_EQ(r.status, 4);
  const std::vector<std::string> calls = {"StartFlash", "StartFlash", "VerifyFW"};
  EXPECT_EQ(gFakes.calls, calls);
}

TEST_F(RunTest, FailedFlashEndsWithStatus5) {
  pkg.bitByte = kBitMTBF;
  Drive(0, "7Q2R");
  host.lines = {"1"};
  gFakes.startFlashResults = {0};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" + Target("1") +
                       DriveLines("7Q2R") + kFlashing + "FLASH FAILED !\n");
  EXPECT_EQ(r.status, 5);
  const std::vector<std::string> calls = {"StartFlash"};
  EXPECT_EQ(gFakes.calls, calls);
}

TEST_F(RunTest, DriveLostAfterTheFlashEndsWithStatus4) {
  Drive(0, "7Q2R");
  host.lines = {"1"};
  gFakes.startFlashResults = {1};
  gFakes.duringStartFlash = [this] { host.node("/dev/sg0").vanished = true; };

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" + Target("1") +
                       DriveLines("7Q2R") + kFlashing + kReinquiry + "DEVICE ERROR !\n");
  EXPECT_EQ(r.status, 4);
}

TEST_F(RunTest, FailedVerificationPrintsTheBannerThenStatus7) {
  pkg.Option(kPosCompare, 1);
  pkg.bitByte = kBitLS2NLS;
  Drive(0, "7Q2R");
  host.lines = {"1"};
  gFakes.startFlashResults = {1};
  gFakes.verifyResults = {0};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" + Target("1") +
                       FlashedLines("7Q2R") + kBanner + "DATA COMPARE ERROR !\n");
  EXPECT_EQ(r.status, 7);
  const std::vector<std::string> calls = {"StartFlash", "VerifyFW", "LS2NLS"};
  EXPECT_EQ(gFakes.calls, calls);
}

TEST_F(RunTest, VerificationRunsOnlyForCompareValueOne) {
  pkg.Option(kPosCompare, 2);
  Drive(0, "7Q2R");
  host.lines = {"1"};
  gFakes.startFlashResults = {1};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(gFakes.Count("VerifyFW"), 0);
  EXPECT_TRUE(r.out.ends_with(kBanner));
}

TEST_F(RunTest, ChosenImageRowsReachTheFlash) {
  pkg.images[0].rows = {{"", "", "OTHER   ", ""}};
  ImageSpec& legacy = pkg.AddImage(PatternBytes(2048, 2), 65536, "7Q3A");
  legacy.format = ' ';
  Drive(0, "7Q2R");
  host.lines = {"1"};
  gFakes.startFlashResults = {1};

  const RunResult r = RunPackage();
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(gFakes.flashes.size(), 1u);
  EXPECT_EQ(gFakes.flashes[0].image, 1);
  EXPECT_EQ(gFakes.flashes[0].size, 2048);
  EXPECT_EQ(gFakes.flashes[0].start, 65536);
  EXPECT_EQ(gFakes.flashes[0].cvt, 1);
  EXPECT_NE(r.out.find("Flash F/W Revision : 7Q3A \n"), std::string::npos);
}

}  // namespace
}  // namespace ternavox::testing
