// The fixture's reset check: after the program's reset every record and buffer holds its start
// value, and a record left away from it, or a reset that forgets a member, fails the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/protection.h"
#include "drive/microcontroller.h"
#include "drive/passthrough.h"
#include "driver/entry.h"
#include "driver/run.h"
#include "eligibility/constraint.h"
#include "flash/microcontroller.h"
#include "package/params.h"
#include "tests/support/harness.h"

namespace ternavox::testing {
namespace {

using Names = std::vector<std::string>;

// A record kept the way a folder keeps one, and a reset that forgets its last member.
struct TestRecord {
  int kept = 1;
  char forgotten[4] = {'a', 0, 0, 0};
  bool operator==(const TestRecord&) const = default;
};
TestRecord gTestRecord;

void ResetTestRecordForgetting() {
  gTestRecord.kept = 1;
}

TEST(ResetCheck, FailsOnAMemberTheResetForgot) {
  ResetProgramState();
  ScopedCheckedRecord registered(RecordOf("test record", gTestRecord));
  gTestRecord.kept = 7;
  gTestRecord.forgotten[3] = 'x';
  ResetTestRecordForgetting();
  EXPECT_EQ(RecordsNotAtStart(), Names{"test record"});
  EXPECT_NONFATAL_FAILURE(ExpectStateAtStart(), "record test record away from its start value");

  gTestRecord = TestRecord{};  // the reset that forgets nothing
  EXPECT_EQ(RecordsNotAtStart(), Names{});
}

// Each of the program's records and buffers is checked, up to its last byte, and brought back by
// the program's reset.
TEST(ResetCheck, EveryRecordOfTheProgramIsCheckedAndReset) {
  struct Case {
    const char* record;
    std::function<void()> touch;
  };
  const Case cases[] = {
      {"drive", [] { gResid = 5; }},
      {"drive", [] { gRnsasAlloc = nullptr; }},
      {"CDB", [] { CDB[kCdbLength - 1] = 1; }},
      {"gRBuf", [] { gRBuf[kBufferSize - 1] = 1; }},
      {"gWBuf", [] { gWBuf[kBufferSize - 1] = 1; }},
      {"gSenseBuf", [] { gSenseBuf[kSenseLength - 1] = 1; }},
      {"package", [] { bEncrypt = 1; }},
      {"package", [] { pBin = gWBuf; }},
      {"crypto", [] { pMAC[15] = 1; }},
      {"eligibility", [] { gMatchReason.guard[255] = 'x'; }},
      {"flash", [] { sRnsasRefusal[kRnsasRefusalSize - 1] = 'x'; }},
      {"driver", [] { gfname[kIndexLineSize - 1] = '9'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ResetProgramState();
    c.touch();
    EXPECT_EQ(RecordsNotAtStart(), Names{c.record});
    ResetProgramState();
    EXPECT_EQ(RecordsNotAtStart(), Names{});
  }
}

}  // namespace
}  // namespace ternavox::testing
