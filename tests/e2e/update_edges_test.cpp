// The edges of an update: the drive's lock is taken before anything after the listing is sent to
// it, the model guards' register probe is not cut short by a signal, a guard that cannot read what
// its verdict rests on refuses the image, and after the update only the drive that was flashed is
// verified and maintained. Judged by the emulated drive's log and state.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "sim/drive.h"
#include "sim/protocol.h"
#include "sim/transcript.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"
#include "tests/support/processes.h"

namespace ternavox::testing {
namespace {

const std::string kVendor = "TERNA   ";
const std::string kProduct = "DVD-RW TV8A4S   ";

// The controller registers of the models whose guard probes them: the control register (bit 0
// set by the probe) and the status register (bit 1 read back).
constexpr uint32_t kControl = 0x4816;
constexpr uint32_t kStatus = 0x4814;
constexpr uint8_t kControlValue = 0x40;

constexpr uint8_t kSubWriteXbyte = 0x04;

const auto IsPlainInquiry = sim::Named("inquiry");

// A drive with the flash chip that makes the guard probe its register; the status bit follows the
// control bit, so an image of any variant but "L" fits it.
void ProbedChip(sim::Drive& d) {
  d.vendor.flashId = {0xEF, 0x30, 0x00, 0x16};
  d.vendor.xbyte[kControl] = kControlValue;
  d.vendor.xbyte[kStatus] = 0x81;
  d.vendor.onXbyteWrite = [](sim::VendorState& v, uint32_t address, uint8_t value) {
    if (address != kControl) return;
    const bool set = (value & 0x01) != 0;
    v.xbyte[kStatus] = static_cast<uint8_t>((v.xbyte[kStatus] & ~0x02) | (set ? 0x02 : 0));
  };
}

class UpdateEdgesTest : public ProgramTest {
 protected:
  // A package whose one image has a rule for the drives of this test, so that the model guards
  // look at each drive; automatic or asking for the index.
  void Package(bool automatic, bool checkExtension = false) {
    image = PatternBytes(40000, 3);
    PackageBuilder pkg;
    pkg.AddImage(image, 8192, "7Q2S").rows = {{"7Q00", "7QZZ", kVendor, kProduct}};
    if (!checkExtension) pkg.Option(kOptUnChk61C8, 1);
    if (automatic) pkg.Option(kOptAutoMode, 1);
    pkg.Load();
  }

  std::shared_ptr<sim::Drive> Drive(int id, bool probed = true) {
    auto d = AddNoProfileDrive(id, kVendor, kProduct, "7Q2R");
    if (probed) ProbedChip(*d);
    return d;
  }

  std::vector<sim::LogEntry> LogOf(const std::string& node) const { return host.LogFor(node); }

  std::vector<uint8_t> image;
};

// ---- The lock before anything ----

// A drive that another process holds gets nothing but the listing's identification: not the
// guard's register probe, not its reads. Interactive and automatic alike.
TEST_F(UpdateEdgesTest, HeldDriveGetsNoCommandAfterTheListing) {
  for (bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic" : "interactive");
    // The listing alone: the index typed names no drive.
    Restart();
    Package(false);
    Drive(0);
    host.lines = {"9"};
    ASSERT_EQ(Run().status, 0);
    const std::size_t listing = LogOf("/dev/sg0").size();

    Restart();
    Package(automatic);
    auto held = Drive(0);
    host.lockedElsewhere[{0, 0, 0, 0}] = 4321;
    host.lines = {"1"};
    const RunResult r = Run();
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err,
              "/dev/sg0 is being updated by another process (pid 4321); it is left untouched.\n");
    const std::vector<sim::LogEntry> log = LogOf("/dev/sg0");
    EXPECT_EQ(log.size(), listing) << ::testing::PrintToString(Transcript(log));
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), IsPlainInquiry));
    EXPECT_EQ(held->vendor.xbyte[kControl], kControlValue);
    EXPECT_TRUE(held->vendor.commits.empty());
  }
}

// Without another process, everything after the listing, the guard's probe included, goes to the
// drive under its own lock, and the drive is updated.
TEST_F(UpdateEdgesTest, GuardProbeGoesUnderTheDrivesLock) {
  Package(true);
  auto first = Drive(0);
  auto second = Drive(1);
  const RunResult r = Run();
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [node, drive] : {std::pair{"/dev/sg0", first}, std::pair{"/dev/sg1", second}}) {
    SCOPED_TRACE(node);
    const std::vector<sim::LogEntry> log = LogOf(node);
    const std::vector<std::string> names = CommandNames(log);
    EXPECT_EQ(std::count(names.begin(), names.end(), "write xbyte"), 2);
    for (const sim::LogEntry& e : log) {
      if (IsPlainInquiry(e) && !e.driveLocked) continue;  // the listing
      EXPECT_TRUE(e.driveLocked) << CommandLine(e);
      EXPECT_EQ(e.locksHeld, 1u) << CommandLine(e);
    }
    EXPECT_EQ(drive->vendor.commits.size(), 1u);
  }
}

// ---- A signal during the register probe ----

// The signal arrives as the write that sets the control bit reaches the drive. It is held until
// the register is restored; then a terminating signal ends the program before any flash, and
// SIGTSTP stops it there (continued, the update goes on).
TEST_F(UpdateEdgesTest, SignalDuringTheRegisterProbeWaitsForTheRestore) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
    SCOPED_TRACE(sig);
    Restart();
    Package(false);
    auto drive = Drive(0);
    host.lines = {"1"};
    drive->SignalAtNth(sim::kOpVendor, 1, sig, 1, kSubWriteXbyte);

    // Restored: both probe writes arrived and the register holds its old value; nothing flashed.
    ForkedRun child(host, {}, [this, drive] {
      const std::vector<std::string> names = CommandNames(host.log);
      return std::count(names.begin(), names.end(), "write xbyte") == 2 &&
             drive->vendor.xbyte[kControl] == kControlValue && drive->vendor.commits.empty();
    });
    ChildEnd end = child.Wait();
    EXPECT_TRUE(child.Report().updated);
    EXPECT_EQ(child.Out().find("Flash is in progress"), std::string::npos) << child.Out();
    EXPECT_NE(child.Err().find(" received: "), std::string::npos) << child.Err();
    if (sig == SIGTSTP) {
      ASSERT_TRUE(end.stopped);
      child.Send(SIGCONT);
      end = child.Wait();
      EXPECT_TRUE(end.exited);
      EXPECT_EQ(end.status, 0);
      EXPECT_FALSE(child.Report().updated);  // continued, the drive took the image
    } else {
      EXPECT_EQ(end.signal, sig);
      EXPECT_FALSE(child.Report().finished);
    }
  }
}

// ---- Guards that cannot read what they need ----

// A read a guard needs fails or comes short: once is retried and the drive is updated; every time,
// the image is refused, the drive gets nothing and standard error says which read. Each refusal
// is of a kind that, read as an answer, would have let the image through.
TEST_F(UpdateEdgesTest, GuardsRefuseWhatTheyCannotRead) {
  struct Case {
    const char* name;
    bool checkExtension;  // the WT61C8 guard runs
    std::function<void(sim::Drive&, bool every)> fault;
    const char* reason;
  };
  const Case cases[] = {
      {"firmware extension fails", true,
       [](sim::Drive& d, bool every) { d.FailNth(sim::kOpFWExtension, 1, sim::kInvalidField, every); },
       "the drive's firmware extension could not be read"},
      {"firmware extension comes short", true,
       [](sim::Drive& d, bool every) { d.ShortenNth(sim::kOpFWExtension, 1, 4, every); },
       "the drive's firmware extension could not be read"},
      {"memory read fails", true,
       [](sim::Drive& d, bool every) {
         d.FailNth(sim::kOpVendor, 7, sim::kInvalidField, every, 1, 0x83);
       },
       "the drive's memory could not be searched for the model text"},
      {"flash identification comes short", false,
       [](sim::Drive& d, bool every) {
         d.vendor.blockFlashId = std::array<uint8_t, 4>{0xFF, 0xFF, 0x00, 0x00};
         d.ShortenNth(sim::kOpVendor, 1, 2, every, 1, 0x11);
       },
       "the drive's flash identification could not be read"},
      {"identification block read fails", false,
       [](sim::Drive& d, bool every) {
         d.FailNth(sim::kOpReadBuffer, 1, sim::kInvalidField, every, 2, sim::kBufferFlash);
       },
       "the drive's identification block could not be read"},
      {"identification block comes short", false,
       [](sim::Drive& d, bool every) {
         d.ShortenNth(sim::kOpReadBuffer, 1, 64, every, 2, sim::kBufferFlash);
       },
       "the drive's identification block could not be read"},
      {"capability answer cut inside the tag", false,
       [](sim::Drive& d, bool every) {
         // The guard's capability read is the second extended INQUIRY of the judging.
         d.ShortenNth(sim::kOpInquiry, every ? 1 : 2, 100, every, 5, sim::kCapabilityControl);
       },
       "the drive's capability block did not arrive whole"},
      {"capability block without its boot-code revision", false,
       [](sim::Drive& d, bool every) {
         d.ShortenNth(sim::kOpInquiry, every ? 1 : 2, 120, every, 5, sim::kCapabilityControl);
       },
       "the drive's capability block did not arrive whole"},
  };
  for (const Case& c : cases) {
    for (bool every : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (every ? ", every time" : ", once"));
      Restart();
      Package(false, c.checkExtension);
      auto drive = Drive(0, false);
      host.lines = {"1"};
      c.fault(*drive, every);

      const RunResult r = Run();
      EXPECT_EQ(r.status, 0) << r.err;
      if (!every) {
        EXPECT_EQ(drive->vendor.commits.size(), 1u) << r.err;
        continue;
      }
      EXPECT_TRUE(drive->vendor.commits.empty());
      const std::vector<std::string> names = CommandNames(LogOf("/dev/sg0"));
      EXPECT_EQ(std::count(names.begin(), names.end(), "write"), 0);
      EXPECT_NE(r.out.find(" is unable to update current version 7Q2R !!\n"), std::string::npos)
          << r.out;
      EXPECT_EQ(r.err, "/dev/sg0: the package's model check cannot tell this drive's variant (" +
                           std::string(c.reason) +
                           ", twice); no image of the package is used for it.\n");
    }
  }
}

// ---- The same drive after the update ----

// After the commit another device answers on the node (the bus was enumerated again): it gets
// neither the verification nor the maintenance writes, and the run fails naming what answers.
TEST_F(UpdateEdgesTest, AnotherDeviceOnTheNodeAfterTheUpdateGetsNothingMore) {
  for (bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic" : "interactive");
    Restart();
    image = PatternBytes(40000, 4);
    PackageBuilder pkg;
    pkg.AddImage(image, 8192, "7Q2S");
    pkg.Option(kOptCompare, 1);
    pkg.bitByte = kOptBitMTBF;
    if (automatic) pkg.Option(kOptAutoMode, 1);
    pkg.Load();
    auto drive = Drive(0, false);
    host.lines = {"1"};
    std::size_t commitAt = 0;
    drive->vendor.onCommit = [this, d = drive.get(), &commitAt] {
      commitAt = host.log.size();
      d->id.vendor = "OTHER   ";
      d->id.product = "DISK ENCLOSURE  ";
    };

    const RunResult r = Run();
    EXPECT_EQ(drive->vendor.commits.size(), 1u);
    ASSERT_GT(commitAt, 0u);
    // After the commit (logged once carried out): the re-identification and nothing else.
    const std::vector<std::string> after = CommandNames(host.log, commitAt + 1);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(),
                            [](const std::string& n) { return n == "inquiry"; }))
        << ::testing::PrintToString(after);
    EXPECT_TRUE(drive->vendor.maintenance.empty());
    EXPECT_EQ(r.err,
              "Update of /dev/sg0 (TERNA DVD-RW TV8A4S) failed at identification after the update: "
              "/dev/sg0 now answers as "
              "\"OTHER   DISK ENCLOSURE  \", not as the flashed \"TERNA   DVD-RW TV8A4S   \"; "
              "nothing more is sent to it. Do not power off or reboot; run the update again.\n");
    EXPECT_EQ(r.out.find("Current Model Number"), std::string::npos);
    if (automatic) {
      EXPECT_TRUE(r.out.ends_with("\nRe-inquiry ... \nDEVICE ERROR !\nDEVICE ERROR !\n")) << r.out;
      EXPECT_EQ(r.status, 4);
    } else {
      EXPECT_TRUE(r.out.ends_with("\nRe-inquiry ... \nDEVICE ERROR !\n")) << r.out;
      EXPECT_EQ(r.status, 4);
    }
  }
}

}  // namespace
}  // namespace ternavox::testing
