/*
 * Checks WriteMTBF and the vendor commands against one simulated open drive that SetUp adds.
 * drive->vendor.maintenance holds the steps the drive carried out and host.log every command sent,
 * which VendorCommands narrows to the vendor ones. The tests cover where the marker lands for each
 * drive the simulated MMC answers describe, the exact command blocks, and that failed writes are
 * passed over while the closing command decides the result.
 */
#include "driveupdate/maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "drive/maintenance.h"
#include "drive/passthrough.h"
#include "sim/transcript.h"
#include "tests/support/harness.h"

namespace ternavox::testing {
namespace {

using Cdb = std::array<uint8_t, 12>;
using Steps = std::vector<std::string>;

constexpr uint8_t kOpVendor = 0xDF;

class MaintenanceTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    drive = AddOpenDrive();
  }

  // The vendor commands the drive received, as sent.
  std::vector<sim::LogEntry> VendorCommands() const {
    std::vector<sim::LogEntry> sent;
    std::copy_if(host.log.begin(), host.log.end(), std::back_inserter(sent), sim::IsVendorCommand);
    return sent;
  }

  std::shared_ptr<sim::Drive> drive;
};

// Builds the four EEPROM steps of the marker from address first on, in the transcript's form. Only
// the last character of the address is bumped, so first must end in a digit that is still a hex
// digit after adding 3, as 0000, 01D0 and 03D0 do.
Steps Marker(const char* first) {
  const std::string base(first);
  const char* letters[] = {"4D", "54", "42", "46"};
  Steps steps;
  for (int k = 0; k < 4; ++k) {
    std::string address = base;
    address.back() = static_cast<char>(address.back() + k);
    steps.push_back("eeprom " + address + "=" + letters[k]);
  }
  return steps;
}

Steps Concat(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Where the marker goes by the drive's class, and the further writes of a DVD-ROM drive.
TEST_F(MaintenanceTest, MarkerPlaceByDriveClass) {
  struct Case {
    const char* name;
    bool capabilitiesPage;
    uint8_t read;
    uint8_t write;
    bool configuration;
    Steps steps;
  };
  const Steps dvdExtra = {"eeprom 003C=00", "eeprom 003D=00", "eeprom 003E=00", "eeprom 003F=00",
                          "eeprom 0035=99"};
  // With read 0x08 and write 0 the drive gets 01D0 plus the five extra writes. Without
  // configuration support it also gets 01D0 but no extra writes, even with write capabilities. A
  // missing capabilities page, or write 0x03 with configuration support, gives 03D0.
  const Case cases[] = {
      {"CD-ROM", true, 0x00, 0x00, true, Concat(Marker("0000"), {"close"})},
      {"DVD-ROM", true, 0x08, 0x00, true, Concat(Concat(Marker("01D0"), dvdExtra), {"close"})},
      {"no configuration", true, 0x08, 0x03, false, Concat(Marker("01D0"), {"close"})},
      {"no capabilities page", false, 0x08, 0x03, true, Concat(Marker("03D0"), {"close"})},
      {"CD writer", true, 0x00, 0x03, true, Concat(Marker("03D0"), {"close"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    drive->mmc.capabilitiesPage = c.capabilitiesPage;
    drive->mmc.readCapabilities = c.read;
    drive->mmc.writeCapabilities = c.write;
    drive->mmc.configurationSupported = c.configuration;

    EXPECT_EQ(WriteMTBF(), 0);
    EXPECT_EQ(drive->vendor.maintenance, c.steps);
    // The drive is waited for before anything else, and the class query waits for it again.
    const std::vector<std::string> sent = CommandNames(host.log);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "test unit ready");
    EXPECT_EQ(sent[1], "test unit ready");
  }
}

TEST_F(MaintenanceTest, CommandBlocks) {
  EXPECT_EQ(WriteEEPROM(0x12, 0x34, 0x56, 0x78, 0x9A), 1);
  EXPECT_EQ(LS2NLS(), 1);
  drive->mmc.capabilitiesPage = false;
  WriteMTBF();

  const std::vector<sim::LogEntry> sent = VendorCommands();
  ASSERT_GE(sent.size(), 4u);
  const Cdb eeprom = {0xDF, 0x8A, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A};
  const Cdb ls2nls = {0xDF, 0x0A, 0, 0, 0xF0, 0, 0, 0, 0, 0, 0xEE, 0xFA};
  // With no capabilities page the marker starts at 03D0: the address high and low bytes go in 7
  // and 8, the letter in 9, and WriteEEPROMAt's two zeros in 10 and 11.
  const Cdb firstMarker = {0xDF, 0x8A, 0, 0, 0, 0, 0, 0x03, 0xD0, 'M', 0, 0};
  const Cdb close = {0xDF, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(sent[0].cdb, eeprom);
  EXPECT_EQ(sent[1].cdb, ls2nls);
  EXPECT_EQ(sent[2].cdb, firstMarker);
  EXPECT_EQ(sent.back().cdb, close);
  for (const sim::LogEntry& e : sent) {
    EXPECT_EQ(e.direction, sim::Direction::None);
    EXPECT_EQ(e.length, 0u);
  }
}

// A failed write does not stop the others; the result is the closing command's.
TEST_F(MaintenanceTest, FailuresAreIgnoredButTheClosingResultIsReturned) {
  drive->mmc.readCapabilities = 0x00;
  drive->mmc.writeCapabilities = 0x00;
  // Fails the second vendor command, the write to 0001. The drive keeps no step for it while the
  // log shows it with its sense, and the later writes and the close still go out.
  drive->FailNth(kOpVendor, 2, sim::kInvalidField, false, 1, 0x8A);
  EXPECT_EQ(WriteMTBF(), 0);
  EXPECT_EQ(drive->vendor.maintenance,
            (Steps{"eeprom 0000=4D", "eeprom 0002=42", "eeprom 0003=46", "close"}));
  EXPECT_EQ(Transcript(host.log, 0, sim::IsVendorCommand),
            (Steps{"eeprom 0000=4D", "eeprom 0001=54 -> 05/24/00", "eeprom 0002=42",
                   "eeprom 0003=46", "close"}));

  Restart();
  // Here the fault meets the closing command, whose second CDB byte is 0x00, so WriteMTBF returns
  // -1. LS2NLS and WriteEEPROM report 1 when sent and 0 when failed.
  drive->FailNth(kOpVendor, 1, sim::kInvalidField, false, 1, 0x00);
  EXPECT_EQ(WriteMTBF(), -1);
  drive->FailNth(kOpVendor, 1, sim::kInvalidField, false, 1, 0x0A);
  EXPECT_EQ(LS2NLS(), 0);
  EXPECT_EQ(WriteEEPROM(0, 0, 0, 0, 0), 1);
  drive->FailNth(kOpVendor, 1, sim::kInvalidField, true, 1, 0x8A);
  EXPECT_EQ(WriteEEPROM(0, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace ternavox::testing
