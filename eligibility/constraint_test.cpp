#include "eligibility/constraint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drive/discovery.h"
#include "drive/passthrough.h"
#include "driver/entry.h"
#include "package/params.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"
#include "tests/support/pending_fakes.h"

namespace ternavox::testing {
namespace {

const std::string kVendor = "TERNA   ";
const std::string kProduct = "DVD-RW TV8A4S   ";

class ChkConstraintTest : public ProgramTest {
 protected:
  // Loads the package and decodes it as start-up does.
  void LoadPackage(const PackageBuilder& pkg) {
    pkg.Load();
    InitVar();
  }

  // The selected drive's identification: revision, then vendor-specific bytes (the extended
  // form's last three characters).
  void Identify(const std::string& revision, const std::string& extra = "",
                const std::string& vendor = kVendor, const std::string& product = kProduct) {
    std::memset(InquiryString, 0, sizeof InquiryString);
    std::memcpy(InquiryString, vendor.data(), 8);
    std::memcpy(InquiryString + 8, product.data(), 16);
    std::memcpy(InquiryString + 24, revision.data(), std::min<std::size_t>(revision.size(), 4));
    std::memcpy(InquiryString + 28, extra.data(), extra.size());
  }
};

// One image whose only row is row; the drive's revision with its extended tail.
struct MatchCase {
  const char* name;
  FcRowSpec row;
  const char* revision;
  const char* extra;
  bool extended;
  bool matched;
};

TEST_F(ChkConstraintTest, RowsAgainstTheDrive) {
  const MatchCase cases[] = {
      {"bounds 7Q!! 7Q~~ take 7Q00", {"7Q!!", "7Q~~", "", ""}, "7Q00", "", false, true},
      {"bounds 7Q!! 7Q~~ take 7QZZ", {"7Q!!", "7Q~~", "", ""}, "7QZZ", "", false, true},
      {"7R00 above 7Q~~", {"7Q!!", "7Q~~", "", ""}, "7R00", "", false, false},
      {"7P99 below 7Q!!", {"7Q!!", "7Q~~", "", ""}, "7P99", "", false, false},
      {"lowest bound inclusive", {"7Q20", "7Q2S", "", ""}, "7Q20", "", false, true},
      {"highest bound inclusive", {"7Q20", "7Q2S", "", ""}, "7Q2S", "", false, true},
      {"normal form ignores the tail", {"7Q2S", "7Q2S", "", ""}, "7Q2S", "Z9", false, true},
      {"short highest bound compares 4", {"", "7Q", "", ""}, "7Q2S", "", false, false},
      {"short lowest bound compares 4", {"7Q", "", "", ""}, "7Q2S", "", false, true},
      {"vendor with its trailing spaces", {"", "", kVendor, ""}, "7Q2S", "", false, true},
      {"vendor without trailing spaces", {"", "", "TERNA", ""}, "7Q2S", "", false, false},
      {"other vendor", {"", "", "TERNB   ", ""}, "7Q2S", "", false, false},
      {"product", {"", "", kVendor, kProduct}, "7Q2S", "", false, true},
      {"other product", {"", "", kVendor, "DVD-RW TV8A4X   "}, "7Q2S", "", false, false},
      {"product without trailing spaces", {"", "", "", "DVD-RW TV8A4S"}, "7Q2S", "", false, false},
      // Extended form: drive 7Q2SA10.
      {"6-character bounds compare 6", {"7Q2SA1", "7Q2SA1", "", ""}, "7Q2S", "A10", true, true},
      {"7-character bound cut to 6", {"7Q2SA19", "7Q2SA1~", "", ""}, "7Q2S", "A10", true, true},
      {"5-character lowest bound above", {"7Q2SB", "", "", ""}, "7Q2S", "A10", true, false},
      {"6-character highest bound below", {"", "7Q2SA0", "", ""}, "7Q2S", "A10", true, false},
      {"4-character bound compares 4", {"7Q2S", "7Q2S", "", ""}, "7Q2S", "A10", true, true},
      {"bound's trailing space dropped", {"", "7Q2S  ", "", ""}, "7Q2S", "A10", true, true},
      {"drive's trailing spaces dropped", {"7Q2SA", "7Q2SA", "", ""}, "7Q2S", "A  ", true, true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgramState();
    PackageBuilder pkg;
    pkg.AddImage({}, 0, "7Q2S").rows = {c.row};
    LoadPackage(pkg);
    bUseFWExt = c.extended ? 1 : 0;
    Identify(c.revision, c.extra);
    EXPECT_EQ(ChkConstraint(0), c.matched ? 1 : 0);
    EXPECT_EQ(devStatus[0].bMatched, c.matched ? 1 : 0);
  }
}

TEST_F(ChkConstraintTest, LaterRowsAndImagesMatchAfterEmptyAndFailingRows) {
  PackageBuilder pkg;
  pkg.AddImage({}, 0, "7Q2S").rows = {{"", "", "OTHER   ", ""}};
  pkg.AddImage({}, 1000, "7Q3A").rows = {{"8Q!!", "8Q~~", "", ""}, {"7Q!!", "7Q~~", kVendor, ""}};
  LoadPackage(pkg);
  devStatus[0] = {9, 0, 9, 9};
  Identify("7Q2S");
  EXPECT_EQ(ChkConstraint(0), 1);
  EXPECT_EQ(iWhichBin, 1);
  EXPECT_EQ(devStatus[0].iBin, 1);
  EXPECT_EQ(devStatus[0].bMatched, 1);
  EXPECT_EQ(devStatus[0].bNeedFlash, 1);
  EXPECT_EQ(devStatus[0].bSameFW, 0);
}

TEST_F(ChkConstraintTest, ImagesBeyondTheCountAreNotSearched) {
  PackageBuilder pkg;
  pkg.AddImage({}, 0, "7Q2S").rows = {{"", "", "OTHER   ", ""}};
  pkg.AddImage({}, 1000, "7Q2S");  // no constraints, but not counted
  pkg.count = 1;
  LoadPackage(pkg);
  devStatus[3] = {2, 0, 1, 1};
  Identify("7Q2S");
  EXPECT_EQ(ChkConstraint(3), 0);
  // An unmatched drive's record is left as it was.
  EXPECT_EQ(devStatus[3].iBin, 2);
  EXPECT_EQ(devStatus[3].bMatched, 0);
  EXPECT_EQ(devStatus[3].bNeedFlash, 1);
  EXPECT_EQ(devStatus[3].bSameFW, 1);
}

// Image revision against the drive's: drive texts, flags and the verdict.
struct RevisionCase {
  const char* image;
  const char* drive;
  const char* extra;
  bool extended;
  bool nFlashEq;
  bool n2n;
  int needFlash;
  int sameFw;
};

TEST_F(ChkConstraintTest, RevisionComparison) {
  const RevisionCase cases[] = {
      {"7Q2S", "7Q2R", "", false, false, false, 1, 0},      // older minor step
      {"7Q2R", "7Q2S", "", false, false, false, 0, 0},      // newer minor step
      {"8Q2R", "7Q2S", "", false, false, false, 1, 0},      // another line
      {"7Q3A", "7QT9", "", false, false, false, 1, 0},      // T step: always flashed
      {"7Q2A", "7Qt5", "", false, false, false, 1, 0},      // lower-case t as well
      {"7Qv0", "7Q9Z", "", false, false, false, 1, 0},      // V on the image's side
      {"7Q3Z", "7Q4A", "", false, false, false, 0, 0},      // newer major step
      {"7Q4A", "7Q3Z", "", false, false, false, 1, 0},      // older major step
      {"7Q2S", "7Q2S", "", false, false, false, 1, 0},      // equal, flashed again
      {"7Q2S", "7Q2S", "", false, true, false, 0, 1},       // equal, bNFlashEq
      {"7Q2S", "7Q2S", "", false, false, true, 0, 0},       // equal, bN2NMessage
      {"7Q2S", "7Q2S", "", false, true, true, 0, 1},        // both
      {"7Q2SA1", "7Q2S", "A2 ", true, false, false, 0, 0},  // drive's sixth greater
      {"7Q2SA1", "7Q2S", "A2 ", true, true, true, 0, 1},    // ... whatever the flags
      {"7Q2SA2", "7Q2S", "A1", true, true, false, 0, 1},    // image's sixth greater, bNFlashEq
      {"7Q2SA2", "7Q2S", "A1", true, false, true, 1, 0},    // image's sixth greater, bN2N
      {"7Q2SA2", "7Q2S", "A2", true, false, false, 1, 0},   // equal sixth, flags off
      {"7Q2SA2", "7Q2S", "A2", true, false, true, 0, 0},    // equal sixth, bN2NMessage
      {"7Q2SA1", "7Q2S", "B  ", true, false, false, 1, 0},  // drive only 5 long: no tie-break
      {"7Q2S   ", "7Q2S", "A9", true, false, false, 1, 0},  // image only 4 long
      {"7Q", "7Q", "", false, true, false, 0, 1},           // short texts end equal
      {"7Q", "7Q", "", false, false, false, 1, 0},
  };
  for (const RevisionCase& c : cases) {
    SCOPED_TRACE(std::string("image ") + c.image + " drive " + c.drive + c.extra);
    ResetProgramState();
    PackageBuilder pkg;
    pkg.AddImage({}, 0, c.image);  // no constraints
    LoadPackage(pkg);
    bUseFWExt = c.extended ? 1 : 0;
    bNFlashEq = c.nFlashEq ? 1 : 0;
    bN2NMessage = c.n2n ? 1 : 0;
    Identify(c.drive, c.extra);
    ASSERT_EQ(ChkConstraint(0), 1);
    EXPECT_EQ(devStatus[0].bMatched, 1);
    EXPECT_EQ(devStatus[0].bNeedFlash, c.needFlash);
    EXPECT_EQ(devStatus[0].bSameFW, c.sameFw);
  }
}

TEST_F(ChkConstraintTest, EmptyImageCallsNoGuard) {
  PackageBuilder pkg;
  pkg.AddImage({}, 0, "7Q2S");
  LoadPackage(pkg);
  Identify("7Q2R");
  EXPECT_EQ(ChkConstraint(0), 1);
  EXPECT_TRUE(gFakes.guardCalls.empty());
  EXPECT_EQ(devStatus[0].bNeedFlash, 1);
}

TEST_F(ChkConstraintTest, GuardsRunInOrderWithTheirArguments) {
  const FcRowSpec any{"", "", kVendor, ""};
  PackageBuilder pkg;
  ImageSpec& loader = pkg.AddImage({}, 0, "7Q2S");
  loader.variant = 'P';
  loader.rows = {any};
  ImageSpec& model = pkg.AddImage({}, 100, "7Q2S");
  model.variant = 'E';
  model.rows = {any};
  ImageSpec& legacy = pkg.AddImage({}, 200, "7Q2S");
  legacy.variant = 'P';
  legacy.format = 'C';
  legacy.rows = {any};
  LoadPackage(pkg);
  // Every image's row is vetoed by the last guard, so each image is tried once.
  gFakes.guardResults["Chk37F6_VK803N"] = {0, 0, 0};
  Identify("7Q2S");

  EXPECT_EQ(ChkConstraint(0), 0);
  const std::vector<GuardCall> expected = {
      {"Chk61C8P", -1, 0}, {"Chk5E3K", -1, 0}, {"Chk9T2W_P", 1, 0}, {"Chk37F6_VK803N", 0, 0},
      {"Chk61C8P", -1, 1}, {"Chk5E3K", -1, 1}, {"Chk9T2W_P", 0, 1}, {"Chk37F6_VK803N", 1, 1},
      {"Chk61C8P", -1, 2}, {"Chk5E3K", -1, 2}, {"Chk9T2W_P", 0, 2}, {"Chk37F6_VK803N", 0, 2},
  };
  EXPECT_EQ(gFakes.guardCalls, expected);
  EXPECT_EQ(devStatus[0].bMatched, 0);
  EXPECT_EQ(iWhichBin, 2);  // the last image under test
}

TEST_F(ChkConstraintTest, VetoedRowLetsALaterRowMatchAndSkipSwitchSkipsChk61C8P) {
  PackageBuilder pkg;
  pkg.AddImage({}, 0, "7Q2S").rows = {{"7Q!!", "7Q~~", "", ""}, {"", "", kVendor, ""}};
  pkg.Option(kPosUnChk61C8, 1);
  LoadPackage(pkg);
  gFakes.guardResults["Chk5E3K"] = {0};
  Identify("7Q2S");

  EXPECT_EQ(ChkConstraint(0), 1);
  EXPECT_EQ(gFakes.Count("Chk61C8P"), 0);
  EXPECT_EQ(gFakes.Count("Chk5E3K"), 2);
  EXPECT_EQ(gFakes.Count("Chk37F6_VK803N"), 1);  // only the second row got past Chk5E3K
  EXPECT_EQ(devStatus[0].bMatched, 1);
}

// The OEM tag decides between the two legacy images: "4" for drives with it, "5" without.
TEST_F(ChkConstraintTest, OemTagChoosesTheLegacyImage) {
  struct Case {
    const char* name;
    const char* area;  // INQUIRY bytes 84..87
    bool inquiryFails;
    int image;
  };
  const Case cases[] = {
      {"tagged", "ORVA", false, 1},
      {"untagged", "ORVB", false, 0},
      {"tag unreadable", "ORVA", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host = sim::Host{};
    ResetProgramState();
    PackageBuilder pkg;
    ImageSpec& untagged = pkg.AddImage({}, 0, "7Q2S");
    untagged.format = '5';
    untagged.rows = {{"", "", kVendor, ""}};
    ImageSpec& tagged = pkg.AddImage({}, 100, "7Q2T");
    tagged.format = '4';
    tagged.rows = {{"", "", kVendor, ""}};
    pkg.Option(kPosTarn582Or3, 1);
    LoadPackage(pkg);

    auto drive = AddDrive("/dev/sg0", kVendor, kProduct, "7Q2S");
    std::memcpy(drive->id.vendorArea.data() + 28, c.area, 4);
    maxdrv = 1;
    std::strcpy(devtbl[0].dev_name, "/dev/sg0");
    ASSERT_EQ(SelectPort(0), 1);
    if (c.inquiryFails) drive->FailNth(0x12, 1, sim::kInvalidField);
    std::memcpy(gRBuf + 84, "ORVA", 4);  // left over from an earlier command

    EXPECT_EQ(ChkConstraint(0), 1);
    EXPECT_EQ(iWhichBin, c.image);
    EXPECT_EQ(devStatus[0].iBin, c.image);
    const sim::LogEntry& last = host.log.back();
    EXPECT_EQ(last.cdb[0], 0x12);
    EXPECT_EQ(last.cdb[4], 96);
  }
}

}  // namespace
}  // namespace ternavox::testing
