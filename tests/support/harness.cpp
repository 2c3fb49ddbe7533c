/*
 * Runs the program in-process for tests. Before each test, ProgramTest resets program state and
 * binds its emulated host. After each test, it checks drive violations, unbinds, resets again and
 * confirms every checked record is back at its start value. Run captures stdout and stderr around
 * Main, and other helpers add drives, count logged commands and give the exact text the program
 * prints.
 */
#include "tests/support/harness.h"

#include <fcntl.h>

#include <cstdio>

#include "crypto/state.h"
#include "drive/passthrough.h"
#include "drive/state.h"
#include "driver/entry.h"
#include "driver/state.h"
#include "eligibility/state.h"
#include "flash/state.h"
#include "package/state.h"
#include "platform/platform.h"
#include "sim/transcript.h"

namespace ternavox::testing {

// The package, digest and profile sections are the program's data, not run state: the program's
// reset leaves them alone, and each ProgramTest puts them back as it found them (SavedPackage).
// The signal state is internal to platform/ and is put back by its own reset.
std::vector<CheckedRecord>& CheckedRecords() {
  // A function-local static, built on first use, so tests can append to it through
  // ScopedCheckedRecord; the lambdas hold references to the globals, so each check reads their
  // current value.
  static std::vector<CheckedRecord> records = {
      // One record per folder that keeps state.
      RecordOf("drive", gDriveState),
      RecordOf("package", gPackageState),
      RecordOf("crypto", gCryptoState),
      RecordOf("eligibility", gEligibilityState),
      RecordOf("flash", gFlashState),
      RecordOf("driver", gDriverState),
      // The command block and the buffers, objects of their own.
      ZeroedBuffer("CDB", CDB),
      ZeroedBuffer("gRBuf", gRBuf),
      ZeroedBuffer("gWBuf", gWBuf),
      ZeroedBuffer("gSenseBuf", gSenseBuf),
  };
  return records;
}

ScopedCheckedRecord::ScopedCheckedRecord(CheckedRecord record) {
  CheckedRecords().push_back(std::move(record));
}

ScopedCheckedRecord::~ScopedCheckedRecord() {
  // Pops the last entry, so scoped records must be destroyed in reverse order of creation for each
  // to remove its own entry.
  CheckedRecords().pop_back();
}

std::vector<std::string> RecordsNotAtStart() {
  std::vector<std::string> names;
  for (const CheckedRecord& r : CheckedRecords()) {
    if (!r.atStart()) names.push_back(r.name);
  }
  return names;
}

void ExpectStateAtStart() {
  for (const std::string& name : RecordsNotAtStart()) {
    ADD_FAILURE() << "the program's reset left record " << name << " away from its start value";
  }
}

void ProgramTest::SetUp() {
  ResetProgramState();
  platform::Bind(&host);
}

void ProgramTest::TearDown() {
  if (!violationsExpected) ExpectNoViolations();
  platform::Bind(nullptr);
  ResetProgramState();
  ExpectStateAtStart();
}

void ProgramTest::Restart() {
  TearDown();
  // A fresh host drops the previous case's nodes, drives and log, so each table case starts with
  // an empty log; TearDown has already checked that case's violations.
  host = sim::Host{};
  SetUp();
}

RunResult ProgramTest::Run(std::vector<std::string> args) {
  // Main sees the program name as argv[0], and argv ends with a null pointer; the pointers point
  // into args, which must outlive the call.
  args.insert(args.begin(), "ternavox");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult r;
  // Flushing before the capture keeps text buffered by earlier code out of this run's output;
  // flushing after makes all of Main's output reach the capture before it is read.
  fflush(stdout);
  fflush(stderr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.status = Main(static_cast<int>(args.size()), argv.data());
  fflush(stdout);
  fflush(stderr);
  r.err = ::testing::internal::GetCapturedStderr();
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

std::shared_ptr<sim::Drive> ProgramTest::AddDrive(const std::string& path,
                                                  const std::string& vendor,
                                                  const std::string& product,
                                                  const std::string& revision, int hostNo,
                                                  int channel, int id, int lun) {
  auto drive = std::make_shared<sim::Drive>();
  drive->id.vendor = vendor;
  drive->id.product = product;
  drive->id.revision = revision;
  host.AddNode(path, drive, hostNo, channel, id, lun);
  return drive;
}

std::shared_ptr<sim::Drive> ProgramTest::AddNoProfileDrive(int id, const std::string& vendor,
                                                            const std::string& product,
                                                            const std::string& revision) {
  auto drive = AddDrive("/dev/sg" + std::to_string(id), vendor, product, revision, 0, 0, id, 0);
  drive->vendor.updateFlags = 0x04;  // no profile before the image
  return drive;
}

std::shared_ptr<sim::Drive> ProgramTest::AddOpenDrive(const std::string& path) {
  auto drive = AddDrive(path, "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
  // Opens the node through the emulated host and stores the descriptor as the program's current
  // drive, so code that expects an already open drive can be called directly.
  gsg_fd = host.Open(path.c_str(), O_RDWR);
  return drive;
}

void ProgramTest::ExpectNoViolations() const {
  for (const auto& [path, node] : host.nodes()) {
    if (!node.drive) continue;
    for (const sim::Violation& v : node.drive->violations) {
      ADD_FAILURE() << path << ": " << sim::ViolationName(v.kind) << ": " << v.detail
                    << " (refused: " << sim::CommandLine(v.cdb) << ")";
    }
  }
}

int ProgramTest::CountSent(uint8_t opcode, int byte1) const {
  int n = 0;
  for (const sim::LogEntry& e : host.log) {
    // A byte1 of -1 (the default) matches any second byte; for example CountSent(0xDF, 0x11)
    // counts only commands whose byte 1 is 0x11.
    if (e.cdb[0] == opcode && (byte1 < 0 || e.cdb[1] == byte1)) ++n;
  }
  return n;
}

int ProgramTest::CaptureOut(std::string& out, const std::function<int()>& call) {
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  const int result = call();
  fflush(stdout);
  out = ::testing::internal::GetCapturedStdout();
  return result;
}

std::string TitleLines() {
  return "\nKOVA Flash Utility For ODD \nLinux Version --- TERNAVOX Ver 1.78 Date 04/19/2013. \n\n";
}

std::string RebootBanner() {
  return "*******************************\n"
         "* Please reboot your computer *\n"
         "*******************************\n";
}

std::string VerifyProgress(unsigned long blocks, unsigned long count) {
  std::string text = "\nVerify is in progress >>> \r";
  char line[64];
  for (unsigned long i = 0; i < blocks; ++i) {
    // The percentage uses integer division over the whole image: for count 3, blocks 1 to 3 print
    // 33%, 66% and 100%.
    std::snprintf(line, sizeof line, "Verify is in progress >>> %02lu%%\r", 100 * (i + 1) / count);
    text += line;
  }
  return text;
}

std::string CompareErrorLine(unsigned long offset, unsigned read, unsigned source) {
  char text[96];
  std::snprintf(text, sizeof text, "\nData compare error ! Offset=0x%lX ,R[%X] Src[%X]\n", offset,
                read, source);
  return text;
}

std::string VerifyOkLine() {
  return "Verify OK" + std::string(17, '\t') + "\r\n";
}

}  // namespace ternavox::testing
