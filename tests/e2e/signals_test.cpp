// Signals against whole runs in forked children. The emulated drive raises a signal as a chosen
// command arrives; while the drive's firmware changes the signal is held, the update and its
// handshake, verification and maintenance writes are carried through, one line on standard error
// tells of it, and only then does the signal take its usual effect. Before the transfer a signal
// acts at once. A closed standard output does not end the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "package/params.h"
#include "sim/drive.h"
#include "sim/transcript.h"
#include "tests/support/firmware_images.h"
#include "tests/support/processes.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

constexpr std::size_t kBank = 65536;
constexpr int kBanks = 3;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kChunk = 0x00;      // byte 9 of an image chunk
constexpr uint8_t kNoProfileBankWise = 0x05;  // update flags: no profile, one bank at a time

// Every signal an update holds: those that end the program, then those that stop it.
std::vector<int> HeldSignals() {
  std::vector<int> held = {SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                           SIGVTALRM, SIGPROF, SIGPWR, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGIO};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) held.push_back(sig);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) held.push_back(sig);
  return held;
}

bool Stops(int sig) {
  return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

std::string NameOf(int sig) {
  struct Named {
    int sig;
    const char* name;
  };
  static const Named kNames[] = {
      {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},
      {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},
      {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
      {SIGPWR, "SIGPWR"},       {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},
      {SIGSTKFLT, "SIGSTKFLT"}, {SIGIO, "SIGIO"},         {SIGTSTP, "SIGTSTP"},
      {SIGTTIN, "SIGTTIN"},     {SIGTTOU, "SIGTTOU"},
  };
  for (const Named& n : kNames) {
    if (n.sig == sig) return n.name;
  }
  // Real-time signals as kill -l names them.
  const int up = sig - SIGRTMIN;
  const int down = SIGRTMAX - sig;
  if (up <= down) return up == 0 ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(up);
  return down == 0 ? "SIGRTMAX" : "SIGRTMAX-" + std::to_string(down);
}

std::string HeldLine(int sig) {
  return NameOf(sig) +
         " received: the update goes on; the program will stop as soon as the drive is safe.\n";
}

const auto IsChunk = sim::Named("write");

// Where in a run the drive raises the signal: the log index of that command in a run without it.
using Point = std::function<std::size_t(const std::vector<sim::LogEntry>&)>;

// The kth command (from 1) that matches.
Point Nth(std::function<bool(const sim::LogEntry&)> match, int k) {
  return [match, k](const std::vector<sim::LogEntry>& log) {
    int seen = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (match(log[i]) && ++seen == k) return i;
    }
    return log.size();
  };
}

// The first command that matches after the first commit.
Point AfterFirstCommit(std::function<bool(const sim::LogEntry&)> match) {
  return [match](const std::vector<sim::LogEntry>& log) {
    bool committed = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (committed && match(log[i])) return i;
      committed = committed || sim::IsCommit(log[i]);
    }
    return log.size();
  };
}

struct NamedPoint {
  const char* name;
  Point point;
};

class SignalTest : public ProgramTest {
 protected:
  // A drive that takes a three-bank image bank by bank, with the handshake, the verification and
  // the marker write after it; the user picks it at the prompt.
  void BankWiseDrive() {
    image = PatternBytes(kBanks * kBank, 5);
    PackageBuilder pkg;
    pkg.AddImage(image, 8192, "7Q2S");
    pkg.Option(kOptCompare, 1);
    pkg.bitByte = kOptBitMTBF;
    pkg.author = std::string(19, 'A') + "*";  // the handshake after the commits
    pkg.Load();
    drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "7Q2R");
    drive->vendor.updateFlags = kNoProfileBankWise;
    drive->vendor.bankCount = kBanks;
    host.lines = {"1"};
  }

  // Every bank committed, the flash equal to the image, the handshake answered and the marker
  // write closed. Worked out again only when the drive's record of them grew.
  std::function<bool()> BankWiseDone() {
    struct Seen {
      std::size_t commits = 0, replies = 0, maintenance = 0;
      bool done = false;
    };
    auto seen = std::make_shared<Seen>();
    return [this, seen] {
      const sim::VendorState& v = drive->vendor;
      if (v.commits.size() == seen->commits && drive->handshake.replies.size() == seen->replies &&
          v.maintenance.size() == seen->maintenance) {
        return seen->done;
      }
      seen->commits = v.commits.size();
      seen->replies = drive->handshake.replies.size();
      seen->maintenance = v.maintenance.size();
      seen->done = seen->commits == kBanks && FlashHolds(drive, image) && seen->replies == 1 &&
                   !v.maintenance.empty() && v.maintenance.back() == "close";
      return seen->done;
    };
  }

  static bool FlashHolds(const std::shared_ptr<sim::Drive>& d, const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t>& flash = d->vendor.flash;
    return flash.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), flash.begin());
  }

  // Runs the set-up program in-process without a signal, the reference for runs with one, and
  // sets it up afresh.
  RunResult Reference(const std::function<void()>& setUp) {
    Fresh(setUp);
    RunResult r = Run();
    reference = host.log;
    Fresh(setUp);
    return r;
  }

  void Fresh(const std::function<void()>& setUp) {
    Restart();
    setUp();
  }

  // Makes the drive raise sig at the command the point names in the reference run.
  void RaiseAt(sim::Drive& d, const Point& point, int sig) {
    const std::size_t at = point(reference);
    ASSERT_LT(at, reference.size());
    const uint8_t opcode = reference[at].cdb[0];
    const int nth = static_cast<int>(std::count_if(
        reference.begin(), reference.begin() + static_cast<long>(at) + 1,
        [opcode](const sim::LogEntry& e) { return e.cdb[0] == opcode && !e.ioctlFailed; }));
    d.SignalAtNth(opcode, nth, sig);
  }

  // A bank-wise update in a child whose drive raises each signal at its point (of the reference
  // run ref): the drive ends updated, the child prints what ref printed and one line for the
  // earliest signal, then ends by the earliest terminating signal or, with none, stops by the
  // earliest stopping one and finishes when continued.
  void ExpectHeld(const RunResult& ref, std::vector<std::pair<Point, int>> raises) {
    Fresh([this] { BankWiseDrive(); });
    std::sort(raises.begin(), raises.end(), [this](const auto& a, const auto& b) {
      return a.first(reference) < b.first(reference);
    });
    int ending = 0, stopping = 0;
    for (const auto& [point, sig] : raises) {
      RaiseAt(*drive, point, sig);
      int& first = Stops(sig) ? stopping : ending;
      if (first == 0) first = sig;
    }

    ForkedRun child(host, {}, BankWiseDone());
    ChildEnd end = child.Wait();
    if (ending == 0) {
      ASSERT_TRUE(end.stopped);
      EXPECT_EQ(end.stopSignal, stopping);
      EXPECT_TRUE(child.Report().updated);
      EXPECT_EQ(child.Out(), ref.out);  // stopped after the drive's sequence, banner included
      child.Send(SIGCONT);
      end = child.Wait();
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 0);
      EXPECT_TRUE(child.Report().finished);
    } else {
      EXPECT_EQ(end.signal, ending);
      EXPECT_FALSE(child.Report().finished);
    }
    EXPECT_TRUE(child.Report().updated);
    EXPECT_EQ(child.Out(), ref.out);
    EXPECT_EQ(child.Err(), ref.err + HeldLine(raises.front().second));
  }

  // An automatic run with bytes as the image, for two drives at /dev/sg0 (drive) and /dev/sg1
  // (second) that need it.
  void TwoDrivesAutomatic(const std::vector<uint8_t>& bytes) {
    PackageBuilder pkg;
    pkg.AddImage(bytes, 8192, "7Q2S");
    pkg.Option(kOptAutoMode, 1);
    pkg.Load();
    drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "7Q2R", 0, 0, 0, 0);
    second = AddDrive("/dev/sg1", "TERNA   ", "DVD-RW TV8A4S 2 ", "7Q2R", 0, 0, 1, 0);
    drive->vendor.updateFlags = 0x04;  // no profile
    second->vendor.updateFlags = 0x04;
  }

  std::vector<uint8_t> image;
  std::shared_ptr<sim::Drive> drive;
  std::shared_ptr<sim::Drive> second;
  std::vector<sim::LogEntry> reference;
};

// Each signal at each moment of a bank-wise update: the drive ends with every bank committed and
// verified, the handshake and the marker write done, the program prints what it prints without a
// signal, and then ends by the signal (a stopping one: stops, and finishes when continued). A
// signal of each kind at every moment; every held signal at one.
TEST_F(SignalTest, HeldDuringTheUpdateAndItsAftermath) {
  const NamedPoint points[] = {
      {"first chunk", Nth(IsChunk, 1)},
      {"mid-bank", Nth(IsChunk, 6)},
      {"at a commit", Nth(sim::IsCommit, 2)},
      {"between commits", AfterFirstCommit(sim::Named("test unit ready"))},
      {"handshake", Nth(sim::Named("challenge"), 1)},
      {"verification", Nth(sim::Named("read flash"), 100)},
      {"marker write", Nth(sim::Named("eeprom"), 1)},
  };
  const RunResult ref = Reference([this] { BankWiseDrive(); });
  ASSERT_EQ(ref.status, 0);
  const int eachKind[] = {SIGINT,  SIGTERM,      SIGHUP,  SIGQUIT,
                          SIGUSR1, SIGRTMIN + 3, SIGTSTP, SIGTTOU};
  for (const NamedPoint& p : points) {
    for (int sig : eachKind) {
      SCOPED_TRACE(std::string(p.name) + ", " + NameOf(sig));
      ExpectHeld(ref, {{p.point, sig}});
    }
  }
  for (int sig : HeldSignals()) {
    SCOPED_TRACE("mid-bank, " + NameOf(sig));
    ExpectHeld(ref, {{points[1].point, sig}});
  }
}

// Several signals during one update: one line, for the first; the program ends by the first
// terminating one, or stops by the first stopping one when none terminates.
TEST_F(SignalTest, OneLineForSeveralSignals) {
  struct Case {
    const char* name;
    std::vector<std::pair<Point, int>> raises;
  };
  const Point verification =
      Nth(sim::Named("read flash"), 10);
  const Case cases[] = {
      {"stop, then ends",
       {{Nth(IsChunk, 1), SIGTSTP},
        {Nth(IsChunk, 3), SIGRTMIN + 3},
        {Nth(sim::IsCommit, 1), SIGUSR1},
        {verification, SIGTERM}}},
      {"stops only",
       {{Nth(IsChunk, 2), SIGTTIN}, {Nth(sim::IsCommit, 2), SIGTSTP}, {verification, SIGTTOU}}},
      {"the same twice", {{Nth(IsChunk, 2), SIGINT}, {Nth(IsChunk, 7), SIGINT}}},
  };
  const RunResult ref = Reference([this] { BankWiseDrive(); });
  ASSERT_EQ(ref.status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectHeld(ref, c.raises);
  }
}

// Before the image transfer (the tray and motor preparation) nothing is held: the signal acts at
// once and the drive's firmware is untouched.
TEST_F(SignalTest, ActsAtOnceBeforeTheTransfer) {
  const Point motorStop = Nth(sim::Named("start stop"), 1);
  Reference([this] { BankWiseDrive(); });
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGRTMIN}) {
    SCOPED_TRACE(NameOf(sig));
    Fresh([this] { BankWiseDrive(); });
    RaiseAt(*drive, motorStop, sig);

    ForkedRun child(host, {}, [this] { return !drive->vendor.commits.empty(); });
    const ChildEnd end = child.Wait();
    EXPECT_EQ(end.signal, sig);
    EXPECT_FALSE(child.Report().updated);
    // The requests before the motor stop were all the child made.
    EXPECT_EQ(child.Report().requests, static_cast<int>(motorStop(reference)));
    EXPECT_EQ(child.Err(), "");
  }
}

// Started with SIGHUP ignored (nohup), the program leaves it ignored: no line, no effect.
TEST_F(SignalTest, IgnoredSignalStaysIgnored) {
  const RunResult ref = Reference([this] { BankWiseDrive(); });
  RaiseAt(*drive, Nth(IsChunk, 2), SIGHUP);

  ForkedRun child(host, {}, BankWiseDone(), [] { signal(SIGHUP, SIG_IGN); });
  const ChildEnd end = child.Wait();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(child.Report().updated);
  EXPECT_EQ(child.Out(), ref.out);
  EXPECT_EQ(child.Err(), ref.err);
}

// The other transfer paths hold the signal as well: a single transfer of the whole image, the
// legacy service protocol and the microcontroller.
TEST_F(SignalTest, HeldOnEveryTransferPath) {
  struct Path {
    const char* name;
    std::function<void()> setUp;
    std::function<bool()> done;
    Point point;
  };
  const std::vector<uint8_t> single = PatternBytes(40000, 6);
  const std::vector<uint8_t> payload = PatternBytes(3 * 16384, 4);
  const std::vector<uint8_t> micro = MicroMainForm();
  // The automatic run with one image and one drive at /dev/sg0 that needs it.
  const auto imageForDrive = [this](const std::vector<uint8_t>& bytes, long start, char format) {
    PackageBuilder pkg;
    pkg.AddImage(bytes, start, "7Q2S").format = format;
    pkg.Option(kOptAutoMode, 1);
    pkg.Load();
    drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "7Q2R");
  };
  const Path paths[] = {
      {"single transfer",
       [&] {
         imageForDrive(single, 8192, 'B');
         drive->vendor.updateFlags = 0x04;  // no profile
       },
       [&] { return drive->vendor.commits.size() == 1 && FlashHolds(drive, single); },
       Nth(IsChunk, 2)},
      {"legacy", [&] { imageForDrive(LegacyImage(payload), 8192, 'K'); },
       [&] { return drive->legacy.payloadComplete && drive->legacy.payload == payload; },
       Nth(sim::Named("legacy block"), 1)},  // first payload block
      {"microcontroller",
       [&] {
         imageForDrive(micro, 0, 'B');
         drive->micro.present = true;
       },
       [&] {
         return drive->micro.main.size() == kMicroMainCodeSize && !drive->micro.flashMode &&
                std::equal(drive->micro.main.begin(), drive->micro.main.end(), micro.begin());
       },
       Nth(sim::Named("main write"), 20)},  // a write of the main code
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    const RunResult ref = Reference(path.setUp);
    ASSERT_EQ(ref.status, 0);
    RaiseAt(*drive, path.point, SIGINT);

    ForkedRun child(host, {}, path.done);
    const ChildEnd end = child.Wait();
    EXPECT_EQ(end.signal, SIGINT);
    EXPECT_TRUE(child.Report().updated);
    EXPECT_EQ(child.Out(), ref.out);
    EXPECT_EQ(child.Err(), ref.err + HeldLine(SIGINT));
  }
}

// The automatic run starts no further drive after a terminating signal: the first drive is
// finished, the second not touched, the banner printed, then the program ends by the signal.
// After SIGTSTP it stops between the drives and, continued, updates the second one too.
TEST_F(SignalTest, AutomaticRunStartsNoFurtherDrive) {
  const std::vector<uint8_t> bytes = PatternBytes(40000, 7);
  const auto setUp = [&] { TwoDrivesAutomatic(bytes); };
  for (int sig : {SIGINT, SIGTSTP}) {
    SCOPED_TRACE(sig);
    const RunResult ref = Reference(setUp);
    ASSERT_EQ(ref.status, 0);
    const Point firstChunk = Nth(IsChunk, 1);
    RaiseAt(*drive, firstChunk, sig);
    // What the second drive had received by then: its listing.
    const std::size_t at = firstChunk(reference);
    const int listing = static_cast<int>(
        std::count_if(reference.begin(), reference.begin() + static_cast<long>(at),
                      [](const sim::LogEntry& e) { return e.node == "/dev/sg1"; }));

    ForkedRun child(host, {}, [&] {
      return drive->vendor.commits.size() == 1 && FlashHolds(drive, bytes) &&
             host.node("/dev/sg1").sgIoCount == listing;
    });
    ChildEnd end = child.Wait();
    EXPECT_TRUE(child.Report().updated);
    const std::string firstDrive = "Current F/W Revision : 7Q2R \n";
    const std::string out = child.Out();
    if (sig == SIGTSTP) {
      ASSERT_TRUE(end.stopped);
      EXPECT_TRUE(out.ends_with(firstDrive)) << out;
      child.Send(SIGCONT);
      end = child.Wait();
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 0);
      EXPECT_FALSE(child.Report().updated);  // the second drive took the image as well
      EXPECT_EQ(child.Out(), ref.out);
    } else {
      EXPECT_EQ(end.signal, sig);
      EXPECT_TRUE(out.ends_with(firstDrive + RebootBanner())) << out;
      EXPECT_EQ(out.find("Model Number : TERNA   DVD-RW TV8A4S 2 "), std::string::npos);
    }
    EXPECT_EQ(child.Err(), ref.err + HeldLine(sig));
  }
}

// A stop taken between the drives of an automatic run closes the matter: a signal during the next
// drive is announced with a line of its own.
TEST_F(SignalTest, AfterAStopTheNextSignalIsAnnouncedAgain) {
  const std::vector<uint8_t> bytes = PatternBytes(40000, 7);
  const RunResult ref = Reference([&] { TwoDrivesAutomatic(bytes); });
  ASSERT_EQ(ref.status, 0);
  drive->SignalAtNth(kWriteBuffer, 1, SIGTSTP, 9, kChunk);
  second->SignalAtNth(kWriteBuffer, 1, SIGUSR2, 9, kChunk);

  ForkedRun child(host, {}, [&] { return second->vendor.commits.size() == 1; });
  ChildEnd end = child.Wait();
  ASSERT_TRUE(end.stopped);
  EXPECT_EQ(child.Err(), ref.err + HeldLine(SIGTSTP));
  child.Send(SIGCONT);
  end = child.Wait();
  EXPECT_EQ(end.signal, SIGUSR2);
  EXPECT_TRUE(child.Report().updated);
  EXPECT_EQ(child.Err(), ref.err + HeldLine(SIGTSTP) + HeldLine(SIGUSR2));
}

// With standard output closed (ternavox | head -c1) the writes fail, the update does not.
TEST_F(SignalTest, ClosedStandardOutputDoesNotEndTheUpdate) {
  const RunResult ref = Reference([this] { BankWiseDrive(); });
  ForkedRun child(host, {}, BankWiseDone(), [] {
    int fds[2];
    if (pipe(fds) != 0) _exit(120);
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
  });
  const ChildEnd end = child.Wait();
  EXPECT_EQ(end.signal, 0);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, ref.status);
  EXPECT_TRUE(child.Report().updated);
  EXPECT_TRUE(child.Report().finished);
}

}  // namespace
}  // namespace ternavox::testing
