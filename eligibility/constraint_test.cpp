#include "eligibility/constraint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "drive/discovery.h"
#include "drive/passthrough.h"
#include "driver/entry.h"
#include "package/params.h"
#include "sim/transcript.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

const std::string kVendor = "TERNA   ";
const std::string kProduct = "DVD-RW TV8A4S   ";

class ChkConstraintTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Restart();
  }

  // Back to program start with a fresh host and one drive, which LoadPackage selects as
  // ChkConstraint expects. By default it is of a model that no guard is about, so the guards only
  // read it and let rows stand.
  std::shared_ptr<sim::Drive> Restart(const std::string& product = kProduct,
                                      const std::string& revision = "7Q2R") {
    ResetProgramState();
    host = sim::Host{};
    return AddDrive("/dev/sg0", kVendor, product, revision);
  }

  // Loads the package and decodes it as start-up does, then selects the drive.
  void LoadPackage(const PackageBuilder& pkg) {
    pkg.Load();
    InitVar();
    maxdrv = 1;
    std::strcpy(devtbl[0].dev_name, "/dev/sg0");
    EXPECT_EQ(SelectPort(0), 1);
    selected_ = host.log.size();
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

  // The commands the drive saw since it was selected.
  std::vector<std::string> Sent() const { return CommandNames(host.log, selected_); }

  std::size_t selected_ = 0;  // log entries up to the selection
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
    Restart();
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
      {"7R2R", "7Q2S", "", false, false, false, 1, 0},      // another line, first character shared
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
    Restart();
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
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  EXPECT_EQ(devStatus[0].bNeedFlash, 1);
}

// What each guard asks of a drive that none of them is about.
const std::vector<std::string> kWt61c8Guard = [] {
  std::vector<std::string> names = {"extension"};
  names.insert(names.end(), 40, "memory");
  return names;
}();
const std::vector<std::string> kQm5e3kGuard = {"capability"};
const std::vector<std::string> kTagGuard = {"capability", "read flash"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The guards run in order for every row that passes its text tests, and only for those; a row
// that a guard vetoes stops there and the search goes on. The first image wants the loader tag,
// which the drive lacks, so its rows stop at the third guard.
TEST_F(ChkConstraintTest, GuardsRunInOrderForEveryRowThatPassesItsTexts) {
  const FcRowSpec any{"", "", kVendor, ""};
  const FcRowSpec other{"", "", "OTHER   ", ""};
  PackageBuilder pkg;
  ImageSpec& loader = pkg.AddImage({}, 0, "7Q2S");
  loader.variant = 'P';
  loader.rows = {any, other, any};
  pkg.AddImage({}, 100, "7Q2S").rows = {other, any};
  LoadPackage(pkg);
  Identify("7Q2R");

  EXPECT_EQ(ChkConstraint(0), 1);
  const std::vector<std::string> vetoed = Join({kWt61c8Guard, kQm5e3kGuard, kTagGuard});
  const std::vector<std::string> passed = Join({vetoed, kTagGuard});
  EXPECT_EQ(Sent(), Join({vetoed, vetoed, passed}));
  EXPECT_EQ(iWhichBin, 1);
  EXPECT_EQ(devStatus[0].iBin, 1);
  EXPECT_EQ(devStatus[0].bMatched, 1);
}

// The tag guards want their tag for a plain ("B") image of variant "P" (loader tag) or "E" (model
// tag), and want it absent for every other image.
TEST_F(ChkConstraintTest, TagGuardsWantTheirTagOnlyForTheirVariant) {
  struct Case {
    char variant;
    char format;
    const char* block;  // the drive's identification block
    bool matched;
  };
  const Case cases[] = {
      {'P', 'B', "LD:MELK", true},   {'P', 'B', "VK803N ", false}, {'B', 'B', "LD:MELK", false},
      {'P', 'C', "LD:MELK", false},  {'E', 'B', "VK803N ", true},  {'E', 'B', "LD:MELK", false},
      {'B', 'B', "VK803N ", false},  {'E', 'C', "VK803N ", false}, {'B', 'B', "none", true},
      {'P', 'C', "none", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.variant) + c.format + " " + c.block);
    auto drive = Restart();
    drive->vendor.flash.assign(0x3000, 0);
    std::memcpy(drive->vendor.flash.data() + 0x2FA0, c.block, std::strlen(c.block));
    PackageBuilder pkg;
    ImageSpec& image = pkg.AddImage({}, 0, "7Q2S");
    image.variant = c.variant;
    image.format = c.format;
    image.rows = {{"", "", kVendor, ""}};
    LoadPackage(pkg);
    EXPECT_EQ(ChkConstraint(0), c.matched ? 1 : 0);
    EXPECT_EQ(devStatus[0].bMatched, c.matched ? 1 : 0);
  }
}

// A pre-release QM5E3K drive is vetoed by Chk5E3K for an image of variant other than "L", which
// sends it nothing; the row of the "L" image after it matches. With bUnChk61C8 on, Chk61C8P
// (which reads the firmware extension) is left out.
TEST_F(ChkConstraintTest, VetoedRowLetsALaterImageMatchAndTheSkipSwitchSkipsChk61C8P) {
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    Restart("DVD A  QM5E3K LV", "0A12");
    PackageBuilder pkg;
    pkg.AddImage({}, 0, "0A13").rows = {{"", "", kVendor, ""}};
    ImageSpec& l = pkg.AddImage({}, 100, "0A13");
    l.variant = 'L';
    l.rows = {{"", "", "OTHER   ", ""}, {"", "", kVendor, ""}};
    pkg.Option(kOptUnChk61C8, skip);
    LoadPackage(pkg);

    EXPECT_EQ(ChkConstraint(0), 1);
    const std::vector<std::string> extension =
        skip ? std::vector<std::string>{} : std::vector<std::string>{"extension"};
    EXPECT_EQ(Sent(), Join({extension, extension, kTagGuard, kTagGuard}));
    EXPECT_EQ(iWhichBin, 1);
    EXPECT_EQ(devStatus[0].bMatched, 1);
    EXPECT_EQ(devStatus[0].bNeedFlash, 1);
  }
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
    auto drive = Restart(kProduct, "7Q2S");
    std::memcpy(drive->id.vendorArea.data() + 28, c.area, 4);
    PackageBuilder pkg;
    ImageSpec& untagged = pkg.AddImage({}, 0, "7Q2S");
    untagged.format = '5';
    untagged.rows = {{"", "", kVendor, ""}};
    ImageSpec& tagged = pkg.AddImage({}, 100, "7Q2T");
    tagged.format = '4';
    tagged.rows = {{"", "", kVendor, ""}};
    pkg.Option(kOptTarn582Or3, 1);
    LoadPackage(pkg);

    if (c.inquiryFails) drive->FailNth(0x12, 1, sim::kInvalidField);
    std::memcpy(gRBuf + 84, "ORVA", 4);  // left over from an earlier command

    EXPECT_EQ(ChkConstraint(0), 1);
    EXPECT_EQ(iWhichBin, c.image);
    EXPECT_EQ(devStatus[0].iBin, c.image);
    ASSERT_GT(host.log.size(), selected_);
    const sim::LogEntry& tagInquiry = host.log[selected_];
    EXPECT_EQ(tagInquiry.cdb[0], 0x12);
    EXPECT_EQ(tagInquiry.cdb[4], 96);
  }
}

}  // namespace
}  // namespace ternavox::testing
