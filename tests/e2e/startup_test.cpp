// Whole runs up to the drive scan: title, root check, command line, package check, probing.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "drive/discovery.h"
#include "driver/entry.h"
#include "package/params.h"
#include "tests/support/firmware_images.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

// The usage text shown after the title whenever the command line is refused. An unknown switch
// gets one line naming it before this text; an argument that begins with "?" or is "/?" gets the
// text alone.
const std::string kUsage =
    "Usage: ternavox [DeviceName] [-fFileName] [-n] [-a] [-l] [-b]\n"
    "\n"
    "\t   DeviceName : Scsi Generic Device Name. Ex: /dev/sg0  \n"
    "\t   FileName   : File in BIN form.  \n"
    "\t   -n   -> Do numeric scan (ie sg0, sg1...) [default]\n"
    "\t   -a   -> Do alpha scan (ie sga, sgb, sgc)\n"
    "\t   -l   -> List all drives are detected\n"
    "\t   -b   -> Also update the Boot Code. For advanced user only\n\n";

// What follows "NO DEVICE FOUND !" on standard error, after the nodes probed.
const std::string kNameANodeHint =
    "A drive on another node (an sr node such as /dev/sr0, or /dev/sg10 and above) is found when "
    "the node is named, e.g. ternavox /dev/sg12; `lsscsi -g` or /sys/class/scsi_generic shows the "
    "sg node of each drive.\n";

// Every node of the whole-system scan, in probe order, when none of them exists.
std::vector<std::string> AllProbedNodes() {
  // Holds 44 nodes in five groups, in probe order: four hd letters, ten sg letters, ten scd
  // letters, ten sg digits, ten scd digits. It must match the "Nodes probed" line, which describes
  // the same groups as ranges.
  std::vector<std::string> nodes;
  for (char c = 'a'; c <= 'd'; ++c) nodes.push_back(std::string("/dev/hd") + c);
  for (char c = 'a'; c <= 'j'; ++c) nodes.push_back(std::string("/dev/sg") + c);
  for (char c = 'a'; c <= 'j'; ++c) nodes.push_back(std::string("/dev/scd") + c);
  for (int i = 0; i < 10; ++i) nodes.push_back("/dev/sg" + std::to_string(i));
  for (int i = 0; i < 10; ++i) nodes.push_back("/dev/scd" + std::to_string(i));
  return nodes;
}

// SetUp loads a valid package with one 4096-byte image at offset 0, revision "1.10". Tests that
// load no package of their own therefore get past the package check. Their drives report "1.00".
class StartupTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    PackageBuilder b;
    b.AddImage(PatternBytes(4096), 0, "1.10");
    b.Load();
  }
  // The id is the only value that differs between the drives these tests add. A second node given
  // the same drive and id is treated as the same drive further down.
  std::shared_ptr<sim::Drive> Drive(const std::string& path, int id) {
    return AddDrive(path, "TERNA   ", "DVD-RW TV8A4S   ", "1.00", 0, 0, id, 0);
  }
};

// Status 8 and no node opened, with "-x" never reported. So the root check runs before the command
// line is read.
TEST_F(StartupTest, NotRootStopsAfterTitle) {
  host.uid = 1000;
  Drive("/dev/sg0", 0);
  RunResult r = Run({"-x"});
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.out, TitleLines() + "Permission denied, require root privilege ! \n");
  EXPECT_TRUE(host.opens.empty());
}

TEST_F(StartupTest, CommandLineRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-x"}, "Unknown switch: -x\n" + kUsage},
      {{"?"}, kUsage},
      {{"?foo"}, kUsage},
      {{"/?"}, kUsage},
      {{"-n", "-l", "-help"}, "Unknown switch: -help\n" + kUsage},
  };
  // Runs share program state and the host's record of opens. Each case resets both so that its own
  // opens, expected to be none, can be checked.
  for (const Case& c : cases) {
    ResetProgramState();
    host.opens.clear();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, TitleLines() + c.out) << c.args.back();
    EXPECT_TRUE(host.opens.empty());
  }
}

// Loading an empty builder replaces the package from SetUp. The refusal still comes before any
// node is opened.
TEST_F(StartupTest, PackageWithoutImagesIsRefused) {
  PackageBuilder().Load();
  Drive("/dev/sg0", 0);
  RunResult r = Run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, TitleLines() + "No BIN file specified !\n");
  EXPECT_TRUE(host.opens.empty());
}

TEST_F(StartupTest, BrokenPackageIsRefusedBeforeAnyNodeIsOpened) {
  struct Case {
    const char* name;
    std::function<void(PackageBuilder&)> setup;
    const char* err;
  } cases[] = {
      {"overlap",
       [](PackageBuilder& b) {
         // The first image claims 4096 bytes from offset 0, so the second, starting at 1024, lies
         // inside it.
         b.AddImage(PatternBytes(64), 0).size = 4096;
         b.AddImage(PatternBytes(64), 1024);
       },
       "Broken package: images 1 and 2 of the package overlap\n"},
      // Refused before anything reaches a drive, not after a motor stop.
      {"empty image", [](PackageBuilder& b) { b.AddImage({}, 0, "1.10"); },
       "Broken package: image 1 of the package is empty\n"},
  };
  // Restart gives each case a fresh host and package, since each case builds a package of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    PackageBuilder b;
    c.setup(b);
    b.Load();
    Drive("/dev/sg0", 0);
    RunResult r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, TitleLines());
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(host.opens.empty());
  }
}

// A legacy image whose sums or block count are wrong is found at start-up with the other package
// checks, before any node is opened: not only when its own drive is flashed, and whichever image
// the drives present would take.
TEST_F(StartupTest, BrokenLegacyImageIsRefusedBeforeAnyNodeIsOpened) {
  constexpr std::size_t kBlock = 16384;
  std::vector<uint8_t> wrongSum = LegacyImage(PatternBytes(2 * kBlock, 4));
  const std::size_t size = wrongSum.size();
  char sums[96];
  // The message is formatted before the byte is changed. "Trailer holds" therefore adds one to the
  // plain sum's low byte, at size-4, printed after its high byte at size-3. "Payload gives" shows
  // the untouched bytes, which still match the payload.
  std::snprintf(sums, sizeof sums,
                "the trailer holds %02X%02X %02X%02X, the payload gives %02X%02X %02X%02X",
                wrongSum[size - 3], static_cast<uint8_t>(wrongSum[size - 4] + 1),
                wrongSum[size - 1], wrongSum[size - 2], wrongSum[size - 3], wrongSum[size - 4],
                wrongSum[size - 1], wrongSum[size - 2]);
  ++wrongSum[size - 4];  // the plain sum's low byte
  struct Case {
    const char* name;
    std::vector<uint8_t> legacy;
    int position;  // image number of the legacy image; the other is a plain image for the drive
    std::string err;
  };
  // 2 × 16384 + 100 = 32868, so the payload ends 100 bytes into a third block.
  const Case cases[] = {
      {"plain sum wrong", wrongSum, 2,
       std::string("Broken package: image 2 of the package (legacy format) has sums that do not "
                   "match its payload (") +
           sums + ")\n"},
      {"tail behind the last block", LegacyImage(PatternBytes(2 * kBlock + 100, 4)), 1,
       "Broken package: image 1 of the package (legacy format) has a payload of 32868 bytes, not "
       "a whole number of 16384-byte blocks\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    PackageBuilder b;
    const std::vector<uint8_t> plain = PatternBytes(4096, 3);
    // The legacy image goes at position 1 or 2, and the plain image fills the other position. Its
    // row names a model no drive has, so the drive present would take the plain image. The broken
    // legacy image is refused all the same.
    for (int n = 1; n <= 2; ++n) {
      if (n == c.position) {
        ImageSpec& legacy = b.AddImage(c.legacy, 65536, "1.10");
        legacy.format = 'K';
        legacy.rows = {{"", "", "OTHER   ", ""}};  // for a drive that is not there
      } else {
        b.AddImage(plain, 0, "1.10");
      }
    }
    b.Option(kOptAutoMode, 1);
    b.Load();
    auto d = Drive("/dev/sg0", 0);

    RunResult r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, TitleLines());
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(host.opens.empty());
    // Empty flash and no legacy blocks show that nothing reached the drive.
    EXPECT_TRUE(d->vendor.flash.empty());
    EXPECT_TRUE(d->legacy.blocks.empty());
  }
}

TEST_F(StartupTest, NoDriveFoundAfterTheWholeScan) {
  // "-fimage.bin" and the switches are accepted. "foo", "/dv" and "/xyz" each get a line on
  // standard error. With no drive anywhere the run ends with status 2.
  RunResult r = Run({"foo", "-fimage.bin", "/dv", "/xyz", "-n", "-a", "-l", "-b"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, TitleLines() + "NO DEVICE FOUND !\n");
  // A way forward on standard error: the words left aside, what was probed, and how to name a
  // node the scan skips.
  EXPECT_EQ(r.err,
            "\"foo\" is ignored: a device name begins with /dev/ (e.g. /dev/sg0), a switch with -.\n"
            "\"/dv\" is ignored: a device name begins with /dev/ (e.g. /dev/sg0), a switch with -.\n"
            "\"/xyz\" is ignored: a device name begins with /dev/ (e.g. /dev/sg0), a switch with "
            "-.\n"
            "Nodes probed: /dev/hda../dev/hdd /dev/sga../dev/sgj /dev/scda../dev/scdj "
            "/dev/sg0../dev/sg9 /dev/scd0../dev/scd9.\n" +
                kNameANodeHint);
  // Every node of the whole scan is opened, in probe order.
  EXPECT_EQ(host.opens, AllProbedNodes());
}

TEST_F(StartupTest, TitleFromThePackage) {
  const std::string version = "Linux Version --- TERNAVOX Ver 1.78 Date 04/19/2013. \n\n";
  struct Case {
    std::string title;
    std::string shown;
  } cases[] = {
      {std::string(48, 'T') + "123456789012", std::string(48, 'T') + " \n"},  // 60 characters
      {"APP_TITLE_HERXYZ", "KOVA Flash Utility For ODD \n"},  // the placeholder's prefix
      {"APP_TITLE_HE", "APP_TITLE_HE \n"},
  };
  for (const Case& c : cases) {
    ResetProgramState();
    PackageBuilder b;
    b.AddImage(PatternBytes(16), 0);
    b.title = c.title;
    b.Load();
    RunResult r = Run();
    EXPECT_EQ(r.out, "\n" + c.shown + version + "NO DEVICE FOUND !\n") << c.title;
  }
}

TEST_F(StartupTest, SwitchesOverrideThePackage) {
  // -b turns on the full update that the package leaves off.
  Run({"-b"});
  // ResetProgramState puts bFlashAll back to the package's value, which is 0 here.
  EXPECT_EQ(bFlashAll, 1);
  ResetProgramState();
  Run();
  EXPECT_EQ(bFlashAll, 0);
}

TEST_F(StartupTest, NamedNodeIsProbedAlone) {
  Drive("/dev/sg3", 3);
  Drive("/dev/sg0", 0);
  // /dev/sg0 has a drive but is never opened: naming nodes replaces the scan. Every open is of
  // /dev/sg3, the only drive entered.
  RunResult r = Run({"/dev/sg1", "/dev/sg3"});
  EXPECT_EQ(r.status, 0);  // listed; no index typed
  ASSERT_FALSE(host.opens.empty());
  for (const std::string& opened : host.opens) EXPECT_EQ(opened, "/dev/sg3");
  EXPECT_EQ(maxdrv, 1);
  EXPECT_STREQ(devtbl[0].dev_name, "/dev/sg3");

  ResetProgramState();
  host.opens.clear();
  // A named node with no drive gives status 2 and the hint, after only that node is opened.
  r = Run({"/dev/sg7"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "No drive answered at /dev/sg7.\n" + kNameANodeHint);
  EXPECT_EQ(host.opens, std::vector<std::string>{"/dev/sg7"});
}

TEST_F(StartupTest, OverlongDevicePathIsRefused) {
  // "/dev/" is 5 characters, plus 59 makes 64, one over the limit, so nothing is opened. With 58
  // the name is 63 characters, fits, and is probed. It finds no drive, so the status is 2.
  const std::string path = "/dev/" + std::string(59, 'x');  // 64 characters
  RunResult r = Run({path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, TitleLines());
  EXPECT_EQ(r.err, "Device name too long (at most 63 characters): " + path + "\n");
  EXPECT_TRUE(host.opens.empty());

  ResetProgramState();
  const std::string fits = "/dev/" + std::string(58, 'x');  // 63 characters
  r = Run({fits});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(host.opens, std::vector<std::string>{fits});
}

TEST_F(StartupTest, FailureBudgetShrinksAsTheTableFills) {
  // Drives at hda..hdd and sga..sgd give eight entries.
  for (char c = 'a'; c <= 'd'; ++c) Drive(std::string("/dev/hd") + c, c - 'a');
  for (char c = 'a'; c <= 'd'; ++c) Drive(std::string("/dev/sg") + c, 10 + c - 'a');
  Run();
  EXPECT_EQ(maxdrv, 8);
  // With eight drives entered, each later probe gives up after its second absent node.
  std::vector<std::string> expected;
  for (char c = 'a'; c <= 'd'; ++c) expected.push_back(std::string("/dev/hd") + c);
  for (char c = 'a'; c <= 'j'; ++c) expected.push_back(std::string("/dev/sg") + c);
  // The sg letters group began with four entries and probed all ten nodes despite six absent. The
  // scd letters, sg digits and scd digits groups each began with eight entries and gave up after
  // their second absent node: 4 + 10 + 6 = 20 opens.
  for (const char* n :
       {"/dev/scda", "/dev/scdb", "/dev/sg0", "/dev/sg1", "/dev/scd0", "/dev/scd1"}) {
    expected.push_back(n);
  }
  EXPECT_EQ(std::vector<std::string>(host.opens.begin(), host.opens.begin() + 20), expected);
}

TEST_F(StartupTest, ScdNodesOfDrivesAlreadyFoundAreNotEnteredTwice) {
  auto shared = Drive("/dev/sg0", 2);
  // /dev/scd0 leads to the same drive with the same id as /dev/sg0, which is probed earlier. So
  // /dev/scd0 is not entered, while /dev/scd1, a drive of its own with id 5, is.
  host.AddNode("/dev/scd0", shared, 0, 0, 2, 0);
  Drive("/dev/scd1", 5);
  Run();
  ASSERT_EQ(maxdrv, 2);
  EXPECT_STREQ(devtbl[0].dev_name, "/dev/sg0");
  EXPECT_STREQ(devtbl[1].dev_name, "/dev/scd1");
}

TEST_F(StartupTest, FullTableEndsTheScan) {
  // Fourteen drives are offered, but the table holds ten: hda..hdd plus sga..sgf. The tenth entry,
  // at sgf, ends the scan. So sgg and every later group are never opened.
  for (char c = 'a'; c <= 'd'; ++c) Drive(std::string("/dev/hd") + c, c - 'a');
  for (char c = 'a'; c <= 'j'; ++c) Drive(std::string("/dev/sg") + c, 10 + c - 'a');
  Run();
  EXPECT_EQ(maxdrv, 10);
  EXPECT_STREQ(devtbl[9].dev_name, "/dev/sgf");
  std::vector<std::string> probed(host.opens.begin(), host.opens.begin() + 10);
  EXPECT_EQ(probed.back(), "/dev/sgf");
  EXPECT_EQ(std::count(host.opens.begin(), host.opens.end(), "/dev/sgg"), 0);
  EXPECT_EQ(std::count(host.opens.begin(), host.opens.end(), "/dev/scda"), 0);
}

}  // namespace
}  // namespace ternavox::testing
