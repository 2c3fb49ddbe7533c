// What a drive owner is told on standard error besides the program's fixed texts: why a drive was
// not updated, which words of the command line were left aside, which drive a failure is about,
// and the program's own name in its hints. Standard output stays what it is without them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "sim/drive.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

const std::string kVendor = "TERNA   ";
const std::string kProduct = "DVD-RW TV8A4S   ";
const std::string kHeader =
    "\nIndex Dev_Name   SCSI_ID Channel LUN Model Number             F/W \n"
    "---------------- ------- ------- --- ------------------------ ----\n";

std::string Row(int index, int id, const std::string& revision,
                const std::string& product = kProduct) {
  return "   " + std::to_string(index) + ". /dev/sg" + std::to_string(id) + "  " +
         std::to_string(id) + "       0       0   " + kVendor + product + " " + revision + "\n";
}

class ReasonsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    pkg = PackageBuilder{};
    pkg.AddImage(PatternBytes(4096), 8192, "7Q2S");
  }

  std::shared_ptr<sim::Drive> Drive(int id, const std::string& revision,
                                    const std::string& product = kProduct) {
    auto d = AddDrive("/dev/sg" + std::to_string(id), kVendor, product, revision, 0, 0, id, 0);
    d->vendor.updateFlags = sim::kFlagNoProfile;
    return d;
  }

  // The whole program called as argv0 with args; stdout and stderr captured.
  static RunResult RunAs(const std::string& argv0, std::vector<std::string> args) {
    args.insert(args.begin(), argv0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult r;
    fflush(stderr);
    ::testing::internal::CaptureStderr();
    r.status = CaptureOut(r.out, [&] { return Main(static_cast<int>(args.size()), argv.data()); });
    fflush(stderr);
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
  }

  PackageBuilder pkg;
};

// Words that are neither a device name nor a switch: each named on standard error with what was
// expected, the run going on as it did without the line (the whole-system scan).
TEST_F(ReasonsTest, IgnoredWordsAreNamed) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Restart();
    pkg.Load();
    Drive(0, "7Q2R");
    host.lines = {""};
    const RunResult r = Run({c.word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, TitleLines() + kHeader + Row(1, 0, "7Q2R") + "\n" +
                         "Select a index number to flash firmware: \nTarget : \n");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    // The whole scan ran: the word was not taken for a node.
    EXPECT_GT(host.opens.size(), 1u);
  }
}

// The hint after "NO DEVICE FOUND !" shows the command as the owner called it.
TEST_F(ReasonsTest, ScanHintNamesTheProgramAsCalled) {
  pkg.Load();
  for (const char* argv0 : {"./ternavox-mydrive", "/opt/fw/ternavox-mydrive", "ternavox-mydrive"}) {
    SCOPED_TRACE(argv0);
    ResetProgramState();
    const RunResult r = RunAs(argv0, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, TitleLines() + "NO DEVICE FOUND !\n");
    EXPECT_NE(r.err.find(", e.g. ternavox-mydrive /dev/sg12;"), std::string::npos) << r.err;
  }
}

// A pseudo-terminal in raw mode that takes both standard output and standard error, so that the
// order of what the two wrote shows as a terminal shows it.
class BothStreamsOnATerminal {
 public:
  BothStreamsOnATerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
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
    Restore();
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  void Restore() {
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
  EXPECT_NE(shown.find("Verify is in progress >>> 100%\r\r\033[KVerify OK\t"), std::string::npos)
      << shown;
}

}  // namespace
}  // namespace ternavox::testing
