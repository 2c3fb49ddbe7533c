// In-process runs of the program against the emulated host, with stdout and stderr captured.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/host.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {

// A process-wide record or buffer that the program's reset must bring back to its start value.
struct CheckedRecord {
  std::string name;
  std::function<bool()> atStart;
};

// A record whose start value is a fresh one (its member initialisers), compared member by member.
template <class T>
CheckedRecord RecordOf(std::string name, const T& record) {
  return {std::move(name), [&record] { return record == T{}; }};
}
// A buffer whose start value is all zeros.
template <std::size_t N>
CheckedRecord ZeroedBuffer(std::string name, const unsigned char (&buffer)[N]) {
  return {std::move(name), [&buffer] {
            for (unsigned char b : buffer) {
              if (b != 0) return false;
            }
            return true;
          }};
}

// Every record the check looks at: the program's records and separate buffers, then any that a
// test registered.
std::vector<CheckedRecord>& CheckedRecords();

// Registers a record with the check for the lifetime of the object.
class ScopedCheckedRecord {
 public:
  explicit ScopedCheckedRecord(CheckedRecord record);
  ~ScopedCheckedRecord();
  ScopedCheckedRecord(const ScopedCheckedRecord&) = delete;
  ScopedCheckedRecord& operator=(const ScopedCheckedRecord&) = delete;
};

// Names of the checked records that do not hold their start value.
std::vector<std::string> RecordsNotAtStart();
// Fails the test for every checked record that does not hold its start value: after the program's
// reset, a member that its folder's reset forgot. Every fixture runs it after the reset.
void ExpectStateAtStart();

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Binds a fresh emulated host and puts all program state back to program start around each test.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts over for the next case of a table: the fixture torn down, a new host, set up again.
  void Restart();
  // Runs the whole program with args (argv[0] is added).
  RunResult Run(std::vector<std::string> args = {});
  // A drive with the given identification, reachable at path.
  std::shared_ptr<sim::Drive> AddDrive(const std::string& path, const std::string& vendor,
                                       const std::string& product, const std::string& revision,
                                       int host = 0, int channel = 0, int id = 0, int lun = 0);
  // A drive at /dev/sg<id>, SCSI id id, that asks for no profile before the image (update flags
  // 0x04), so that its log holds the run and the image transfer alone.
  std::shared_ptr<sim::Drive> AddNoProfileDrive(int id, const std::string& vendor,
                                                const std::string& product,
                                                const std::string& revision);
  // A drive identified as "TERNA", "DVD-RW TV8A4S", "1.00" at path, opened as the program's
  // current drive (gsg_fd).
  std::shared_ptr<sim::Drive> AddOpenDrive(const std::string& path = "/dev/sg0");
  // Commands with operation code opcode (and byte 1, when given) that the drives received.
  int CountSent(uint8_t opcode, int byte1 = -1) const;
  // Runs call with stdout captured into out; returns what call returned.
  static int CaptureOut(std::string& out, const std::function<int()>& call);
  // Fails the test for every violation that a drive of the host recorded: the program went against
  // what a drive announced. Every test ends with it (TearDown, and each case of a table through
  // Restart) unless it sets violationsExpected.
  void ExpectNoViolations() const;

  sim::Host host;
  bool violationsExpected = false;

 private:
  SavedPackage savedPackage_;  // each test leaves the program's package as it found it
};

// The title lines every run starts with, for the unfilled title slot.
std::string TitleLines();
// The banner that asks the user to reboot after an update.
std::string RebootBanner();
// What the verification prints over the first blocks of an image of count 128-byte blocks: its
// opening line, then one progress line per block.
std::string VerifyProgress(unsigned long blocks, unsigned long count);
// The verification's closing line when the drive holds the image.
std::string VerifyOkLine();
// The verification's line for the first byte at offset that differs: read back, then the image's.
std::string CompareErrorLine(unsigned long offset, unsigned read, unsigned source);

}  // namespace ternavox::testing
