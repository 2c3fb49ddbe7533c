// What the person at the console sees on standard error during a whole run: the progress line
// appears only when standard error is a terminal (here a pseudo-terminal), never in a pipe, and
// standard output is the same either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/entry.h"
#include "package/params.h"
#include "sim/drive.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

constexpr uint8_t kFlagNoProfile = 0x04;  // update flags: no profile before the image

// Standard error of the process pointed at another descriptor for the life of the object.
class StderrTo {
 public:
  explicit StderrTo(int fd) : saved_(dup(STDERR_FILENO)) {
    fflush(stderr);
    dup2(fd, STDERR_FILENO);
  }
  ~StderrTo() {
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StderrTo(const StderrTo&) = delete;
  StderrTo& operator=(const StderrTo&) = delete;

 private:
  int saved_;
};

// Everything waiting on a descriptor opened non-blocking.
std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

class ConsoleTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    PackageBuilder pkg;
    pkg.AddImage(PatternBytes(65536), 0, "7Q2S");
    pkg.Option(kOptAutoMode, 1);
    pkg.Load();
    auto d = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
    d->vendor.updateFlags = kFlagNoProfile;
    drive = d;
  }

  // Runs the program with standard error on fd; standard output captured. The drive is busy for
  // 3 s of drive time at the start, so a readiness wait lasts that long.
  int RunWithStderr(int fd, std::string& out) {
    drive->StayBusy(3000000);
    StderrTo redirect(fd);
    return CaptureOut(out, [] {
      char name[] = "ternavox";
      char* argv[] = {name, nullptr};
      return Main(1, argv);
    });
  }

  std::shared_ptr<sim::Drive> drive;
};

TEST_F(ConsoleTest, ProgressOnlyOnATerminalAndStandardOutputUnchanged) {
  // A pseudo-terminal in raw mode, so that what the program writes arrives unchanged.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  std::string terminalOut;
  EXPECT_EQ(RunWithStderr(slave, terminalOut), 0);
  const std::string shown = Drain(master);
  close(slave);
  close(master);

  EXPECT_NE(shown.find("\rWaiting for the drive to become ready ... 0:02\033[K"),
            std::string::npos)
      << shown;
  for (const char* line : {"\rWriting bank 1 of 1, chunk 1 of 4: 0 of 64 KiB (0%), 0:00 elapsed, "
                           "about ? left\033[K",
                           "\rWriting bank 1 of 1, chunk 4 of 4: 48 of 64 KiB (75%)"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\nin\n" << shown;
  }
  // Every progress line is taken away again before the run goes on on standard output.
  EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;

  Restart();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  std::string pipeOut;
  EXPECT_EQ(RunWithStderr(pipeFds[1], pipeOut), 0);
  close(pipeFds[1]);
  EXPECT_EQ(Drain(pipeFds[0]), "");
  close(pipeFds[0]);

  EXPECT_EQ(pipeOut, terminalOut);
  EXPECT_NE(terminalOut.find("Done. \n"), std::string::npos) << terminalOut;
}

}  // namespace
}  // namespace ternavox::testing
