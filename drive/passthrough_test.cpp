#include "drive/passthrough.h"

#include <gtest/gtest.h>

#include <scsi/sg.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/support/harness.h"

namespace ternavox::testing {
namespace {

class PassthroughTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
    gsg_fd = host.Open("/dev/sg0", 0);
  }
  // Sends TEST UNIT READY (no data) or INQUIRY-sized transfers with the given buffer/direction.
  int Send(unsigned char opcode, int direction, unsigned char* buffer, unsigned length) {
    std::memset(CDB, 0, sizeof CDB);
    CDB[0] = opcode;
    CDB[4] = static_cast<unsigned char>(length);
    return ExecATAPICMD(gsg_fd, direction, CDB, buffer, length);
  }
  std::shared_ptr<sim::Drive> drive;
};

TEST_F(PassthroughTest, FillsTheRequestHeaderAndDirections) {
  struct Case {
    int direction;
    bool withBuffer;
    sim::Direction expected;
  } cases[] = {
      {1, false, sim::Direction::None},  // no buffer: direction-less whatever the argument
      {1, true, sim::Direction::In},
      {0, true, sim::Direction::Out},
      {2, true, sim::Direction::Out},
  };
  drive->Handle(0xEE, [](sim::Drive&, sim::Command& cmd) {
    if (cmd.direction == sim::Direction::In) {
      const uint8_t answer[4] = {1, 2, 3, 4};
      sim::Drive::Answer(cmd, answer, sizeof answer);
    }
    return sim::kGood;
  });
  for (const Case& c : cases) {
    EXPECT_EQ(Send(0xEE, c.direction, c.withBuffer ? gRBuf : nullptr, c.withBuffer ? 4 : 0), 0);
    const sim::LogEntry& e = host.log.back();
    EXPECT_EQ(e.direction, c.expected) << "direction argument " << c.direction;
    EXPECT_EQ(e.cmdLen, 12u);
    EXPECT_EQ(e.mxSbLen, 18u);
    EXPECT_EQ(e.timeoutMs, 120000u);
    EXPECT_EQ(e.headerFlags, 0u);
  }
  EXPECT_EQ(gRBuf[0], 1);
  EXPECT_EQ(gRBuf[3], 4);
}

TEST_F(PassthroughTest, SenseTripleIsRecordedOnFailureAndKeptOtherwise) {
  drive->mmc.discPresent = true;  // ready: TEST UNIT READY succeeds unless a fault is injected
  drive->FailNth(0x00, 1, sim::kNotReadyNoMedium);
  drive->FailNth(0x00, 2, sim::Sense{0x01, 0x17, 0x01});  // recovered error counts as success
  EXPECT_EQ(Send(0x00, 0, nullptr, 0), -1);
  EXPECT_EQ(SenseKeyIs(2, 0x3A, 0), 1);
  EXPECT_EQ(Send(0x00, 0, nullptr, 0), 0);
  EXPECT_EQ(SenseKeyIs(2, 0x3A, 0), 1);
  EXPECT_EQ(Send(0x00, 0, nullptr, 0), 0);
  EXPECT_EQ(SenseKeyIs(2, 0x3A, 0), 1);
  EXPECT_EQ(SenseKeyIs(0x102, 0x13A, 0x100), 1);  // only the low 8 bits of each argument count
  EXPECT_EQ(SenseKeyIs(2, 0x3A, 1), 0);
  // Flag bits above the key in sense byte 2 (here ILI) are not part of the key.
  drive->FailNth(0x00, 1, sim::Sense{0x25, 0x24, 0x00});
  EXPECT_EQ(Send(0x00, 0, nullptr, 0), -1);
  EXPECT_EQ(SenseKeyIs(5, 0x24, 0), 1);
  // An unknown command is refused with ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
  EXPECT_EQ(Send(0xD9, 0, nullptr, 0), -1);
  EXPECT_EQ(SenseKeyIs(5, 0x20, 0), 1);
}

// The sense count the host reports decides which sense bytes count: bytes past it are left from
// an earlier request (here 0xEE) and read as 0; a count past the buffer is cut to the buffer.
TEST_F(PassthroughTest, SenseBytesPastTheCountWrittenReadAsZero) {
  struct Case {
    unsigned char written;  // sb_len_wr as the host reports it
    unsigned char key, asc, ascq;
    int length;
  };
  const Case cases[] = {
      {3, 0x05, 0x00, 0x00, 3},
      {13, 0x05, 0x24, 0x00, 13},
      {18, 0x05, 0x24, 0x00, 18},
      {200, 0x05, 0x24, 0x00, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.written));
    drive->FailNth(0x00, 1, sim::kInvalidField);
    host.tamper = [&c](sg_io_hdr& io, bool& tampered) {
      std::memset(io.sbp + std::min<int>(c.written, io.mx_sb_len), 0xEE,
                  io.mx_sb_len - std::min<int>(c.written, io.mx_sb_len));
      io.sb_len_wr = c.written;
      tampered = true;
      return 0;
    };
    EXPECT_EQ(Send(0x00, 0, nullptr, 0), -1);
    EXPECT_EQ(gSenseLength, c.length);
    EXPECT_EQ(SenseKeyIs(c.key, c.asc, c.ascq), 1)
        << int{gSenseKey[0]} << " " << int{gSenseKey[1]} << " " << int{gSenseKey[2]};
    for (int i = c.length; i < kSenseLength; ++i) EXPECT_EQ(gSenseBuf[i], 0) << i;
  }
}

TEST_F(PassthroughTest, IoctlFailurePrintsBothLinesAndKeepsTheSense) {
  gSenseKey[0] = 6;
  gSenseKey[1] = 0x29;
  std::memset(CDB, 0, sizeof CDB);
  for (int i = 0; i < 12; ++i) CDB[i] = static_cast<unsigned char>(0xA0 + i);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int rc = ExecATAPICMD(-1, 1, CDB, gRBuf, 8);
  fflush(stdout);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "TERNAVOX : SG_IO ioctl error: Bad file descriptor\n");
  EXPECT_EQ(out, "CDB[A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB]\n");
  EXPECT_EQ(SenseKeyIs(6, 0x29, 0), 1);
}

TEST_F(PassthroughTest, VanishedNodeFailsTheIoctl) {
  host.node("/dev/sg0").vanished = true;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Send(0x00, 0, nullptr, 0), -1);
  fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "TERNAVOX : SG_IO ioctl error: No such device\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "CDB[00 00 00 00 00 00 00 00 00 00 00 00]\n");
}

// What moved is told by the residual count: a whole answer, a short one, a failed one, a failed
// ioctl; the sense length is what the drive wrote.
TEST_F(PassthroughTest, ReceivedLengthFollowsTheResidual) {
  drive->Handle(0xEE, [](sim::Drive&, sim::Command& cmd) {
    uint8_t answer[64] = {};
    sim::Drive::Answer(cmd, answer, sizeof answer);
    return sim::kGood;
  });
  EXPECT_EQ(Send(0xEE, 1, gRBuf, 64), 0);
  EXPECT_EQ(ReceivedLength(), 64u);
  EXPECT_EQ(gSenseLength, 0);
  drive->ShortenNth(0xEE, 1, 20);
  EXPECT_EQ(Send(0xEE, 1, gRBuf, 64), 0);
  EXPECT_EQ(ReceivedLength(), 20u);
  EXPECT_EQ(gResid, 44);
  drive->FailNth(0xEE, 1, sim::kInvalidField);
  EXPECT_EQ(Send(0xEE, 1, gRBuf, 64), -1);
  EXPECT_EQ(ReceivedLength(), 0u);
  EXPECT_EQ(gSenseLength, 18);
  host.node("/dev/sg0").vanished = true;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Send(0xEE, 1, gRBuf, 64), -1);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReceivedLength(), 0u);
  EXPECT_EQ(gSenseLength, 0);
}

// Every builder ends in one of the senders; each says 1 when the drive took the command and 0 when
// it did not, whatever the direction.
TEST_F(PassthroughTest, SendersShareOneSuccessConvention) {
  struct Case {
    const char* name;
    std::function<int()> send;
    sim::Direction direction;
    uint32_t length;
  } cases[] = {
      {"data in", [] { return SendDataIn(64); }, sim::Direction::In, 64},
      {"whole data in", [] { return SendDataInWhole(64); }, sim::Direction::In, 64},
      {"data out", [] { return SendDataOut(gWBuf, 32); }, sim::Direction::Out, 32},
      {"no data", [] { return SendNoData(); }, sim::Direction::None, 0},
  };
  drive->Handle(0xEE, [](sim::Drive&, sim::Command& cmd) {
    if (cmd.direction == sim::Direction::In) {
      uint8_t answer[64] = {};
      sim::Drive::Answer(cmd, answer, sizeof answer);
    }
    return sim::kGood;
  });
  for (const Case& c : cases) {
    std::memset(CDB, 0, sizeof CDB);
    CDB[0] = 0xEE;
    host.log.clear();
    EXPECT_EQ(c.send(), 1) << c.name;
    ASSERT_EQ(host.log.size(), 1u) << c.name;
    EXPECT_EQ(host.log.back().cdb[0], 0xEE) << c.name;
    EXPECT_EQ(host.log.back().direction, c.direction) << c.name;
    EXPECT_EQ(host.log.back().length, c.length) << c.name;
    drive->FailNth(0xEE, 1, sim::kInvalidField);
    EXPECT_EQ(c.send(), 0) << c.name;
    EXPECT_EQ(SenseKeyIs(0x05, 0x24, 0x00), 1) << c.name;
  }
  // A short answer is taken by the plain data-in sender and refused by the whole one.
  drive->ShortenNth(0xEE, 1, 20);
  EXPECT_EQ(SendDataIn(64), 1);
  drive->ShortenNth(0xEE, 1, 20);
  EXPECT_EQ(SendDataInWhole(64), 0);
  // One byte more than the 16 KiB data-in buffer is never asked for.
  host.log.clear();
  EXPECT_EQ(SendDataIn(16385), 0);
  EXPECT_EQ(SendDataInWhole(16385), 0);
  EXPECT_TRUE(host.log.empty());
}

TEST(RBufReaders, BigEndianFields) {
  gRBuf[10] = 0x12;
  gRBuf[11] = 0x34;
  EXPECT_EQ(GetRBufInt(10), 4660);
  gRBuf[10] = 0xFF;
  gRBuf[11] = 0xFE;
  EXPECT_EQ(GetRBufInt(10), 65534);
  const unsigned char minusTwo[4] = {0xFF, 0xFF, 0xFF, 0xFE};
  std::memcpy(gRBuf + 20, minusTwo, 4);
  EXPECT_EQ(GetRBufLong(20), -2);
  const unsigned char big[4] = {0x01, 0x02, 0x03, 0x04};
  std::memcpy(gRBuf + 20, big, 4);
  EXPECT_EQ(GetRBufLong(20), 0x01020304);
}

}  // namespace
}  // namespace ternavox::testing
