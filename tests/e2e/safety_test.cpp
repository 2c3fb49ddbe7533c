// Whole runs where a drive would come to harm if the program trusted the wrong answer: a disc
// judged from a stale sense triple, a protected bank sent in the clear after a capability block
// came short or changed. Each must fail (or eject) before anything wrong is committed, and no run
// may report success unless the drive's flash holds the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package/params.h"
#include "sim/drive.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

// Drive-side values, as the drive's protocol has them.
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpStartStop = 0x1B;
constexpr uint8_t kOpWriteBuffer = 0x3B;
constexpr uint8_t kExtendedInquiryControl = 0x40;  // INQUIRY byte 5 of the extended block
constexpr uint8_t kFlagNoProfile = 0x04;           // update flags: no profile before the image
constexpr uint8_t kFlagBankWise = 0x01;            // update flags: one 64 KiB bank at a time
constexpr uint8_t kEjectBits = 0x02;               // START STOP UNIT byte 4: LoEj, start clear
constexpr uint32_t kCipherByte = 114;              // extended block: cipher capability
constexpr std::size_t kBank = 65536;

const std::string kVendor = "TERNA   ";
const std::string kProduct = "DVD-RW TV8A4S   ";

class SafetyTest : public ProgramTest {
 protected:
  std::shared_ptr<sim::Drive> Drive(int id) {
    auto d = AddDrive("/dev/sg" + std::to_string(id), kVendor, kProduct, "1.00", 0, 0, id, 0);
    d->vendor.updateFlags = kFlagNoProfile;
    return d;
  }

  // Index in the log of /dev/sg<id> of the first command matching pred; -1 when none.
  long FirstSent(int id, const std::function<bool(const sim::LogEntry&)>& pred) const {
    const std::vector<sim::LogEntry> log = host.LogFor("/dev/sg" + std::to_string(id));
    const auto it = std::find_if(log.begin(), log.end(), pred);
    return it == log.end() ? -1 : it - log.begin();
  }
  long FirstEject(int id) const {
    return FirstSent(id, [](const sim::LogEntry& e) {
      return e.cdb[0] == kOpStartStop && e.cdb[4] == kEjectBits;
    });
  }
  long FirstWrite(int id) const {
    return FirstSent(id, [](const sim::LogEntry& e) { return e.cdb[0] == kOpWriteBuffer; });
  }

  static bool Holds(const sim::Drive& d, const std::vector<uint8_t>& image) {
    const std::vector<uint8_t>& flash = d.vendor.flash;
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
  }
};

// ---- The disc check -------------------------------------------------------------------------

// A drive whose own readiness answers say a disc is in gets it ejected before the first write,
// whatever triple an earlier command (here: of another drive without a disc) left behind.
TEST_F(SafetyTest, DiscIsJudgedFromTheDrivesOwnAnswers) {
  struct Case {
    const char* name;
    std::function<void(sim::Drive& first, sim::Drive& second)> setup;
  };
  const Case cases[] = {
      {"second drive holds a ready disc after a first drive without one",
       [](sim::Drive&, sim::Drive& second) {
         second.mmc.discPresent = true;
         second.mmc.readyAtUs = 0;
       }},
      {"disc lying on an open tray that the tray-in closes, ready at once",
       [](sim::Drive&, sim::Drive& second) {
         second.mmc.trayOpen = true;
         second.mmc.discPresent = true;
         second.mmc.spinUpUs = 0;
         second.mmc.reportsMediumChange = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    PackageBuilder pkg;
    const std::vector<uint8_t> image = PatternBytes(4096);
    pkg.AddImage(image, 8192, "7Q2S");
    pkg.Option(kPosAutoMode, 1);
    pkg.Option(kPosCheckDisc, 1);
    pkg.Load();
    auto first = Drive(0);
    auto second = Drive(1);
    c.setup(*first, *second);

    const RunResult r = Run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FirstEject(0), -1);  // the first drive has no disc: its tray stays shut
    EXPECT_NE(FirstEject(1), -1);
    EXPECT_NE(FirstWrite(1), -1);
    EXPECT_LT(FirstEject(1), FirstWrite(1));
    EXPECT_TRUE(second->mmc.trayOpen);
    EXPECT_TRUE(Holds(*first, image));
    EXPECT_TRUE(Holds(*second, image));
  }
}

}  // namespace
}  // namespace ternavox::testing
