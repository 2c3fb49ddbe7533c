// Recordings of whole runs (TERNAVOX_RECORD) and their replay: the recording holds one exchange
// per command the drive received, as the drive received and answered it, is private to its owner,
// and leaves the run's output and status alone; replayed against the same program it gives the
// same run, held signals and cut answers included; replayed against a program whose image differs
// by one byte it stops at the first command that differs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "driver/entry.h"
#include "driveupdate/profiles.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/platform.h"
#include "sim/protocol.h"
#include "sim/replay.h"
#include "sim/transcript.h"
#include "tests/support/firmware_images.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"
#include "tests/support/processes.h"
#include "tools/pack/replay.h"

namespace ternavox::testing {
namespace {

constexpr std::size_t kBank = 65536;
constexpr uint8_t kChunk = 0x00;  // byte 9 of an image chunk

bool Stops(int sig) {
  return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

class RecordTest : public ProgramTest {
 protected:
  void TearDown() override {
    unsetenv("TERNAVOX_RECORD");
    ProgramTest::TearDown();
  }

  void Record(const std::string& path) { setenv("TERNAVOX_RECORD", path.c_str(), 1); }
  void DontRecord() { unsetenv("TERNAVOX_RECORD"); }

  // A protected two-bank update, bank by bank: bank 0 goes enciphered with its MAC; the user
  // picks the drive at the prompt.
  void ProtectedUpdate(const std::vector<uint8_t>& bytes) {
    PackageBuilder pkg;
    pkg.AddImage(bytes, 8192, "7Q2S");
    pkg.Option(kOptCompare, 1);
    pkg.Load();
    drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "7Q2R");
    drive->vendor.updateFlags = sim::kFlagNoProfile | sim::kFlagBankWise;
    drive->vendor.demandsProtection = true;
    drive->vendor.cipherCapability = sim::kCipherProtected;
    drive->vendor.bankCount = 2;
    for (int i = 0; i < 16; ++i) {
      drive->vendor.transferKey[i] = static_cast<uint8_t>(0x41 + i);
      drive->vendor.transferIv[i] = static_cast<uint8_t>(0x90 - i);
    }
    host.lines = {"1"};
  }

  // Runs the program against the recording instead of the emulated host; difference gets the
  // replay's message when it stops.
  RunResult Replayed(sim::Replay& replay, const sim::Recording& recording,
                     std::string* difference = nullptr) {
    std::vector<std::string> args = recording.args;
    args.insert(args.begin(), "ternavox");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult r;
    platform::Bind(&replay);
    fflush(stdout);
    fflush(stderr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      r.status = Main(static_cast<int>(args.size()), argv.data());
    } catch (const sim::ReplayDiffers& e) {
      if (difference != nullptr) *difference = e.what();
    }
    fflush(stdout);
    fflush(stderr);
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    platform::Bind(&host);
    return r;
  }

  // ternavox-pack replay of the recording with the program's package as the test loaded it: its
  // status, and what the run printed.
  static int ToolReplay(const sim::Recording& recording, RunResult* printed,
                        const std::vector<std::string>& args = {}) {
    const pack::ProgramPackage pp = pack::PackageFromSections("program", gPackage, &gDigest,
                                                             &gProfiles);
    fflush(stdout);
    fflush(stderr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = pack::ReplayProgram(recording, pp, args);
    printed->err = ::testing::internal::GetCapturedStderr();
    printed->out = ::testing::internal::GetCapturedStdout();
    printed->status = status;
    return status;
  }

  TempDirectory dir;
  std::string file = dir.path() + "/run.jsonl";
  std::vector<uint8_t> image = PatternBytes(2 * kBank, 7);
  std::shared_ptr<sim::Drive> drive;
};

// Each run twice, without and with a recording: the same output and status; the recording, 0600,
// holds one exchange per command the drive received, equal in command block, direction, length,
// bytes moved and answer; replayed, the program prints the same and ends the same, every recorded
// call asked for.
TEST_F(RecordTest, RecordsEveryExchangeAndReplaysTheRun) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
  };
  const Case cases[] = {
      {"protected update", [this] { ProtectedUpdate(image); }},
      // The capability block comes back 150 of 240 bytes long, the rest as the residual.
      {"cut answer",
       [this] {
         ProtectedUpdate(image);
         drive->vendor.demandsProtection = false;
         drive->vendor.cipherCapability = 0;
         drive->ShortenNth(sim::kOpInquiry, 2, 150, false, 5, sim::kCapabilityControl);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    DontRecord();
    c.setUp();
    const RunResult plain = Run();
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;

    Restart();
    c.setUp();
    Record(file);
    const RunResult recorded = Run();
    DontRecord();
    EXPECT_EQ(recorded.status, plain.status);
    EXPECT_EQ(recorded.out, plain.out);
    EXPECT_EQ(recorded.err, plain.err);

    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const sim::Recording recording = sim::LoadRecording(file);
    const std::vector<sim::LogEntry> exchanges = sim::ExchangeLog(recording);
    ASSERT_EQ(exchanges.size(), host.log.size());
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
      const sim::LogEntry& got = exchanges[i];
      const sim::LogEntry& sent = host.log[i];
      SCOPED_TRACE("exchange " + std::to_string(i + 1) + ": " + sim::CommandLine(sent));
      EXPECT_EQ(got.node, sent.node);
      EXPECT_EQ(got.cdb, sent.cdb);
      EXPECT_EQ(got.direction, sent.direction);
      EXPECT_EQ(got.length, sent.length);
      EXPECT_EQ(got.transferred, sent.transferred);
      EXPECT_EQ(got.digest, sent.digest);
      EXPECT_EQ(sim::CommandLine(got), sim::CommandLine(sent));
    }
    EXPECT_EQ(recording.calls.back().type, "end");
    EXPECT_EQ(recording.calls.back().exitStatus, 0);

    // Against the recording alone: no drive at all.
    Restart();
    c.setUp();
    sim::Replay replay(recording);
    const RunResult again = Replayed(replay, recording);
    EXPECT_EQ(again.status, plain.status);
    EXPECT_EQ(again.out, plain.out);
    EXPECT_EQ(again.err, plain.err);
    EXPECT_TRUE(replay.AtEnd()) << replay.Pending();
    EXPECT_EQ(sim::Transcript(replay.log), sim::Transcript(exchanges));
    EXPECT_TRUE(host.log.empty());
  }
}

// A program whose image differs in one byte of bank 1 replays the same until the first chunk of
// bank 1, and stops there: the replay names the exchange, the command as recorded and sent, and
// the first byte that differs.
TEST_F(RecordTest, ReplayStopsAtTheFirstDifferingCommand) {
  ProtectedUpdate(image);
  Record(file);
  ASSERT_EQ(Run().status, 0);
  DontRecord();
  std::size_t firstChunkOfBank1 = 0;
  while (firstChunkOfBank1 < host.log.size()) {
    const sim::LogEntry& e = host.log[firstChunkOfBank1];
    if (e.cdb[0] == sim::kOpWriteBuffer && e.cdb[9] == kChunk && e.cdb[10] == 1) break;
    ++firstChunkOfBank1;
  }
  ASSERT_LT(firstChunkOfBank1, host.log.size());
  const std::string chunkLine = sim::CommandLine(host.log[firstChunkOfBank1].cdb);
  const sim::Recording recording = sim::LoadRecording(file);

  std::vector<uint8_t> changed = image;
  const std::size_t at = kBank + 4464;  // in bank 1's first chunk
  changed[at] ^= 0x01;
  Restart();
  ProtectedUpdate(changed);
  sim::Replay replay(recording);
  std::string message;
  Replayed(replay, recording, &message);
  char bytes[48];
  snprintf(bytes, sizeof bytes, ": recorded %02X, sent %02X", image[at], changed[at]);
  EXPECT_EQ(message, "exchange " + std::to_string(firstChunkOfBank1 + 1) + ": \"" + chunkLine +
                         "\": the data sent differs from byte 4464" + bytes);
  EXPECT_EQ(replay.log.size(), firstChunkOfBank1);
}

// A held signal (SIGINT at the second chunk) is recorded after the exchange during which it came;
// the replay raises it there: the same output, the same line on standard error, and the run ends
// by the signal once the drive is safe.
TEST_F(RecordTest, HeldSignalIsReplayed) {
  ProtectedUpdate(image);
  drive->SignalAtNth(sim::kOpWriteBuffer, 2, SIGINT);
  Record(file);
  ForkedRun recorded(host, {}, [] { return false; });
  const ChildEnd end = recorded.Wait();
  DontRecord();
  ASSERT_EQ(end.signal, SIGINT);
  ASSERT_NE(recorded.Err().find("SIGINT received"), std::string::npos) << recorded.Err();

  const sim::Recording recording = sim::LoadRecording(file);
  int writes = 0;
  std::size_t signalAt = 0;
  for (std::size_t i = 0; i < recording.calls.size(); ++i) {
    const sim::RecordedCall& c = recording.calls[i];
    if (c.type == "sg_io" && c.cdb[0] == sim::kOpWriteBuffer && ++writes == 2) signalAt = i + 1;
  }
  ASSERT_LT(signalAt, recording.calls.size());
  EXPECT_EQ(recording.calls[signalAt].type, "signal");
  EXPECT_EQ(recording.calls[signalAt].signal, SIGINT);
  EXPECT_EQ(recording.calls[signalAt].signalName, "SIGINT");
  EXPECT_NE(recording.calls.back().type, "end");  // the signal ended the run

  Restart();
  ProtectedUpdate(image);
  sim::Replay replay(recording);
  ForkedRun replayed(host, {}, [] { return false; }, [&replay] { platform::Bind(&replay); });
  const ChildEnd again = replayed.Wait();
  EXPECT_EQ(again.signal, SIGINT);
  EXPECT_EQ(replayed.Out(), recorded.Out());
  EXPECT_EQ(replayed.Err(), recorded.Err());
  EXPECT_TRUE(host.log.empty());
}

// ternavox-pack replay ends as the replayed run does: 128+N when a held signal ended it, and a held
// stop is continued; 124 with one line on standard error when the program sends something else
// or ends before the recording does.
TEST_F(RecordTest, ReplayToolEndsAsTheRunDoes) {
  struct Case {
    const char* name;
    int sig;  // held during the recorded run; 0: none
    std::vector<uint8_t> replayedImage;
    std::vector<std::string> replayedArgs;
    int status;
    std::string errStart;  // of the replay's standard error, after the recorded run's
  };
  std::vector<uint8_t> changed = image;
  changed[kBank + 100] ^= 0x80;
  const Case cases[] = {
      {"held SIGTERM", SIGTERM, image, {}, 128 + SIGTERM, ""},
      {"held stop", SIGTSTP, image, {}, 0, ""},
      {"another image", 0, changed, {}, 124, "ternavox-pack replay: exchange "},
      {"ends early", 0, image, {"-x"}, 124,
       "ternavox-pack replay: the program ended (status 1) where the recording holds open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ProtectedUpdate(image);
    if (c.sig != 0) drive->SignalAtNth(sim::kOpWriteBuffer, 3, c.sig);
    Record(file);
    ForkedRun recorded(host, {}, [] { return false; });
    ChildEnd end = recorded.Wait();
    if (end.stopped) {
      recorded.Send(SIGCONT);
      end = recorded.Wait();
    }
    DontRecord();
    ASSERT_EQ(end.signal, Stops(c.sig) ? 0 : c.sig);
    const sim::Recording recording = sim::LoadRecording(file);

    Restart();
    ProtectedUpdate(c.replayedImage);
    RunResult replayed;
    EXPECT_EQ(ToolReplay(recording, &replayed, c.replayedArgs), c.status) << replayed.err;
    if (c.errStart.empty()) {
      EXPECT_EQ(replayed.out, recorded.Out());
      EXPECT_EQ(replayed.err, recorded.Err());
    } else {
      EXPECT_EQ(replayed.err.rfind(c.errStart, 0), 0u) << replayed.err;
      EXPECT_EQ(std::count(replayed.err.begin(), replayed.err.end(), '\n'), 1) << replayed.err;
    }
    EXPECT_TRUE(host.log.empty());
  }
}

// A file the recording must not be written to: refused with one line on standard error naming
// it, status 1, nothing printed and no node opened; what was there is left as it was.
TEST_F(RecordTest, RefusesAFileItMustNotWrite) {
  const std::string target = dir.path() + "/target";
  {
    std::ofstream(target) << "keep";
  }
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = dir.path() + "/dangling";
  ASSERT_EQ(symlink((dir.path() + "/nowhere").c_str(), dangling.c_str()), 0);
  const std::string hard = dir.path() + "/hard";
  ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {link, "it is a symbolic link"},
      {dangling, "it is a symbolic link"},
      {dir.path(), "it exists and is not a regular file"},
      {fifo, "it exists and is not a regular file"},
      {hard, "it has other names (hard links)"},
      {dir.path() + "/missing/run.jsonl", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Restart();
    ProtectedUpdate(image);
    Record(c.path);
    const RunResult r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ternavox: cannot record to " + c.path + " (TERNAVOX_RECORD): " + c.why + "\n");
    EXPECT_TRUE(host.opens.empty());
    EXPECT_TRUE(host.log.empty());
  }
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_NE(access((dir.path() + "/nowhere").c_str(), F_OK), 0);
}

// A regular file of this user is emptied and made 0600 before the run writes to it.
TEST_F(RecordTest, EmptiesAnOwnFileAndMakesItPrivate) {
  {
    std::ofstream(file) << std::string(100000, 'x');
  }
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ProtectedUpdate(image);
  Record(file);
  ASSERT_EQ(Run().status, 0);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const sim::Recording recording = sim::LoadRecording(file);  // no line of the old content
  EXPECT_EQ(sim::ExchangeLog(recording).size(), host.log.size());
}

}  // namespace
}  // namespace ternavox::testing
