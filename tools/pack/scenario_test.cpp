// Scenarios of the dry run and the dry run itself: the drives a scenario describes, the refusals
// that name its lines, and a run whose report tells what the drives received.
#include "tools/pack/scenario/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/harness.h"
#include "tests/support/package_builder.h"
#include "tools/pack/dry_run.h"
#include "tools/pack/error.h"
#include "tools/pack/manifest.h"
#include "tools/pack/packer.h"

namespace ternavox::testing {
namespace {

namespace fs = std::filesystem;

// Two drives. The first sets nearly every key, including a repeating fail fault on opcode 0x3B
// when byte 9 holds 0x80. The second opens with EBUSY and sets only keys the first leaves out.
const char kScenario[] = R"([[drive]]
node = "/dev/sg3"
host = 2
id = 1
lun = 1

[drive.identification]
vendor = "qz"
product = "SAMPLE DRIVE"
revision = "1.00"
revision_after_update = "1.01"

[drive.capability]
boot_revision = "0B02"
protection = true
transfer_key = "5A4D1C0B29E8776655443322110F0E0D"
transfer_iv = "000102030405060708090A0B0C0D0E0F"
zones = [ { type = 1, first = 0x100, last = 0x1FF } ]

[drive.flash]
chip = [0x51, 0x5F, 0x00, 0x01]

[drive.tray]
loading = "slot"
disc = true

[[drive.fault]]
kind = "fail"
opcode = 0x3B
sub_byte = 9
sub_value = 0x80
sense = [0x05, 0x24, 0x00]
repeat = true

[[drive]]
node = "/dev/sg4"
open_error = "EBUSY"

[drive.flash]
corrupt_at = 4000

[drive.tray]
spin_up_us = 200000

[drive.microcontroller]
present = true
)";

// Checks the padding of vendor and product to 8 and 16 characters, and that protection sets
// cipherCapability. It also checks that keys absent from a drive keep their defaults: no
// corruptFlashAt or microcontroller on the first drive, and no revisionAfterUpdate on the second.
TEST(ScenarioTest, DrivesAreSetUpAsDescribed) {
  sim::Host host;
  const auto drives = pack::LoadScenarioText(kScenario, "s.toml", host);
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].node, "/dev/sg3");
  const sim::Drive& d = *drives[0].drive;
  EXPECT_EQ(d.id.vendor, "qz      ");
  EXPECT_EQ(d.id.product, "SAMPLE DRIVE    ");
  EXPECT_EQ(d.id.revision, "1.00");
  EXPECT_EQ(d.id.revisionAfterUpdate, std::optional<std::string>("1.01"));
  EXPECT_EQ(d.vendor.bootRevision, "0B02");
  EXPECT_TRUE(d.vendor.demandsProtection);
  EXPECT_EQ(d.vendor.cipherCapability, 0x01);
  EXPECT_EQ(d.vendor.transferKey[0], 0x5A);
  EXPECT_EQ(d.vendor.transferIv[15], 0x0F);
  ASSERT_EQ(d.vendor.zones.size(), 1u);
  EXPECT_EQ(d.vendor.zones[0].last, 0x1FFu);
  EXPECT_EQ(d.vendor.flashId, (std::array<uint8_t, 4>{0x51, 0x5F, 0x00, 0x01}));
  EXPECT_EQ(d.mmc.loadingMechanism, sim::kLoaderCaddySlot);
  EXPECT_TRUE(d.mmc.discPresent);
  ASSERT_EQ(d.faults.size(), 1u);
  EXPECT_EQ(d.faults[0].subByte, 9);
  EXPECT_EQ(d.faults[0].sense, (sim::Sense{0x05, 0x24, 0x00}));
  EXPECT_TRUE(d.faults[0].repeat);
  EXPECT_EQ(host.node("/dev/sg3").host, 2);
  EXPECT_EQ(host.node("/dev/sg3").lun, 1);
  EXPECT_EQ(host.node("/dev/sg4").openErrno, EBUSY);
  EXPECT_FALSE(d.vendor.corruptFlashAt.has_value());
  EXPECT_FALSE(d.micro.present);
  const sim::Drive& busy = *drives[1].drive;
  EXPECT_EQ(busy.vendor.corruptFlashAt, std::optional<uint32_t>(4000));
  EXPECT_EQ(busy.mmc.spinUpUs, 200000u);
  EXPECT_TRUE(busy.micro.present);
  EXPECT_FALSE(busy.id.revisionAfterUpdate.has_value());
}

// expected is only a prefix of the message, so each case holds however the message continues.
struct ScenarioRefusal {
  const char* text;
  const char* expected;
};

// Each case is a smallest text that breaks a single rule. The line expected is that of the
// offending value, or that of the table when a key is missing or the rule spans several keys.
TEST(ScenarioTest, RefusalsNameTheLine) {
  const ScenarioRefusal cases[] = {
      {"", "s.toml: no [[drive]]"},
      {"[[drive]]\nhost = 1\n", "s.toml:1: a drive needs its node"},
      {"[[drive]]\nnode = \"sg0\"\n", "s.toml:2: node must begin with /dev/"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[drive.identification]\nvendr = \"x\"\n",
       "s.toml:4: unknown key \"vendr\" in [drive.identification]"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[drive.identification]\nrevision_after_update = \"1.1\"\n",
       "s.toml:4: revision_after_update must be 4 characters"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[drive.capability]\ntransfer_key = \"00\"\n",
       "s.toml:4: transfer_key must be 32 hex digits"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[drive.flash]\nchip = [1, 2, 3]\n",
       "s.toml:4: chip must be an array of 4 bytes"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[drive.tray]\nspin_up_us = 60000001\n",
       "s.toml:4: spin_up_us 60000001 is outside 0 .. 60000000"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[drive.microcontroller]\nboot = true\n",
       "s.toml:4: unknown key \"boot\" in [drive.microcontroller]"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[[drive.fault]]\nkind = \"explode\"\nopcode = 0\n",
       "s.toml:4: kind must be \"fail\", \"short\", \"lie\" or \"late\""},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[[drive]]\nnode = \"/dev/sg0\"\n",
       "s.toml:3: node /dev/sg0 is named twice"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[[drive.answer]]\ncdb = \"12 00 00 00 38\"\n",
       "s.toml:4: cdb must be 12 bytes"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[[drive.answer]]\ncdb = \"000000000000000000000000\"\n"
       "sense = \"2/3A/0\"\n",
       "s.toml:5: sense must be written KK/AA/QQ"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[[drive.answer]]\ncdb = \"000000000000000000000000\"\n"
       "sense = \"02/3A/00\"\nno_answer = true\n",
       "s.toml:3: an answer is one of data, sense or no_answer"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[[drive.answer]]\ncdb = \"000000000000000000000000\"\n"
       "[[drive.answer]]\ncdb = \"00 00 00 00 00 00 00 00 00 00 00 00\"\n",
       "s.toml:6: this cdb has an answer already"},
      {"[[drive]]\nnode = \"/dev/sg0\"\n[[drive.answer]]\ncdb = \"000000000000000000000000\"\n"
       "data = \"12 3\"\n",
       "s.toml:5: data must be whole bytes"},
  };
  for (const ScenarioRefusal& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case gets its own host.
    sim::Host host;
    try {
      pack::LoadScenarioText(c.text, "s.toml", host);
      ADD_FAILURE() << "accepted";
    } catch (const pack::PackError& e) {
      // rfind from position 0 acts as a starts-with test.
      EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
    }
  }
}

// The dry run of a package written into a copy of this very test program (which carries the
// program's sections). Against the scenario above the drive refuses every commit, so the flash
// fails and the report says that no bank was committed, the flash holds no image and the drive
// kept its revision.
class DryRunTest : public ProgramTest {
 protected:
  DryRunTest() {
    char name[] = "/tmp/ternavox-try-test-XXXXXX";
    // mkdtemp replaces the six X's with a unique suffix and creates the directory. If it fails,
    // dir stays empty.
    if (mkdtemp(name) != nullptr) dir = name;
  }
  ~DryRunTest() override { fs::remove_all(dir); }

  // Packs an image of size bytes for qz SAMPLE DRIVE from 1.00 on, revision 1.01, into
  // dir/program.
  void Pack(std::size_t size) {
    const std::vector<uint8_t> image = PatternBytes(size, 12);
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // The scenario is written beside the package so that Try can name it.
    std::ofstream(dir / "s.toml") << kScenario;
    const pack::Manifest m = pack::ParseManifestText(
        "sealed = true\n[options]\nauto_mode = true\n"
        "[[image]]\nfile = \"fw.bin\"\nrevision = \"1.01\"\nboot_revision = \"0B02\"\n"
        "[[image.rule]]\nvendor = \"qz\"\nproduct = \"SAMPLE DRIVE\"\nlowest = \"1.00\"\n",
        "m.toml", dir.string());
    // Writes the built package into a copy of the running test binary, at dir/program.
    pack::WriteBuiltProgram("/proc/self/exe", pack::BuildPackage(m), (dir / "program").string());
  }

  // scenario chooses whether s.toml is used, and commands asks for the full command log. Returns
  // the dry run's status, and out receives what it printed.
  int Try(std::string& out, bool scenario, bool commands) {
    std::optional<std::string> s;
    if (scenario) s = (dir / "s.toml").string();
    return CaptureOut(out,
                      [&] { return pack::DryRun((dir / "program").string(), s, {}, commands); });
  }
  fs::path dir;
};

// Lines of the full command log (with --commands) of the commands named name (all with "").
std::size_t LogLines(const std::string& out, const std::string& name) {
  // A command line holds " s  " before the command name. The name must then end the line or be
  // followed by a blank, so "commit" counts "commit 80 b0 ..." but would not count "commitment".
  // An empty name counts every command line.
  std::size_t n = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(" s  ");
    if (at == std::string::npos) continue;
    const std::string command = line.substr(at + 4);
    if (command.compare(0, name.size(), name) == 0 &&
        (name.empty() || command.size() == name.size() || command[name.size()] == ' ')) {
      ++n;
    }
  }
  return n;
}

TEST_F(DryRunTest, ReportTellsWhatTheDrivesReceived) {
  // 65536 * 2 + 4096 = 135168 bytes, the whole-image size that the second test finds in the
  // summary.
  Pack(65536 * 2 + 4096);
  std::string out;
  // Status 5: the repeating fault refuses the commit with 05/24/00, as the lines below check.
  EXPECT_EQ(Try(out, true, true), 5);
  EXPECT_NE(out.find("FLASH FAILED !\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/sg3: qz       SAMPLE DRIVE     1.00\n"), std::string::npos);
  EXPECT_NE(out.find(" s  commit 80 b0 mac -> 05/24/00 [out 16 fnv "), std::string::npos);
  EXPECT_NE(out.find("  banks committed: 0\n"), std::string::npos)
      << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  EXPECT_NE(out.find("  flash holds an image of the package: no\n"), std::string::npos);
  EXPECT_NE(out.find("\nternavox exited with status 5\n"), std::string::npos);
  // The node that cannot be opened received nothing.
  EXPECT_NE(out.find("/dev/sg4: TERNA    DVD-RW TV8A4S    1.00\n  commands received: 0\n"),
            std::string::npos);
}

// By default the report sums up: no command line, the counts by kind those of the full log, and
// the drive that took the image reports the image's revision.
TEST_F(DryRunTest, SummaryCountsWhatTheFullLogLists) {
  Pack(65536 * 2 + 4096);  // one whole transfer: 9 chunks of at most 16 KiB
  std::string brief, full;
  // Without a scenario, the drive at /dev/sg0 takes the image and both runs end with 0.
  EXPECT_EQ(Try(brief, false, false), 0);
  EXPECT_EQ(Try(full, false, true), 0);
  EXPECT_EQ(brief.find(" s  "), std::string::npos) << brief;
  EXPECT_NE(full.find(" s  write 0+16384 b0 [out 16384 fnv "), std::string::npos);
  EXPECT_NE(brief.find("\n/dev/sg0: qz       SAMPLE DRIVE     1.01 (1.00 before the run)\n"),
            std::string::npos)
      << brief;
  EXPECT_NE(brief.find("\nCurrent F/W Revision : 1.01 \n"), std::string::npos);
  // total counts every command line of the full log, and the summary must quote the same number.
  const std::size_t total = LogLines(full, "");
  ASSERT_GT(total, 0u);
  EXPECT_NE(brief.find("  commands received: " + std::to_string(total) + ", "), std::string::npos)
      << brief;
  // The nine writes and nine read-backs follow from 135168 bytes in chunks of at most 16384: eight
  // full chunks and one of 4096.
  const struct {
    const char* kind;
    std::size_t expected;  // 0: as many as the log lists
  } kinds[] = {
      {"write", 9}, {"read back", 9}, {"commit", 1}, {"capability", 0}, {"read flash", 0},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    const std::size_t n = LogLines(full, k.kind);
    if (k.expected != 0) {
      EXPECT_EQ(n, k.expected);
    }
    const std::string item = std::string(k.kind) + " " + std::to_string(n);
    // An item ends in a comma unless it is the last one on its line.
    EXPECT_TRUE(brief.find(" " + item + ",") != std::string::npos ||
                brief.find(" " + item + "\n") != std::string::npos)
        << item << " in\n"
        << brief;
  }
  EXPECT_NE(brief.find("  banks committed: 1\n    whole image: 135168 bytes at flash offset "
                       "0x000000\n"),
            std::string::npos);
  EXPECT_NE(brief.find("  flash holds image 1 of the package: yes\n"), std::string::npos);
  EXPECT_NE(brief.find("  virtual time: first command at "), std::string::npos);
}

}  // namespace
}  // namespace ternavox::testing
