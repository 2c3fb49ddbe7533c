// The probe against emulated drives: it sends read-only commands only, refuses a node that is no
// optical drive and a drive another process holds, and the scenario it writes makes try judge a
// package as the program's own run judges the drive it was probed from.
#include "tools/pack/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "package/package.h"
#include "platform/platform.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"
#include "tools/pack/dry_run.h"
#include "tools/pack/manifest.h"
#include "tools/pack/packer.h"
#include "tools/pack/scenario/scenario.h"

namespace ternavox::testing {
namespace {

namespace fs = std::filesystem;

using Cdb = std::array<uint8_t, 12>;

constexpr const char* kNode = "/dev/sg1";

// The command blocks a probe may send, in the drive's terms (every other byte 0).
bool ReadOnly(const Cdb& c) {
  const auto is = [&c](std::initializer_list<uint8_t> bytes) {
    Cdb want{};
    std::copy(bytes.begin(), bytes.end(), want.begin());
    return c == want;
  };
  // Drive memory, selector 0xFF, 128 bytes from address bytes 7-8 (a multiple of 128 below 5120).
  const bool memoryRead = c[0] == 0xDF && c[1] == 0x83 && c[2] == 0 && c[3] == 0 && c[4] == 0xFF &&
                          c[5] == 0 && c[6] == 0 && (c[8] & 0x7F) == 0 &&
                          ((c[7] << 8) | c[8]) < 5120 && c[9] == 0 && c[10] == 0 && c[11] == 0;
  return is({0x12, 0, 0, 0, 56}) ||                      // INQUIRY, identification
         is({0x12, 0, 0, 0, 96}) ||                      // INQUIRY of the OEM tag
         is({0x12, 0, 0, 0, 100}) ||                     // INQUIRY of the legacy transfer
         is({0x12, 0, 0, 0, 240, 0x40}) ||               // the capability block
         is({0x00}) ||                                   // TEST UNIT READY
         is({0xF3, 0x0E, 0x02}) ||                       // firmware extension
         is({0xDF, 0x11, 0x00}) ||                       // flash identification
         is({0xDF, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x48, 0x10}) ||  // register window
         is({0x3C, 0x01, 0xF0, 0x00, 0x2F, 0xA0, 0x00, 0x00, 0x80}) ||  // identification block
         is({0x46, 0x02, 0x00, 0x03, 0, 0, 0, 0x04, 0x00}) ||  // removable-medium feature
         is({0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x00, 0xF8}) ||  // profile list
         is({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0x00, 0x08}) ||     // media event status
         is({0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 42}) ||       // capabilities page
         memoryRead;
}

std::string CdbText(const Cdb& c) {
  std::string s;
  char b[4];
  for (uint8_t x : c) {
    snprintf(b, sizeof b, "%02X ", x);
    s += b;
  }
  return s;
}

enum class Kind { kFits, kGuardRefuses, kNoRule };

// A drive of each kind for the package of ProbeTest::Pack: qz SAMPLE DRIVE from 1.00 on, image
// revision 1.01. The drive that fits demands protected transfers, so that try's flash after the
// canned answers rests on the capability the probe read.
std::shared_ptr<sim::Drive> MakeDrive(Kind kind) {
  auto d = std::make_shared<sim::Drive>();
  d->id.vendor = "qz      ";
  d->id.product = "SAMPLE DRIVE    ";
  d->id.revision = "1.00";
  d->vendor.bootRevision = "0B02";
  d->vendor.flashId = {0x51, 0x5F, 0x00, 0x01};
  d->vendor.demandsProtection = true;
  d->vendor.cipherCapability = 0x01;
  for (uint8_t i = 0; i < 16; ++i) {
    d->vendor.transferKey[i] = static_cast<uint8_t>(0x30 + i);
    d->vendor.transferIv[i] = static_cast<uint8_t>(0x90 - i);
  }
  d->vendor.fwExtension[4] = '-';
  d->mmc.discPresent = false;
  switch (kind) {
    case Kind::kFits:
      break;
    case Kind::kGuardRefuses: {
      // The model text in the drive's memory: Chk61C8P refuses an image of any other variant.
      std::vector<uint8_t> memory(5120, 0x5A);
      std::memcpy(memory.data() + 4000, "DVD A  WT61C8PGB", 16);
      d->vendor.memory[0xFF] = memory;
      break;
    }
    case Kind::kNoRule:
      d->id.product = "OTHER DRIVE     ";
      break;
  }
  return d;
}

class ProbeTest : public ProgramTest {
 protected:
  ProbeTest() {
    char name[] = "/tmp/ternavox-probe-test-XXXXXX";
    if (mkdtemp(name) != nullptr) dir = name;
  }
  ~ProbeTest() override { if (getenv("KEEPPROBE") == nullptr) fs::remove_all(dir); else fprintf(stderr, "%s\n", dir.c_str()); }

  void SetUp() override {
    ProgramTest::SetUp();
    const std::vector<uint8_t> image = PatternBytes(65536 * 2 + 4096, 12);
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // With the disc and tray checks and the OEM tag, the run reads the most before it changes
    // anything.
    program = Pack("program",
                   "auto_mode = true\ncheck_disc = true\ntray_out_before = true\noem_variant = true");
  }

  // Packs an image for qz SAMPLE DRIVE from 1.00 on, revision 1.01, with options, into dir/name.
  std::string Pack(const std::string& name, const std::string& options) {
    const pack::Manifest m = pack::ParseManifestText(
        "sealed = true\n[options]\n" + options +
            "\n[[image]]\nfile = \"fw.bin\"\nrevision = \"1.01\"\nboot_revision = \"0B02\"\n"
            "[[image.rule]]\nvendor = \"qz\"\nproduct = \"SAMPLE DRIVE\"\nlowest = \"1.00\"\n",
        "m.toml", dir.string());
    const std::string path = (dir / name).string();
    pack::WriteBuiltProgram("/proc/self/exe", pack::BuildPackage(m), path);
    return path;
  }

  std::string Scenario() const { return (dir / "drive.toml").string(); }

  // Probes a drive on a host of its own; the drive's log in probeLog.
  int ProbeDrive(std::shared_ptr<sim::Drive> drive, std::string* err = nullptr) {
    sim::Host probeHost;
    probeHost.AddNode(kNode, std::move(drive), 1, 0, 2, 0);
    probeHost.lockedElsewhere = lockedElsewhere;
    platform::Bind(&probeHost);
    std::string out;
    ::testing::internal::CaptureStderr();
    const int status = CaptureOut(out, [&] { return pack::Probe(kNode, Scenario()); });
    const std::string e = ::testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    platform::Bind(&host);
    probeLog = probeHost.LogFor(kNode);
    probeHeldLock = !probeLog.empty();
    for (const sim::LogEntry& entry : probeLog) probeHeldLock = probeHeldLock && entry.driveLocked;
    return status;
  }

  // The program's own run, with the package of program, against drive.
  RunResult RealRun(std::shared_ptr<sim::Drive> drive) {
    host.AddNode(kNode, std::move(drive), 1, 0, 2, 0);
    const pack::ProgramPackage pp = pack::ReadProgramPackage(program);
    std::memcpy(&gPackage, pp.stored.get(), sizeof gPackage);
    std::memcpy(&gProfiles, pp.profiles.get(), sizeof gProfiles);
    std::memcpy(&gDigest, pp.digest.get(), sizeof gDigest);
    return Run();
  }

  // try with the probed scenario: the program's output (before try's summary) and status.
  RunResult Try() {
    RunResult r;
    ::testing::internal::CaptureStderr();
    r.status = CaptureOut(r.out, [&] { return pack::DryRun(program, Scenario(), {}); });
    r.err = ::testing::internal::GetCapturedStderr();
    platform::Bind(&host);
    r.out = r.out.substr(0, r.out.find("\n--- ternavox-pack try"));
    return r;
  }

  fs::path dir;
  std::string program;
  std::map<sim::Address, int> lockedElsewhere;
  std::vector<sim::LogEntry> probeLog;
  bool probeHeldLock = false;
};

// The same listing and verdict, and for the drive that fits the same flash after the canned
// answers ended: the whole output, standard error and status are the run's.
TEST_F(ProbeTest, TryJudgesAsTheProgramJudgesTheProbedDrive) {
  const struct {
    Kind kind;
    const char* name;
    const char* verdict;  // what the program's run says of its verdict
  } cases[] = {
      {Kind::kFits, "fits", "Flash is in progress , please wait ... \n"},
      {Kind::kGuardRefuses, "a guard refuses", "not updated: the 61C8 model check refused the image"},
      {Kind::kNoRule, "no rule fits", "not updated: the package holds no rule for this maker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ASSERT_EQ(ProbeDrive(MakeDrive(c.kind)), 0);
    ASSERT_FALSE(probeLog.empty());
    EXPECT_TRUE(probeHeldLock) << "a command went to the drive without its lock";
    for (const sim::LogEntry& e : probeLog) {
      EXPECT_TRUE(ReadOnly(e.cdb)) << "the probe sent " << CdbText(e.cdb);
      EXPECT_NE(e.direction, sim::Direction::Out) << CdbText(e.cdb);
    }
    const RunResult real = RealRun(MakeDrive(c.kind));
    const RunResult tried = Try();
    EXPECT_NE((real.out + real.err).find(c.verdict), std::string::npos) << real.out << real.err;
    EXPECT_EQ(tried.out, real.out);
    EXPECT_EQ(tried.status, real.status) << tried.out << tried.err;
    EXPECT_EQ(tried.err, real.err);
  }
}

// An interactive run on a drive newer than the image asks whether to go on; try with the probed
// drive asks the same. The index line comes from standard input for try (the terminal's) and from
// the host for the program's run; no key comes in either, which the question takes as no.
TEST_F(ProbeTest, TryAsksWhereTheProgramAsks) {
  program = Pack("program-ask", "ask_when_current = true");
  auto newer = [] {
    auto d = MakeDrive(Kind::kFits);
    d->id.revision = "1.02";
    return d;
  };
  ASSERT_EQ(ProbeDrive(newer()), 0);
  host.lines = {"1"};
  const RunResult real = RealRun(newer());
  EXPECT_NE(real.out.find("Do you wish to continue ? (y/n)\n"), std::string::npos) << real.out;

  const fs::path line = dir / "index-line";
  std::ofstream(line) << "1\n";
  fflush(stdin);
  const int savedStdin = dup(0);
  ASSERT_NE(freopen(line.c_str(), "r", stdin), nullptr);
  const RunResult tried = Try();
  dup2(savedStdin, 0);
  close(savedStdin);
  clearerr(stdin);
  EXPECT_EQ(tried.out, real.out);
  EXPECT_EQ(tried.err, real.err);
  EXPECT_EQ(tried.status, real.status);
}

// Every command the program sends to a drive before the first that changes it is among the probe's
// questions, command block for command block: those are the answers try needs.
TEST_F(ProbeTest, ProbeAsksEveryReadBeforeTheFirstChange) {
  for (const Kind kind : {Kind::kFits, Kind::kGuardRefuses}) {
    Restart();
    ASSERT_EQ(ProbeDrive(MakeDrive(kind)), 0);
    std::vector<Cdb> asked;
    for (const sim::LogEntry& e : probeLog) asked.push_back(e.cdb);
    RealRun(MakeDrive(kind));
    std::size_t before = 0;
    for (const sim::LogEntry& e : host.LogFor(kNode)) {
      const bool changes = e.direction == sim::Direction::Out || e.cdb[0] == 0x1B ||
                           e.cdb[0] == 0x3B || (e.cdb[0] == 0xDF && e.cdb[1] == 0x04);
      if (changes) break;
      ++before;
      EXPECT_NE(std::find(asked.begin(), asked.end(), e.cdb), asked.end())
          << "the program asked " << CdbText(e.cdb) << "which the probe did not";
    }
    EXPECT_GT(before, kind == Kind::kGuardRefuses ? 40u : 4u);
  }
}

// A node whose device is no optical drive, or that does not answer INQUIRY, is refused with status
// 3 and gets nothing but INQUIRY.
TEST_F(ProbeTest, NodeThatIsNoOpticalDriveGetsOnlyTheInquiry) {
  auto disk = MakeDrive(Kind::kFits);
  disk->id.peripheralType = 0x00;  // a direct-access block device
  auto silent = MakeDrive(Kind::kFits);
  silent->FailNth(0x12, 1, sim::Sense{0x04, 0x44, 0x00}, true);
  const struct {
    std::shared_ptr<sim::Drive> drive;
    const char* err;
    std::size_t inquiries;
  } cases[] = {
      {disk, "/dev/sg1 is no optical drive (peripheral device type 00h, not 05h)", 1},
      {silent, "/dev/sg1 did not answer INQUIRY: it is no optical drive", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::string err;
    EXPECT_EQ(ProbeDrive(c.drive, &err), 3);
    EXPECT_EQ(err, std::string("ternavox-pack probe: ") + c.err + "\n");
    ASSERT_EQ(probeLog.size(), c.inquiries);
    for (const sim::LogEntry& e : probeLog) {
      EXPECT_EQ(CdbText(e.cdb), "12 00 00 00 38 00 00 00 00 00 00 00 ");
    }
    EXPECT_FALSE(fs::exists(Scenario()));
  }
}

TEST_F(ProbeTest, ProbeNeedsRoot) {
  sim::Host user;
  user.uid = 1000;
  user.AddNode(kNode, MakeDrive(Kind::kFits));
  platform::Bind(&user);
  ::testing::internal::CaptureStderr();
  const int status = pack::Probe(kNode, Scenario());
  const std::string err = ::testing::internal::GetCapturedStderr();
  platform::Bind(&host);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "ternavox-pack probe: /dev/sg1 is not probed: probe needs root privilege, as "
                 "ternavox does\n");
  EXPECT_TRUE(user.opens.empty());
  EXPECT_FALSE(fs::exists(Scenario()));
}

TEST_F(ProbeTest, DriveHeldByAnotherProcessIsNotProbed) {
  lockedElsewhere[{1, 0, 2, 0}] = 4321;
  std::string err;
  EXPECT_EQ(ProbeDrive(MakeDrive(Kind::kFits), &err), 1);
  EXPECT_EQ(err, "ternavox-pack probe: /dev/sg1 is being updated by another process (pid 4321); "
                 "it is not probed\n");
  EXPECT_TRUE(probeLog.empty());
  EXPECT_FALSE(fs::exists(Scenario()));
}

// The written scenario reads back: the node and address, the identification a reader sees, one
// canned answer per command block, each the drive's answer, and the file is its owner's alone.
TEST_F(ProbeTest, ScenarioReadsBack) {
  auto d = MakeDrive(Kind::kGuardRefuses);
  d->FailNth(0xF3, 1, sim::Sense{0x05, 0x24, 0x00}, true);
  ASSERT_EQ(ProbeDrive(d), 0);
  const auto drives = pack::ReadScenario(Scenario());
  ASSERT_EQ(drives.size(), 1u);
  const pack::ScenarioDrive& s = drives[0];
  EXPECT_EQ(s.node, kNode);
  EXPECT_EQ(s.host, 1);
  EXPECT_EQ(s.id, 2);
  EXPECT_EQ(s.drive->id.vendor, "qz      ");
  EXPECT_EQ(s.drive->id.product, "SAMPLE DRIVE    ");
  EXPECT_EQ(s.drive->id.revision, "1.00");
  EXPECT_TRUE(s.drive->vendor.demandsProtection);
  EXPECT_EQ(s.drive->vendor.transferKey, d->vendor.transferKey);
  EXPECT_EQ(s.drive->vendor.flashId, d->vendor.flashId);
  EXPECT_FALSE(s.drive->mmc.discPresent);
  std::vector<Cdb> distinct;
  for (const sim::LogEntry& e : probeLog) {
    if (std::find(distinct.begin(), distinct.end(), e.cdb) == distinct.end()) {
      distinct.push_back(e.cdb);
    }
  }
  ASSERT_EQ(s.drive->canned.size(), distinct.size());
  for (const sim::CannedAnswer& a : s.drive->canned) {
    SCOPED_TRACE(CdbText(a.cdb));
    if (a.cdb[0] == 0xF3) {
      EXPECT_EQ(a.sense, (sim::Sense{0x05, 0x24, 0x00}));
    } else if (a.cdb[0] == 0xDF && a.cdb[1] == 0x83 && a.cdb[7] == 0x0F && a.cdb[8] == 0x80) {
      // Memory from 0x0F80 holds the model text at 4000 - 3968 = 32.
      ASSERT_EQ(a.data.size(), 128u);
      EXPECT_EQ(std::string(a.data.begin() + 32, a.data.begin() + 48), "DVD A  WT61C8PGB");
    }
  }
  struct stat st{};
  ASSERT_EQ(stat(Scenario().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream f(Scenario());
  std::string first;
  std::getline(f, first);
  EXPECT_EQ(first.rfind("# A try scenario written by ternavox-pack probe: the drive at /dev/sg1 "
                        "(SCSI 1:0:2:0), probed ",
                        0),
            0u)
      << first;
}

}  // namespace
}  // namespace ternavox::testing
