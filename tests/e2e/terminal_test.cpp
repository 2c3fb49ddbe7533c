// The terminal at the y/n question, on a pseudo-terminal: the key read changes its settings, and
// whatever ends or stops the program while it waits (a typed Ctrl-C, a signal from elsewhere)
// puts them back first. The program runs in a forked child against the emulated drive, with the
// real key read on the pseudo-terminal as its standard input and output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "package/params.h"
#include "platform/platform.h"
#include "sim/drive.h"
#include "tests/support/processes.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

const std::string kQuestion = "Do you wish to continue ? (y/n)";
// Only a stuck child makes a read wait this long; it ends the test instead of hanging it.
constexpr int kStuckMs = 30000;

// A pseudo-terminal pair; the test keeps both ends open, so their settings can be read after the
// child is gone.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return slave_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }
  tcflag_t LocalModes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t.c_lflag;
  }
  // Reads what the program wrote until text has appeared, and drops it with all before it;
  // false when it does not come.
  bool ReadUntil(const std::string& text) {
    std::size_t at;
    while ((at = seen_.find(text)) == std::string::npos) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, kStuckMs) != 1) return false;
      char buf[512];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    seen_.erase(0, at + text.size());
    return true;
  }
  void Type(const std::string& keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string seen_;
};

class TerminalTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(terminal.ok());
    // A drive newer than the image: the package asks before it flashes.
    PackageBuilder pkg;
    pkg.AddImage(PatternBytes(4096), 8192, "7Q2S");
    pkg.Option(kOptN2OMessage, 1);
    pkg.Load();
    drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "7Q2T");
    host.lines = {"1"};
    keptModes = terminal.LocalModes();
    ASSERT_NE(keptModes & ICANON, 0u);
    ASSERT_NE(keptModes & ECHO, 0u);
  }

  // In the child: the pseudo-terminal as standard input and output, the real key read; with
  // controlling, the terminal is the child's controlling terminal, so a typed Ctrl-C signals it.
  std::function<void()> OnTheTerminal(bool controlling) {
    return [this, controlling] {
      if (controlling) setsid();
      const int fd = open(terminal.slavePath().c_str(), O_RDWR | (controlling ? 0 : O_NOCTTY));
      if (fd < 0) _exit(121);
      if (controlling && ioctl(fd, TIOCSCTTY, 0) != 0) _exit(122);
      dup2(fd, STDIN_FILENO);
      dup2(fd, STDOUT_FILENO);
      close(fd);
      realParts.realKeys = true;
      platform::Bind(&realParts);
    };
  }

  std::function<bool()> Flashed() {
    return [this] { return !drive->vendor.commits.empty(); };
  }

  PseudoTerminal terminal;
  HostWithRealParts realParts{host};
  std::shared_ptr<sim::Drive> drive;
  tcflag_t keptModes = 0;
};

TEST_F(TerminalTest, CtrlCAtTheQuestionRestoresTheTerminal) {
  ForkedRun child(host, {}, Flashed(), OnTheTerminal(true));
  // The question shows once the terminal is in its key-read settings.
  ASSERT_TRUE(terminal.ReadUntil(kQuestion));
  terminal.Type("\x03");

  const ChildEnd end = child.Wait();
  EXPECT_EQ(end.signal, SIGINT);
  EXPECT_EQ(terminal.LocalModes(), keptModes);
  EXPECT_FALSE(child.Report().updated);
}

// Signals that end or stop the program, sent while the question waits: the settings come back
// before the signal takes effect. A stopping signal stops the program with the settings restored;
// continued, the question waits again and takes its answer.
TEST_F(TerminalTest, SignalAtTheQuestionRestoresTheTerminalFirst) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ, SIGRTMIN + 3,
                  SIGRTMAX, SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(sig);
    ForkedRun child(host, {}, Flashed(), OnTheTerminal(false));
    ASSERT_TRUE(terminal.ReadUntil(kQuestion));
    EXPECT_EQ(terminal.LocalModes() & (ICANON | ECHO), 0u);  // the key read's settings
    child.Send(sig);

    ChildEnd end = child.Wait();
    EXPECT_EQ(terminal.LocalModes(), keptModes);
    if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) {
      ASSERT_TRUE(end.stopped);
      EXPECT_EQ(end.stopSignal, sig);
      child.Send(SIGCONT);
      terminal.Type("n");
      end = child.Wait();
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 0);
      EXPECT_TRUE(terminal.ReadUntil(" n\r\n"));  // the answer's echo
      EXPECT_EQ(terminal.LocalModes(), keptModes);
    } else {
      EXPECT_EQ(end.signal, sig);
    }
    EXPECT_FALSE(child.Report().updated);
  }
}

int gSignalAfterKey = 0;

// A stopping signal right after the key, as the key read ends: the program stops with the
// terminal's settings back and, continued, ends with them so.
TEST_F(TerminalTest, StopRightAfterTheKeyLeavesTheTerminalRestored) {
  for (int sig : {SIGTSTP, SIGTTOU}) {
    SCOPED_TRACE(sig);
    gSignalAfterKey = sig;
    const std::function<void()> onTheTerminal = OnTheTerminal(false);
    ForkedRun child(host, {}, Flashed(), [&] {
      onTheTerminal();
      platform::SetKeyReadEndHook([] { raise(gSignalAfterKey); });
    });
    ASSERT_TRUE(terminal.ReadUntil(kQuestion));
    terminal.Type("n");

    ChildEnd end = child.Wait();
    ASSERT_TRUE(end.stopped);
    EXPECT_EQ(end.stopSignal, sig);
    EXPECT_EQ(terminal.LocalModes(), keptModes);
    child.Send(SIGCONT);
    end = child.Wait();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(terminal.LocalModes(), keptModes);
    EXPECT_FALSE(child.Report().updated);
  }
}

// With standard error on a terminal, the line of a held signal takes the place of the progress
// line instead of running on after it.
TEST_F(TerminalTest, HeldSignalLineReplacesTheProgressLine) {
  host.keys = {'y'};
  drive->SignalAtNth(0x3B, 1, SIGINT, 9, 0x00);  // the image's chunk
  ForkedRun child(host, {}, Flashed(), [this] {
    const int fd = open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY);
    dup2(fd, STDERR_FILENO);
    close(fd);
  });
  EXPECT_TRUE(terminal.ReadUntil("\r\033[KSIGINT received: the update goes on; the program will "
                                 "stop as soon as the drive is safe.\r\n"));
  const ChildEnd end = child.Wait();
  EXPECT_EQ(end.signal, SIGINT);
  EXPECT_TRUE(child.Report().updated);
}

}  // namespace
}  // namespace ternavox::testing
