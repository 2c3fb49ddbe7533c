// What a drive owner is told on standard error besides the program's fixed texts: why a drive was
// not updated, which words of the command line were left aside, which drive a failure is about,
// and the program's own name in its hints. Standard output stays what it is without them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "sim/drive.h"
#include "sim/host.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

// Both names are padded to the fixed INQUIRY field widths, 8 bytes for the vendor and 16 for the
// product, so vendor plus product joined makes the 24-character model column of the drive table.
const std::string kVendor = "TERNA   ";
const std::string kProduct = "DVD-RW TV8A4S   ";
const std::string kHeader =
    "\nIndex Dev_Name   SCSI_ID Channel LUN Model Number             F/W \n"
    "---------------- ------- ------- --- ------------------------ ----\n";

// Builds one row of the program's drive table; id is used both in the node name and in the SCSI_ID
// column, and channel and LUN are always 0. Row(1, 0, "7Q2R") gives "   1. /dev/sg0  0       0
// 0   TERNA   DVD-RW TV8A4S    7Q2R\n"; the fixed spacing lines up only for one-digit index and
// id.
std::string Row(int index, int id, const std::string& revision,
                const std::string& product = kProduct) {
  return "   " + std::to_string(index) + ". /dev/sg" + std::to_string(id) + "  " +
         std::to_string(id) + "       0       0   " + kVendor + product + " " + revision + "\n";
}

class ReasonsTest : public ProgramTest {
 protected:
  // Every test starts from a package with one 4096-byte image for revision 7Q2S; tests that call
  // Restart build or reload the package again themselves.
  void SetUp() override {
    ProgramTest::SetUp();
    pkg = PackageBuilder{};
    pkg.AddImage(PatternBytes(4096), 8192, "7Q2S");
  }

  std::shared_ptr<sim::Drive> Drive(int id, const std::string& revision,
                                    const std::string& product = kProduct) {
    // The drive gets SCSI id `id`, so its node and table row are the ones Row(…, id, …) produces
    // for it.
    return AddNoProfileDrive(id, kVendor, product, revision);
  }

  // The whole program called as argv0 with args; stdout and stderr captured.
  static RunResult RunAs(const std::string& argv0, std::vector<std::string> args) {
    // argv0 goes in front so the program sees the remaining words as argv[1] onwards.
    args.insert(args.begin(), argv0);
    std::vector<char*> argv;
    // The pointers point into args, a by-value parameter that outlives the Main call, so they stay
    // valid while the program runs.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult r;
    // Flushing before the capture starts keeps text the test buffered earlier out of r.err.
    fflush(stderr);
    ::testing::internal::CaptureStderr();
    r.status = CaptureOut(r.out, [&] { return Main(static_cast<int>(args.size()), argv.data()); });
    // The program's buffered standard error must reach the capture before it is read back, or its
    // last lines would be missing.
    fflush(stderr);
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
  }

  PackageBuilder pkg;
};

// Words that are neither a device name nor a switch: each named on standard error with what was
// expected, the run going on as it did without the line (the whole-system scan).
TEST_F(ReasonsTest, IgnoredWordsAreNamed) {
  // word is the single command-line argument; err is the first line expected on standard error for
  // it.
  struct Case {
    const char* word;
    const char* err;
  };
  const Case cases[] = {
      {"sg0", "\"sg0\" is ignored: a device name begins with /dev/ (/dev/sg0).\n"},
      {"sr1", "\"sr1\" is ignored: a device name begins with /dev/ (/dev/sr1).\n"},
      {"dev/sg3", "\"dev/sg3\" is ignored: a device name begins with /dev/ (/dev/sg3).\n"},
      {"foo",
       "\"foo\" is ignored: a device name begins with /dev/ (e.g. /dev/sg0), a switch with -.\n"},
  };
  // Each word runs on a fresh host with the package reloaded, so opens and log hold only that run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Restart();
    pkg.Load();
    Drive(0, "7Q2R");
    // An empty line at the index prompt chooses no drive, so the run ends with status 0 and an
    // empty "Target : ".
    host.lines = {""};
    const RunResult r = Run({c.word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" +
                         "Select a index number to flash firmware: \nTarget : \n");
    // starts_with and not equality, because the empty index adds its own line after the
    // ignored-word line.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    // The whole scan ran: the word was not taken for a node.
    EXPECT_GT(host.opens.size(), 1u);
  }
}

// The hint after "NO DEVICE FOUND !" shows the command as the owner called it.
TEST_F(ReasonsTest, ScanHintNamesTheProgramAsCalled) {
  // No drive is added, so every run reaches "NO DEVICE FOUND !" and exit status 2.
  pkg.Load();
  for (const char* argv0 : {"./ternavox-mydrive", "/opt/fw/ternavox-mydrive", "ternavox-mydrive"}) {
    SCOPED_TRACE(argv0);
    ResetProgramState();
    const RunResult r = RunAs(argv0, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, TitleLines() + "NO DEVICE FOUND !\n");
    // All three spellings, with or without a directory, must show only the base name in the hint.
    EXPECT_NE(r.err.find(", e.g. ternavox-mydrive /dev/sg12;"), std::string::npos) << r.err;
  }
}

const std::string kPrompt = "Select a index number to flash firmware: ";
const std::string kAlready = "Your drive's Firmware is already the most updated !\n";
const std::string kQuestion = "Do you wish to continue ? (y/n)";
// The transcript of a flash that went through, up to the re-inquiry's result lines.
const std::string kFlashed =
    "\nFlash is in progress , please wait ... \nDone. \n\nRe-inquiry ... \n";

std::string DriveLines(const std::string& revision) {
  return "Model Number : " + kVendor + kProduct + " \nF/W Revision : " + revision + " \n";
}
std::string NewRevisionLine() {
  return "Flash F/W Revision : 7Q2S \n";
}

// One line on standard error for the drive not updated, for every reason, interactive and
// automatic; standard output is the transcript it always was.
TEST_F(ReasonsTest, EveryDriveNotUpdatedGetsOneLine) {
  // On standard error the padded vendor and product are trimmed and joined with one space, unlike
  // DriveLines on standard output.
  const std::string head = "/dev/sg0 (TERNA DVD-RW TV8A4S, ";
  struct Case {
    const char* name;
    bool automatic;
    std::string revision;
    // Runs before pkg.Load (see the loop), so changes to the package's image rules take effect,
    // and it can also change the drive or the host.
    std::function<void(PackageBuilder&, sim::Drive&, sim::Host&)> setup;
    // Only the first line matters to the expected output, which echoes it after "Target : ".
    std::vector<std::string> lines;  // typed at the index prompt (interactive)
    // Single keys answering the yes/no question; each is echoed after the question.
    std::vector<int> keys;
    std::string out;  // after the drive list (and the index echo)
    std::string err;
    int status = 0;
  };
  const auto none = [](PackageBuilder&, sim::Drive&, sim::Host&) {};
  const auto otherMaker = [](PackageBuilder& p, sim::Drive&, sim::Host&) {
    // The only rule belongs to another vendor, so no rule matches this maker and model.
    p.images[0].rows = {{"", "", "OTHER   ", ""}};
  };
  const auto windows = [](PackageBuilder& p, sim::Drive&, sim::Host&) {
    // The drive's revision 7P99 sorts below 7Q00; the expected line lists each window of this
    // maker once and leaves out the other maker's.
    p.images[0].rows = {{"7Q00", "7QZZ", kVendor, kProduct},
                        {"8A00", "8AZZ", kVendor, ""},
                        {"7Q00", "7QZZ", kVendor, kProduct},  // the same window, named once
                        {"1.00", "1.99", "OTHER   ", ""}};    // another maker's: not named
  };
  // Variant 'P' with a rule for this vendor brings the image to the loader tag check, which this
  // drive does not pass.
  const auto loaderImage = [](PackageBuilder& p, sim::Drive&, sim::Host&) {
    p.images[0].variant = 'P';
    p.images[0].rows = {{"", "", kVendor, ""}};
  };
  // Variant 'S' together with the 'A' in the drive's firmware extension makes the 61C8 model check
  // refuse the image.
  const auto wt61c8Image = [](PackageBuilder& p, sim::Drive& d, sim::Host&) {
    p.images[0].variant = 'S';
    p.images[0].rows = {{"", "", kVendor, ""}};
    d.vendor.fwExtension[4] = 'A';  // the other electronics
  };
  // Gives a setup that sets the package option at this position to 1.
  const auto option = [](int position) {
    return [position](PackageBuilder& p, sim::Drive&, sim::Host&) { p.Option(position, 1); };
  };
  // Marks SCSI address 0,0,0,0 as locked by pid 4321, so the drive's lock cannot be taken.
  const auto held = [](PackageBuilder&, sim::Drive&, sim::Host& h) {
    h.lockedElsewhere[{0, 0, 0, 0}] = 4321;
  };
  const auto silent = [](PackageBuilder&, sim::Drive& d, sim::Host&) {
    // INQUIRY (opcode 0x12) answers "becoming ready" on each of its first 200 attempts, so the
    // scan never gets an identification and the table has no row for the drive.
    for (int attempt = 1; attempt <= 200; ++attempt) d.FailNth(0x12, attempt, sim::kBecomingReady);
  };
  const std::string unable = "\n7Q2S is unable to update current version ";
  const Case cases[] = {
      {"no rule for the maker",
       false,
       "7Q2R",
       otherMaker,
       {"1"},
       {},
       DriveLines("7Q2R") + unable + "7Q2R !!\n",
       head + "7Q2R): not updated: the package holds no rule for this maker and model.\n"},
      {"no rule, automatic",
       true,
       "7Q2R",
       otherMaker,
       {},
       {},
       "",
       head + "7Q2R): not updated: the package holds no rule for this maker and model.\n"},
      {"outside the windows",
       false,
       "7P99",
       windows,
       {"1"},
       {},
       DriveLines("7P99") + unable + "7P99 !!\n",
       head + "7P99): not updated: its revision 7P99 lies outside every revision window of the "
              "package's rules for this model (7Q00..7QZZ, 8A00..8AZZ).\n"},
      {"outside the windows, automatic",
       true,
       "7P99",
       windows,
       {},
       {},
       "",
       head + "7P99): not updated: its revision 7P99 lies outside every revision window of the "
              "package's rules for this model (7Q00..7QZZ, 8A00..8AZZ).\n"},
      {"loader tag refused",
       true,
       "7Q2R",
       loaderImage,
       {},
       {},
       "",
       head + "7Q2R): not updated: the loader tag check refused the image: it is for drives "
              "whose identification block begins \"LD:MELK\", and this drive's does not.\n"},
      {"61C8 variant refused",
       false,
       "7Q2R",
       wt61c8Image,
       {"1"},
       {},
       DriveLines("7Q2R") + unable + "7Q2R !!\n",
       head + "7Q2R): not updated: the 61C8 model check refused the image: it is for the \"DVD A "
              " WT61C8PGB\" variant (S), which the drive's revision, firmware extension or "
              "memory does not show.\n"},
      {"newer, automatic",
       true,
       "7Q2T",
       none,
       {},
       {},
       DriveLines("7Q2T") + NewRevisionLine() + kAlready,
       head + "7Q2T): not updated: its revision is newer than the package's 7Q2S, and an "
              "automatic run updates only older drives (a package with auto_mode = false would "
              "offer it).\n"},
      {"equal, never_flash_equal",
       false,
       "7Q2S",
       option(kOptNFlashEq),
       {"1"},
       {},
       DriveLines("7Q2S") + NewRevisionLine() + kAlready,
       head + "7Q2S): not updated: it is already at the package's revision 7Q2S, which the "
              "package's never_flash_equal counts as current (a package without it would update "
              "it).\n"},
      {"equal, equal_is_current, automatic",
       true,
       "7Q2S",
       option(kOptN2NMessage),
       {},
       {},
       DriveLines("7Q2S") + NewRevisionLine() + kAlready,
       head + "7Q2S): not updated: it is already at the package's revision 7Q2S, which the "
              "package's equal_is_current counts as current (a package without it would update "
              "it).\n"},
      {"declined",
       false,
       "7Q2T",
       option(kOptN2OMessage),
       {"1"},
       {'x', 'n'},
       DriveLines("7Q2T") + NewRevisionLine() + kAlready + kQuestion + " x\n n\n",
       head + "7Q2T): not updated: the answer to the question was no (the package's revision is "
              "7Q2S).\n"},
      {"input ended at the question",
       false,
       "7Q2T",
       option(kOptN2OMessage),
       {"1"},
       {},
       DriveLines("7Q2T") + NewRevisionLine() + kAlready + kQuestion + "\n",
       head + "7Q2T): not updated: the input ended before the question was answered, which "
              "counts as no.\n"},
      {"index naming no drive",
       false,
       "7Q2R",
       none,
       {"3"},
       {},
       "",
       "\"3\" is not an index of the list (1); no drive was updated.\n"},
      {"no index typed",
       false,
       "7Q2R",
       none,
       {},
       {},
       "",
       "No index was typed; no drive was updated.\n"},
      {"held by another process",
       true,
       "7Q2R",
       held,
       {},
       {},
       "FLASH FAILED !\n",
       "/dev/sg0 is being updated by another process (pid 4321); it is left untouched.\n",
       5},
      {"did not identify itself, automatic",
       true,
       "7Q2R",
       silent,
       {},
       {},
       "",
       "/dev/sg0: not updated: the drive did not identify itself.\n"},
  };
  // The package is rebuilt for each case because the setups change images[0] in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    pkg = PackageBuilder{};
    pkg.AddImage(PatternBytes(4096), 8192, "7Q2S");
    if (c.automatic) pkg.Option(kOptAutoMode, 1);
    auto d = Drive(0, c.revision);
    c.setup(pkg, *d, host);
    pkg.Load();
    host.lines = {c.lines.begin(), c.lines.end()};
    host.keys = {c.keys.begin(), c.keys.end()};

    const RunResult r = Run();
    // The drive that never identified itself is missing from the table, so only its case expects
    // no row.
    const std::string listed =
        c.name == std::string("did not identify itself, automatic") ? "" : Row(1, 0, c.revision);
    std::string expected = TitleLines() + kHeader + listed + "\n";
    // Only interactive runs show the index prompt, followed by the echo of the first typed line.
    if (!c.automatic)
      expected += kPrompt + "\nTarget : " + (c.lines.empty() ? "" : c.lines[0]) + "\n";
    EXPECT_EQ(r.out, expected + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // No case may commit anything to the drive.
    EXPECT_TRUE(d->vendor.commits.empty());
  }
}

// In an automatic run over several drives, each drive left as it was gets its line, in table
// order, and the drive that was updated none.
TEST_F(ReasonsTest, UpdatedDriveGetsNoLine) {
  pkg.Option(kOptAutoMode, 1);
  // One rule with the window 7Q00..7QZZ for this vendor and an empty product, which the expected
  // output shows holds for all three product names.
  pkg.images[0].rows = {{"7Q00", "7QZZ", kVendor, ""}};
  pkg.Load();
  // 7Q2T is newer than 7Q2S and is skipped, 7Q2R is older and is flashed, and 8A00 lies outside
  // the window; standard error gets lines for the first and last only, in table order.
  Drive(0, "7Q2T");
  Drive(1, "7Q2R", "DVD-RW TV8A4S 2 ");
  Drive(2, "8A00", "DVD-RW TV8A4S 3 ");

  const RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2T") +
                       Row(2, 1, "7Q2R", "DVD-RW TV8A4S 2 ") +
                       Row(3, 2, "8A00", "DVD-RW TV8A4S 3 ") + "\n" + DriveLines("7Q2T") +
                       NewRevisionLine() + kAlready + "Model Number : " + kVendor +
                       "DVD-RW TV8A4S 2  \nF/W Revision : 7Q2R \n" + NewRevisionLine() + kFlashed +
                       "Current Model Number : " + kVendor +
                       "DVD-RW TV8A4S 2  \nCurrent F/W Revision : 7Q2R \n" + RebootBanner());
  EXPECT_EQ(r.err,
            "/dev/sg0 (TERNA DVD-RW TV8A4S, 7Q2T): not updated: its revision is newer than the "
            "package's 7Q2S, and an automatic run updates only older drives (a package with "
            "auto_mode = false would offer it).\n"
            "/dev/sg2 (TERNA DVD-RW TV8A4S 3, 8A00): not updated: its revision 8A00 lies outside "
            "every revision window of the package's rules for this model (7Q00..7QZZ).\n");
}

// A pseudo-terminal in raw mode that takes both standard output and standard error, so that the
// order of what the two wrote shows as a terminal shows it.
class BothStreamsOnATerminal {
 public:
  // On any early return slave_ stays -1, so ok() is false, and savedOut_ stays -1, so Restore
  // leaves the streams alone.
  BothStreamsOnATerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    // Raw mode keeps the terminal from turning "\n" into "\r\n", so the text arrives exactly as
    // written.
    tcsetattr(slave_, TCSANOW, &raw);
    // With a non-blocking master, Shown's read loop ends once the terminal is empty instead of
    // waiting.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Anything the process had buffered goes to the old destinations before the descriptors are
    // moved.
    fflush(stdout);
    fflush(stderr);
    savedOut_ = dup(STDOUT_FILENO);
    savedErr_ = dup(STDERR_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
  }
  ~BothStreamsOnATerminal() {
    Restore();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  BothStreamsOnATerminal(const BothStreamsOnATerminal&) = delete;
  BothStreamsOnATerminal& operator=(const BothStreamsOnATerminal&) = delete;

  bool ok() const { return slave_ >= 0; }
  // Puts the streams back and returns what the terminal received.
  std::string Shown() {
    // Restoring first flushes the program's last buffered output onto the terminal, so it is there
    // before the read.
    Restore();
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      // read returns -1 (no more data, non-blocking) or 0, either of which ends the text.
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  void Restore() {
    // Restore sets savedOut_ to -1 once done, so the second call, from the destructor after Shown,
    // does nothing.
    if (savedOut_ < 0) return;
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut_, STDOUT_FILENO);
    dup2(savedErr_, STDERR_FILENO);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = savedErr_ = -1;
  }
  int master_ = -1;
  int slave_ = -1;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

// The verification's progress row ends in a carriage return; on a terminal it is erased before
// "Verify OK" takes its place, so the row does not read "Verify OK in progress >>> 100%".
TEST_F(ReasonsTest, VerifyOkReplacesTheProgressRowOnATerminal) {
  // With the compare option the run verifies after flashing; auto mode needs no typed index.
  pkg.Option(kOptCompare, 1);
  pkg.Option(kOptAutoMode, 1);
  pkg.Load();
  Drive(0, "7Q2R");
  std::string shown;
  {
    BothStreamsOnATerminal terminal;
    ASSERT_TRUE(terminal.ok());
    char name[] = "ternavox";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(Main(1, argv), 0);
    shown = terminal.Shown();
  }
  // The row's own "\r" is followed by "\r" and the erase-to-end-of-line sequence before "Verify
  // OK".
  EXPECT_NE(shown.find("Verify is in progress >>> 100%\r\r\033[KVerify OK\t"), std::string::npos)
      << shown;
}

}  // namespace
}  // namespace ternavox::testing
