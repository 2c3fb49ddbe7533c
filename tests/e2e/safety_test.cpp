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
#include "sim/transcript.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

// Drive-side values, as the drive's protocol has them.
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kExtendedInquiryControl = 0x40;  // INQUIRY byte 5 of the extended block
constexpr uint8_t kFlagNoProfile = 0x04;           // update flags: no profile before the image
constexpr uint8_t kFlagBankWise = 0x01;            // update flags: one 64 KiB bank at a time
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
    return FirstSent(id, sim::IsEject);
  }
  long FirstWrite(int id) const {
    return FirstSent(id, sim::IsWriteBuffer);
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
    pkg.Option(kOptAutoMode, 1);
    pkg.Option(kOptCheckDisc, 1);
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

// ---- Protection over the whole sequence ----------------------------------------------------

// A drive that demands protection, four 64 KiB banks one at a time; it protects bank
// (0x5A + 0x5B) mod 4 = 1 and checks the MAC of its commit.
class ProtectedRunTest : public SafetyTest {
 protected:
  std::shared_ptr<sim::Drive> ProtectedDrive() {
    auto d = Drive(0);
    d->vendor.flashId = {0x5A, 0x5B, 0x00, 0x00};
    d->vendor.updateFlags = kFlagNoProfile | kFlagBankWise;
    d->vendor.bankCount = 4;
    d->vendor.demandsProtection = true;
    d->vendor.cipherCapability = sim::kCipherProtected;
    for (int i = 0; i < 16; ++i) {
      d->vendor.transferKey[i] = static_cast<uint8_t>(0x30 + i);
      d->vendor.transferIv[i] = static_cast<uint8_t>(0xC0 + i);
    }
    return d;
  }

  void Package(int compare) {
    image = PatternBytes(4 * kBank, 11);
    PackageBuilder pkg;
    pkg.AddImage(image, 0, "7Q2S");
    pkg.Option(kOptAutoMode, 1);
    pkg.Option(kOptCompare, compare);
    pkg.Load();
  }

  // Extended INQUIRYs the drive answered in a run.
  int ExtendedReads() const {
    return static_cast<int>(
        std::count_if(host.log.begin(), host.log.end(), sim::Named("capability")));
  }

  std::vector<uint8_t> image;
};

// Each read of the capability block in turn comes short or has its cipher byte changed, with and
// without verification: whatever the run reports, it never claims success ("Done.", the banner,
// status 0) unless the drive's flash holds the image, and the protected bank is never committed
// without having been deciphered by the drive.
TEST_F(ProtectedRunTest, NoFaultOfACapabilityReadEndsInAFalseSuccess) {
  Package(0);
  ProtectedDrive();
  ASSERT_EQ(Run().status, 0);
  const int reads = ExtendedReads();
  ASSERT_GE(reads, 6);  // boot-code revision, plan, one before each of the four banks

  struct Fault {
    const char* name;
    std::function<void(sim::Drive&, int nth)> inject;
  };
  const Fault faults[] = {
      {"IV cut off", [](sim::Drive& d, int n) { d.ShortenNth(kOpInquiry, n, 230, false, 5, 0x40); }},
      {"key cut off", [](sim::Drive& d, int n) { d.ShortenNth(kOpInquiry, n, 125, false, 5, 0x40); }},
      {"zones cut off",
       [](sim::Drive& d, int n) { d.ShortenNth(kOpInquiry, n, 115, false, 5, 0x40); }},
      {"cipher byte cut off",
       [](sim::Drive& d, int n) { d.ShortenNth(kOpInquiry, n, 110, false, 5, 0x40); }},
      {"cipher byte cleared",
       [](sim::Drive& d, int n) { d.PatchNth(kOpInquiry, n, kCipherByte, 0x00, false, 5, 0x40); }},
      {"cipher byte without demand",
       [](sim::Drive& d, int n) { d.PatchNth(kOpInquiry, n, kCipherByte, 0x02, false, 5, 0x40); }},
  };
  for (int compare : {0, 1}) {
    for (const Fault& f : faults) {
      for (int n = 1; n <= reads; ++n) {
        SCOPED_TRACE(std::string(f.name) + ", read " + std::to_string(n) + ", compare " +
                     std::to_string(compare));
        Restart();
        Package(compare);
        auto d = ProtectedDrive();
        f.inject(*d, n);
        const RunResult r = Run();
        const bool claimsSuccess = r.status == 0 || r.out.find("Done.") != std::string::npos ||
                                   r.out.find(RebootBanner()) != std::string::npos;
        if (claimsSuccess) {
          EXPECT_TRUE(Holds(*d, image)) << r.out << r.err;
        }
        for (const sim::Commit& c : d->vendor.commits) {
          if (c.flashOffset == kBank) {
            EXPECT_TRUE(c.deciphered && c.withMac);
          }
        }
      }
    }
  }
}

// The exact run when the plan's read comes short after the read with the boot-code revision
// showed the demand: nothing is sent, and the reason is on standard error.
TEST_F(ProtectedRunTest, ShortPlanReadFailsBeforeAnythingIsSent) {
  Package(0);
  auto d = ProtectedDrive();
  d->ShortenNth(kOpInquiry, 2, 230, false, 5, kExtendedInquiryControl);
  const RunResult r = Run();
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(r.out.ends_with("Model Number : " + kVendor + kProduct +
                              " \nF/W Revision : 1.00 \nFlash F/W Revision : 7Q2S \n"
                              "\nFlash is in progress , please wait ... \n"
                              "FLASH FAILED !\n"))
      << r.out;
  EXPECT_EQ(r.err,
            "Update of /dev/sg0 (TERNA DVD-RW TV8A4S) failed at capability block read before the "
            "first bank: the capability block "
            "arrived short. The drive's firmware was not changed; you may run the update again.\n");
  EXPECT_EQ(FirstWrite(0), -1);
  EXPECT_TRUE(d->vendor.commits.empty());
}

}  // namespace
}  // namespace ternavox::testing
