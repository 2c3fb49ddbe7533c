// The emulated drive's fault injection beyond failing commands: writes that are acknowledged but
// not stored, a drive that stays busy, late answers through the host's clock and timeout, and the
// seeded random mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <array>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/drive.h"
#include "sim/host.h"

namespace ternavox::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Cdb = std::array<uint8_t, 12>;

constexpr Cdb kTestUnitReady{};
constexpr Cdb kInquiry{0x12, 0, 0, 0, 96, 0};
constexpr Cdb kChunkOf4{0x3B, 0x05, 0x01, 0, 0, 0, 0, 0, 4, 0x00, 0};
constexpr Cdb kReadBackOf4{0x3C, 0x01, 0x01, 0, 0, 0, 0, 0, 4, 0};

struct Answer {
  Sense sense;
  Bytes data;
  uint32_t transferred = 0;
  uint64_t lateUs = 0;
};

Answer Send(Drive& d, const Cdb& cdb, Direction dir = Direction::None, Bytes data = {}) {
  Command cmd;
  cmd.cdb = cdb;
  cmd.direction = dir;
  cmd.data = data.empty() ? nullptr : data.data();
  cmd.length = static_cast<uint32_t>(data.size());
  if (dir == Direction::Out) cmd.transferred = cmd.length;
  Answer a;
  a.sense = d.Execute(cmd);
  a.transferred = cmd.transferred;
  a.lateUs = cmd.lateUs;
  a.data = data;
  return a;
}

Answer ReadBack(Drive& d) {
  return Send(d, kReadBackOf4, Direction::In, Bytes(4, 0xEE));
}

// A write that lies is acknowledged and leaves the download buffer as it was; the next one is
// stored again.
TEST(DriveFaultsTest, LyingWriteIsAcknowledgedButNotStored) {
  Drive d;
  d.LieNth(0x3B, 1, false, 9, 0x00);
  EXPECT_TRUE(Send(d, kChunkOf4, Direction::Out, {1, 2, 3, 4}).sense.Good());
  EXPECT_TRUE(d.vendor.downloadBuffer.empty());
  EXPECT_TRUE(Send(d, kChunkOf4, Direction::Out, {1, 2, 3, 4}).sense.Good());
  EXPECT_EQ(ReadBack(d).data, (Bytes{1, 2, 3, 4}));
}

// A patched answer reaches the host with the one byte changed, the rest as the drive made it;
// only the nth matching command is touched, and a byte past what arrived is left alone.
TEST(DriveFaultsTest, PatchedAnswerChangesOneByteOfTheNthAnswer) {
  Drive d;
  d.PatchNth(0x12, 2, 8, 'Z');
  d.PatchNth(0x12, 3, 200, 'Z');
  const Bytes first = Send(d, kInquiry, Direction::In, Bytes(96, 0)).data;
  const Answer second = Send(d, kInquiry, Direction::In, Bytes(96, 0));
  EXPECT_TRUE(second.sense.Good());
  EXPECT_EQ(second.transferred, 96u);
  Bytes expected = first;
  expected[8] = 'Z';
  EXPECT_EQ(second.data, expected);
  EXPECT_EQ(Send(d, kInquiry, Direction::In, Bytes(96, 0)).data, first);
  EXPECT_EQ(d.injected.corrupted, 1);
}

// A busy drive answers NOT READY, becoming ready, and carries nothing out until its time is over;
// INQUIRY is still answered.
volatile std::sig_atomic_t gRaised = 0;

// A signal fault raises its signal as the nth matching command arrives, and only then; the
// command itself runs as usual.
TEST(DriveFaultsTest, SignalIsRaisedAtTheNthMatchingCommand) {
  struct sigaction count {}, before {};
  count.sa_handler = [](int sig) { gRaised = sig; };
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &count, &before), 0);
  gRaised = 0;
  Drive d;
  d.SignalAtNth(0x3B, 2, SIGUSR1, 9, 0x00);
  EXPECT_TRUE(Send(d, kChunkOf4, Direction::Out, {1, 2, 3, 4}).sense.Good());
  Send(d, kTestUnitReady);
  EXPECT_EQ(gRaised, 0);
  EXPECT_TRUE(Send(d, kChunkOf4, Direction::Out, {5, 6, 7, 8}).sense.Good());
  EXPECT_EQ(gRaised, SIGUSR1);
  EXPECT_EQ(d.vendor.downloadBuffer, (Bytes{5, 6, 7, 8}));
  gRaised = 0;
  EXPECT_TRUE(Send(d, kChunkOf4, Direction::Out, {1, 2, 3, 4}).sense.Good());
  EXPECT_EQ(gRaised, 0);
  sigaction(SIGUSR1, &before, nullptr);
}

TEST(DriveFaultsTest, BusyDriveIsNotReadyUntilItsTimeIsOver) {
  uint64_t clock = 1000;
  Drive d;
  d.clock = &clock;
  d.StayBusy(500);
  EXPECT_EQ(Send(d, kTestUnitReady).sense, kBecomingReady);
  EXPECT_EQ(Send(d, kChunkOf4, Direction::Out, {1, 2, 3, 4}).sense, kBecomingReady);
  EXPECT_TRUE(d.vendor.downloadBuffer.empty());
  EXPECT_TRUE(Send(d, kInquiry, Direction::In, Bytes(96)).sense.Good());
  clock = 1499;
  EXPECT_EQ(Send(d, kTestUnitReady).sense, kBecomingReady);
  clock = 1500;
  EXPECT_TRUE(Send(d, kChunkOf4, Direction::Out, {1, 2, 3, 4}).sense.Good());
  EXPECT_EQ(d.vendor.downloadBuffer, (Bytes{1, 2, 3, 4}));
}

// One request through the host, as the program sends it; returns the ioctl's result.
int HostRequest(Host& host, int fd, Cdb cdb, unsigned timeoutMs, sg_io_hdr_t& io, uint8_t* sense) {
  std::memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_NONE;
  io.cmd_len = 12;
  io.cmdp = cdb.data();
  io.mx_sb_len = 18;
  io.sbp = sense;
  io.timeout = timeoutMs;
  return host.Ioctl(fd, SG_IO, &io);
}

// A late answer moves the host's clock on by its delay; past the request's timeout the host
// reports the timeout after the timeout's time, although the drive carried the command out.
TEST(DriveFaultsTest, LateAnswerCostsItsTimeAndTimesOutPastTheTimeout) {
  struct Case {
    uint64_t lateUs;
    unsigned timeoutMs;
    uint64_t clockAfter;
    int hostStatus;
  };
  const Case cases[] = {
      {700000, 1000, 700000, 0},
      {1000000, 1000, 1000000, 0},
      {1000001, 1000, 1000000, 0x03},
      {5000000, 0, 5000000, 0},  // no timeout asked for
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lateUs);
    Host host;
    auto drive = std::make_shared<Drive>();
    host.AddNode("/dev/sg0", drive);
    drive->LateNth(0x1B, 1, c.lateUs);  // START STOP UNIT: eject
    drive->mmc.trayOpen = false;
    const int fd = host.Open("/dev/sg0", O_RDWR);
    sg_io_hdr_t io;
    uint8_t sense[18] = {};
    ASSERT_EQ(HostRequest(host, fd, {0x1B, 0, 0, 0, 0x02, 0}, c.timeoutMs, io, sense), 0);
    EXPECT_EQ(host.nowUs, c.clockAfter);
    EXPECT_EQ(io.host_status, c.hostStatus);
    EXPECT_EQ(io.status, 0);
    EXPECT_EQ(host.log.back().timedOut, c.hostStatus != 0);
    EXPECT_TRUE(drive->mmc.trayOpen);
  }
}

RandomFaults EveryKind(uint64_t seed) {
  RandomFaults f;
  f.seed = seed;
  f.failPerMillion = 100000;
  f.shortPerMillion = 100000;
  f.liePerMillion = 100000;
  f.corruptPerMillion = 100000;
  f.latePerMillion = 100000;
  f.maxLateUs = 1000;
  f.busyPerMillion = 100000;
  f.maxBusyUs = 1000;
  return f;
}

// What a drive in random mode answers to a fixed series of writes and read-backs.
std::vector<uint64_t> Transcript(uint64_t seed, InjectedFaults* injected = nullptr) {
  uint64_t clock = 0;
  Drive d;
  d.clock = &clock;
  d.RandomMode(EveryKind(seed));
  std::vector<uint64_t> out;
  for (int i = 0; i < 400; ++i) {
    const Answer w = Send(d, kChunkOf4, Direction::Out, {uint8_t(i), 2, 3, 4});
    const Answer r = ReadBack(d);
    uint64_t word = (uint64_t{w.sense.key} << 56) | (uint64_t{r.sense.key} << 48) |
                    (uint64_t{r.transferred} << 40) | (w.lateUs << 20) | r.lateUs;
    for (uint8_t b : r.data) word = word * 131 + b;
    out.push_back(word);
    clock += 100;
  }
  if (injected) *injected = d.injected;
  return out;
}

// The same seed gives the same faults, another seed others; each kind shows up at these rates,
// and with every probability at zero the drive injects nothing.
TEST(DriveFaultsTest, RandomModeIsRepeatableFromItsSeed) {
  InjectedFaults injected;
  EXPECT_EQ(Transcript(7, &injected), Transcript(7));
  EXPECT_NE(Transcript(7), Transcript(8));
  EXPECT_GT(injected.failed, 0);
  EXPECT_GT(injected.shortened, 0);
  EXPECT_GT(injected.lied, 0);
  EXPECT_GT(injected.corrupted, 0);
  EXPECT_GT(injected.late, 0);
  EXPECT_GT(injected.busy, 0);
  ASSERT_FALSE(injected.liedTo.empty());
  EXPECT_EQ(injected.liedTo[0][0], 0x3B);  // only WRITE BUFFER is lied to

  Drive quiet;
  RandomFaults none;
  none.seed = 7;
  quiet.RandomMode(none);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(Send(quiet, kChunkOf4, Direction::Out, {uint8_t(i), 2, 3, 4}).sense.Good());
    const Answer r = ReadBack(quiet);
    ASSERT_EQ(r.data, (Bytes{uint8_t(i), 2, 3, 4}));
    ASSERT_EQ(r.transferred, 4u);
  }
  EXPECT_EQ(quiet.injected.failed + quiet.injected.shortened + quiet.injected.lied +
                quiet.injected.corrupted + quiet.injected.late + quiet.injected.busy,
            0);
}

}  // namespace
}  // namespace ternavox::sim
