/*
 * Tests the MMC command builders and the drive-state queries against one emulated drive whose
 * answers, sense triples and timing the harness controls. Each test opens that drive at kNode and
 * mostly runs a table of cases, resetting the emulated state, the host log and the recorded sleeps
 * before each call. It then checks the command blocks logged for the node, the sleeps taken on the
 * virtual clock, the triple left in gSenseKey and, where a request fails below the drive, the
 * lines printed to stdout and stderr. Several cases plant stale bytes in gRBuf or gSenseKey first,
 * so a query that read them would give the opposite result.
 */
#include "drive/mmc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drive/passthrough.h"
#include "tests/support/harness.h"

namespace ternavox {
namespace {

using Block = std::array<uint8_t, 12>;

// Device node the emulated drive is opened under; Sent() filters the shared host log by it.
constexpr const char* kNode = "/dev/sg0";
// Unit attention triple (key 6); WaitReady keeps polling while the drive answers with key 6.
constexpr sim::Sense kUnitAttentionReset{0x06, 0x29, 0x00};

// One emulated drive, opened as the current drive, without any command sent yet.
class MmcTest : public testing::ProgramTest {
 protected:
  // Base setup runs first, so the drive is added to a ready harness and every test starts with it
  // current and nothing sent.
  void SetUp() override {
    ProgramTest::SetUp();
    drive = AddOpenDrive(kNode);
  }

  // Only this node's entries, in send order, so tests can index the first or last command.
  std::vector<sim::LogEntry> Sent() const { return host.LogFor(kNode); }

  // A disc in the closed tray, ready at once.
  void LoadedDisc() {
    // readyAtUs 0 is already past on the virtual clock, so the first TEST UNIT READY succeeds.
    drive->mmc.discPresent = true;
    drive->mmc.trayOpen = false;
    drive->mmc.readyAtUs = 0;
  }

  // Copies the first three bytes so a test compares the whole key, ASC and ASCQ at once.
  std::array<uint8_t, 3> SenseKey() const { return {gSenseKey[0], gSenseKey[1], gSenseKey[2]}; }

  std::shared_ptr<sim::Drive> drive;
};

// ---- Command blocks -------------------------------------------------------------------------

struct BlockCase {
  // One builder call: block is the exact 12-byte CDB (unlisted bytes are zero), length the data-in
  // allocation, result what the builder returns.
  const char* name;
  std::function<int()> call;
  Block block;
  sim::Direction direction;
  uint32_t length;
  int result;
};

TEST_F(MmcTest, BuildersSendExactBlocks) {
  using sim::Direction;
  // Masked fields, traced: StartStopUnit(3, 0x1F, 3, 3) gives immed 3&1=1 and byte 4
  // (0xF<<4)|(1<<1)|1 = 0xF3; rt 6&3 = 2; ModeSense pc 7&3=3 and page 0x7F&0x3F=0x3F give byte 2
  // 0xFF. TestUnitReady expects 0 because the default emulated drive holds no disc.
  const BlockCase cases[] = {
      {"TestUnitReady", [] { return TestUnitReady(); }, {0x00}, Direction::None, 0, 0},
      {"StartStopUnit stop immediate",
       [] { return StartStopUnit(1, 0, 0, 0); },
       {0x1B, 0x01, 0, 0, 0x00},
       Direction::None,
       0,
       1},
      {"StartStopUnit masks its fields",
       [] { return StartStopUnit(3, 0x1F, 3, 3); },
       {0x1B, 0x01, 0, 0, 0xF3},
       Direction::None,
       0,
       1},
      {"TrayOut", [] { return TrayOut(); }, {0x1B, 0x00, 0, 0, 0x02}, Direction::None, 0, 1},
      {"TrayIn", [] { return TrayIn(); }, {0x1B, 0x00, 0, 0, 0x03}, Direction::None, 0, 1},
      {"GetConfiguration one feature",
       [] { return GetConfiguration(2, 3, 1024, 0); },
       {0x46, 0x02, 0x00, 0x03, 0, 0, 0, 0x04, 0x00, 0x00},
       Direction::In,
       1024,
       1},
      {"GetConfiguration masks rt",
       [] { return GetConfiguration(6, 0x1234, 0x0108, 0x40); },
       {0x46, 0x02, 0x12, 0x34, 0, 0, 0, 0x01, 0x08, 0x40},
       Direction::In,
       0x108,
       1},
      {"GetConfiguration profile list",
       [] { return GetConfiguration(2, 0, 248, 0); },
       {0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x00, 0xF8, 0x00},
       Direction::In,
       248,
       1},
      {"GetEventStatus media",
       [] { return GetEventStatus(1, 0x10, 8, 0); },
       {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0x00, 0x08, 0x00},
       Direction::In,
       8,
       1},
      {"GetEventStatus masks polled",
       [] { return GetEventStatus(3, 0x10, 0x0102, 0x80); },
       {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0x01, 0x02, 0x80},
       Direction::In,
       0x102,
       1},
      {"ModeSense capabilities",
       [] { return ModeSense(0, 0, 0x2A, 42, 0); },
       {0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 0x2A, 0x00},
       Direction::In,
       42,
       1},
      {"ModeSense dbd and defaults",
       [] { return ModeSense(1, 2, 0x2A, 0x0100, 0x40); },
       {0x5A, 0x08, 0xAA, 0, 0, 0, 0, 0x01, 0x00, 0x40},
       Direction::In,
       0x100,
       1},
      {"ModeSense masks pc and page",
       [] { return ModeSense(3, 7, 0x7F, 42, 0); },
       {0x5A, 0x08, 0xFF, 0, 0, 0, 0, 0x00, 0x2A, 0x00},
       Direction::In,
       42,
       0},
  };
  // The log is cleared per case, so each builder must send exactly one command.
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.log.clear();
    EXPECT_EQ(c.call(), c.result);
    const std::vector<sim::LogEntry> sent = Sent();
    // Stops the case before indexing sent[0] when nothing or too much was sent.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb, c.block);
    EXPECT_EQ(sent[0].direction, c.direction);
    EXPECT_EQ(sent[0].length, c.length);
  }
}

TEST_F(MmcTest, BuildersLeaveTheFailureInSenseKey) {
  // The first START STOP UNIT is refused; the builder returns 0, the drive's triple stays in
  // gSenseKey and the tray does not open.
  drive->FailNth(0x1B, 1, {0x05, 0x53, 0x02});
  EXPECT_EQ(TrayOut(), 0);
  EXPECT_EQ(SenseKey(), (std::array<uint8_t, 3>{0x05, 0x53, 0x02}));
  EXPECT_FALSE(drive->mmc.trayOpen);
}

// ---- TestUnit -------------------------------------------------------------------------------

struct PollCase {
  // polls is the number of TEST UNIT READY commands expected; each follows one 200 ms sleep.
  const char* name;
  std::function<void()> setup;
  int seconds;
  int polls;
};

// Traced: seconds 0 gives 0 polls; four becoming-ready answers then ready give 5; ready at 1 s
// answers on the fifth poll at 5 × 200000 µs; 3 s of unit attention uses all 3 × 5 = 15 polls; 10
// s becoming ready uses 50; NOT READY with ASC 0x3A or 0x30, or any other key, stops after one.
TEST_F(MmcTest, TestUnitPollsOnTheVirtualClock) {
  const PollCase cases[] = {
      {"no wait", [this] { LoadedDisc(); }, 0, 0},
      {"ready at once", [this] { LoadedDisc(); }, 60, 1},
      {"becoming ready four times",
       [this] {
         LoadedDisc();
         drive->turScript.assign(4, sim::kBecomingReady);
       },
       60, 5},
      {"becoming ready for one second of drive time",
       [this] {
         LoadedDisc();
         drive->mmc.readyAtUs = host.nowUs + 1000000;
       },
       60, 5},
      {"loaded disc spins up, reports the change, then is ready",
       [this] {
         drive->mmc.discPresent = true;
         drive->mmc.trayOpen = true;
         ASSERT_EQ(TrayIn(), 1);
         host.log.clear();
       },
       30, 11},
      {"medium not present stops at once", [] {}, 30, 1},
      {"unit attention forever uses the whole wait",
       [this] { drive->FailNth(0x00, 1, kUnitAttentionReset, true); }, 3, 15},
      {"becoming ready beyond the wait",
       [this] {
         LoadedDisc();
         drive->mmc.readyAtUs = host.nowUs + 100000000;
       },
       10, 50},
      {"other failure stops at once", [this] { drive->FailNth(0x00, 1, sim::kInvalidField, true); },
       30, 1},
      {"not ready for another reason stops at once",
       [this] {
         drive->turScript = {{0x02, 0x30, 0x00}, sim::kGood};
       },
       30, 1},
  };
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the emulated drive so no case sees an earlier case's disc, faults or scripted
    // answers.
    drive->mmc = sim::MmcState{};
    drive->faults.clear();
    drive->turScript.clear();
    c.setup();
    host.log.clear();
    host.sleeps.clear();
    // Poll i is expected at start + 200000 × (i + 1), because the sleep comes before every poll.
    const uint64_t start = host.nowUs;

    EXPECT_EQ(TestUnit(c.seconds), 1);

    const std::vector<sim::LogEntry> sent = Sent();
    ASSERT_EQ(static_cast<int>(sent.size()), c.polls);
    EXPECT_EQ(host.sleeps, std::vector<uint64_t>(static_cast<std::size_t>(c.polls), 200000));
    for (int i = 0; i < c.polls; ++i) {
      EXPECT_EQ(sent[i].cdb, Block{0x00});
      EXPECT_EQ(sent[i].timeUs, start + 200000u * static_cast<uint64_t>(i + 1));
    }
  }
}

// After an ioctl-level failure PollReady restores the triple recorded before it, so that earlier
// answer decides: NOT READY/0x04 keeps polling for the whole 2 × 5 = 10 polls, no medium stops
// after one.
TEST_F(MmcTest, TestUnitAfterIoctlFailureFollowsThePreviousSense) {
  struct Case {
    const char* name;
    sim::Sense before;
    int polls;
  };
  const Case cases[] = {
      {"becoming ready keeps polling", sim::kBecomingReady, 10},
      {"no medium stops", sim::kNotReadyNoMedium, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Node& node = host.node(kNode);
    // The priming request must reach the drive so its answer is the one recorded.
    node.sgIoErrno = 0;
    drive->turScript = {c.before};
    ASSERT_EQ(TestUnitReady(), 0);
    node.sgIoErrno = EIO;
    // Ioctl failures start with the first poll of TestUnit.
    node.failSgIoFrom = node.sgIoCount + 1;
    host.log.clear();

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TestUnit(2), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(static_cast<int>(Sent().size()), c.polls);
    // No failed request may overwrite the recorded triple.
    EXPECT_EQ(SenseKey(), (std::array<uint8_t, 3>{c.before.key, c.before.asc, c.before.ascq}));
    std::string errLines;
    std::string outLines;
    // Each failed request prints one error line to stderr and its CDB to stdout.
    for (int i = 0; i < c.polls; ++i) {
      errLines += "TERNAVOX : SG_IO ioctl error: Input/output error\n";
      outLines += "CDB[00 00 00 00 00 00 00 00 00 00 00 00]\n";
    }
    EXPECT_EQ(err, errLines);
    EXPECT_EQ(out, outLines);
  }
}

// ---- DiscNotPresent -------------------------------------------------------------------------

TEST_F(MmcTest, DiscNotPresentJudgesTheDriveAsItIsNow) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int result;
  };
  const Case cases[] = {
      {"empty tray, closed", [] {}, 1},
      {"tray open", [this] { drive->mmc.trayOpen = true; }, 1},
      {"empty slot", [this] { drive->mmc.loadingMechanism = sim::kLoaderCaddySlot; }, 1},
      {"disc ready", [this] { LoadedDisc(); }, 0},
      {"disc becoming ready, then ready",
       [this] {
         LoadedDisc();
         drive->mmc.readyAtUs = host.nowUs + 600000;
       },
       0},
      // A triple left by an earlier command never decides: the drive's own answers do.
      {"disc inserted after a no-medium answer",
       [this] {
         drive->turScript = {sim::kNotReadyNoMedium};
         ASSERT_EQ(TestUnitReady(), 0);
         LoadedDisc();
       },
       0},
      {"disc ready, no-medium triple left by another command",
       [this] {
         LoadedDisc();
         gSenseKey[0] = 0x02;
         gSenseKey[1] = 0x3A;
       },
       0},
      {"drive gives no answer after a no-medium triple",
       [this] {
         gSenseKey[0] = 0x02;
         gSenseKey[1] = 0x3A;
         host.node(kNode).vanished = true;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears gSenseKey so no earlier case's triple carries into the next.
    std::memset(gSenseKey, 0, sizeof gSenseKey);
    drive->mmc = sim::MmcState{};
    host.node(kNode).vanished = false;
    c.setup();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Console output is captured only to keep the vanished-node error lines off the test log.
    EXPECT_EQ(DiscNotPresent(), c.result);
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
  }
}

// ---- ClearUnitAttention ---------------------------------------------------------------------

TEST_F(MmcTest, ClearUnitAttentionConsumesPendingConditions) {
  // Two pending unit attentions, then ready: three requests, no sleeps, and the success restores
  // the triple kept before it, which is the last unit attention (06/28/00).
  LoadedDisc();
  drive->mmc.unitAttentions = {{0x29, 0x00}, {0x28, 0x00}};
  EXPECT_EQ(ClearUnitAttention(), 1);
  EXPECT_EQ(CountSent(0x00), 3);
  EXPECT_TRUE(host.sleeps.empty());
  EXPECT_EQ(SenseKey(), (std::array<uint8_t, 3>{0x06, 0x28, 0x00}));

  host.log.clear();
  // Without a disc the first request is refused with key 2, so one request ends the loop and the
  // drive's own triple stays.
  drive->mmc.discPresent = false;
  EXPECT_EQ(ClearUnitAttention(), 1);
  EXPECT_EQ(CountSent(0x00), 1);
  EXPECT_EQ(SenseKey(), (std::array<uint8_t, 3>{0x02, 0x3A, 0x01}));
}

// A drive reporting unit attention forever gets exactly kUnitAttentionClearLimit requests, then
// the loop gives up and still returns 1.
TEST_F(MmcTest, ClearUnitAttentionGivesUpOnADriveThatNeverStops) {
  drive->FailNth(0x00, 1, kUnitAttentionReset, true);
  EXPECT_EQ(ClearUnitAttention(), 1);
  EXPECT_EQ(CountSent(0x00), kUnitAttentionClearLimit);
  EXPECT_EQ(SenseKey(), (std::array<uint8_t, 3>{0x06, 0x29, 0x00}));
}

// The first request is refused with key 6; the second fails below the drive, so the no-key marker
// survives, the kept 06/29/00 is put back and the loop returns.
TEST_F(MmcTest, ClearUnitAttentionStopsWhenTheRequestFailsWithKeySixRecorded) {
  drive->turScript = {kUnitAttentionReset};
  sim::Node& node = host.node(kNode);
  node.sgIoErrno = ENODEV;
  node.failSgIoFrom = 2;

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ClearUnitAttention(), 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The unit attention, then one refused request: the key 6 it leaves says nothing new.
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_TRUE(Sent()[1].ioctlFailed);
  EXPECT_EQ(SenseKey(), (std::array<uint8_t, 3>{0x06, 0x29, 0x00}));
  EXPECT_EQ(err, "TERNAVOX : SG_IO ioctl error: No such device\n");
  EXPECT_EQ(out, "CDB[00 00 00 00 00 00 00 00 00 00 00 00]\n");
}

// ---- Tray state -----------------------------------------------------------------------------

TEST_F(MmcTest, TrayQueriesReadTheMediaStatus) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int open;
    int closed;
  };
  const Case cases[] = {
      {"closed, empty", [] {}, 0, 1},
      {"closed with a disc", [this] { LoadedDisc(); }, 0, 1},
      {"open with a disc",
       [this] {
         drive->mmc.discPresent = true;
         drive->mmc.trayOpen = true;
       },
       1, 0},
      {"after TrayOut", [] { ASSERT_EQ(TrayOut(), 1); }, 1, 0},
      {"after TrayOut and TrayIn",
       [] {
         ASSERT_EQ(TrayOut(), 1);
         ASSERT_EQ(TrayIn(), 1);
       },
       0, 1},
      {"tray that does not close by itself",
       [this] {
         // TrayIn is accepted but the tray stays open, so the queries report what the drive says,
         // not what was asked.
         drive->mmc.trayClosesOnLoad = false;
         ASSERT_EQ(TrayOut(), 1);
         ASSERT_EQ(TrayIn(), 1);
       },
       1, 0},
      {"event status fails", [this] { drive->FailNth(0x4A, 1, sim::kInvalidOpcode, true); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->mmc = sim::MmcState{};
    drive->faults.clear();
    c.setup();
    host.log.clear();
    EXPECT_EQ(TrayIsOpen(), c.open);
    EXPECT_EQ(TrayIsClose(), c.closed);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0].cdb, (Block{0x4A, 0x01, 0, 0, 0x10, 0, 0, 0x00, 0x08, 0x00}));
  }
}

// ---- Features and loader --------------------------------------------------------------------

TEST_F(MmcTest, FeatureExistsNeedsTheRequestedDescriptor) {
  EXPECT_EQ(FeatureExists(0x0003), 1);
  EXPECT_EQ(FeatureExists(0x0000), 1);
  // Header only: data length 4 is not more than 7, so no descriptor counts.
  EXPECT_EQ(FeatureExists(0x001F), 0);  // header only: data length 4

  drive->mmc.features.push_back({0x001F, 0, false, true, {0, 0, 0, 0}});
  EXPECT_EQ(FeatureExists(0x001F), 1);

  // A failed request still sends one GET CONFIGURATION for feature 3 with allocation 1024
  // (0x0400).
  drive->FailNth(0x46, 1, sim::kInvalidOpcode, true);
  EXPECT_EQ(FeatureExists(0x0003), 0);
  EXPECT_EQ(Sent().back().cdb, (Block{0x46, 0x02, 0x00, 0x03, 0, 0, 0, 0x04, 0x00, 0x00}));
}

// A length of 1 is below kMinRemovableMediumLength (2) and gives 0 even for a slot loader.
TEST_F(MmcTest, IsSlotLoadTypeByLoadingMechanismAndLength) {
  struct Case {
    const char* name;
    uint8_t mechanism;
    uint8_t length;
    bool fail;
    int result;
  };
  const Case cases[] = {
      {"slot", sim::kLoaderCaddySlot, 4, false, 1},
      {"slot, two bytes", sim::kLoaderCaddySlot, 2, false, 1},
      {"slot, one byte", sim::kLoaderCaddySlot, 1, false, 0},
      {"tray", sim::kLoaderTray, 4, false, 0},
      {"pop-up", sim::kLoaderPopUp, 4, false, 0},
      {"configuration fails", sim::kLoaderCaddySlot, 4, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->faults.clear();
    drive->mmc.loadingMechanism = c.mechanism;
    drive->mmc.removableMediumLength = c.length;
    if (c.fail) drive->FailNth(0x46, 1, sim::kInvalidField, true);
    // A slot byte left over from an earlier answer must not count.
    gRBuf[11] = 4;
    gRBuf[12] = 0;
    EXPECT_EQ(IsSlotLoadType(), c.result);
  }
}

// ---- GetDeviceType --------------------------------------------------------------------------

TEST_F(MmcTest, GetDeviceTypeClasses) {
  struct Case {
    const char* name;
    uint8_t read;
    uint8_t write;
    std::vector<uint16_t> profiles;
    uint8_t failOpcode;  // 0: none
    int result;
  };
  const std::vector<uint16_t> all = {0x0008, 0x0009, 0x000A, 0x0010, 0x0011,
                                     0x0013, 0x0014, 0x001A, 0x001B};
  const Case cases[] = {
      {"capabilities page fails", 0x3B, 0x17, all, 0x5A, 0},
      {"CD-ROM", 0x03, 0x00, all, 0, 1},
      {"DVD-ROM", 0x3B, 0x00, all, 0, 2},
      {"DVD-ROM that writes CD-R", 0x3B, 0x01, all, 0, 2},
      {"CD writer", 0x03, 0x03, all, 0, 3},
      {"configuration fails", 0x3B, 0x17, all, 0x46, 4},
      {"CD-R writer without DVD-ROM goes by profiles", 0x01, 0x01, {0x1A, 0x1B}, 0, 9},
      {"DVD+R and DVD+RW", 0x3B, 0x17, {0x0008, 0x0010, 0x001A, 0x001B}, 0, 9},
      {"all four", 0x3B, 0x17, all, 0, 11},
      {"sum 7", 0x3B, 0x17, {0x0011, 0x0013, 0x001B}, 0, 4},
      {"DVD-R only", 0x3B, 0x17, {0x0010, 0x0011}, 0, 5},
      {"DVD+R only", 0x3B, 0x17, {0x001B}, 0, 6},
      {"DVD-RW only", 0x3B, 0x17, {0x0013}, 0, 8},
      {"DVD-R and DVD-RW", 0x3B, 0x17, {0x0011, 0x0013, 0x0014}, 0, 10},
      {"none of the four", 0x3B, 0x17, {0x0008, 0x0010, 0x0014, 0x002B}, 0, 4},
      {"no profiles", 0x3B, 0x17, {}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->faults.clear();
    drive->mmc.readCapabilities = c.read;
    drive->mmc.writeCapabilities = c.write;
    drive->mmc.profiles = c.profiles;
    if (c.failOpcode != 0) drive->FailNth(c.failOpcode, 1, sim::kInvalidField);
    // Profiles left in the buffer by an earlier answer must not count.
    std::fill(gRBuf, gRBuf + 256, 0x11);
    EXPECT_EQ(GetDeviceType(), c.result);
  }
}

TEST_F(MmcTest, GetDeviceTypeWaitsThenAsksPageAndProfiles) {
  drive->turScript.assign(2, sim::kBecomingReady);
  // Two becoming-ready answers, then ready: three polls and three sleeps, then MODE SENSE page
  // 0x2A (allocation 42) and GET CONFIGURATION profile list (allocation 248, 0xF8).
  EXPECT_EQ(GetDeviceType(), 11);
  const std::vector<Block> expected = {
      {0x00},
      {0x00},
      {0x00},
      {0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 0x2A, 0x00},
      {0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x00, 0xF8, 0x00},
  };
  std::vector<Block> sent;
  for (const sim::LogEntry& e : Sent()) sent.push_back(e.cdb);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(host.sleeps, std::vector<uint64_t>(3, 200000));
}


// An answer cut short (the drive sends only its first keep bytes; the rest of gRBuf holds what an
// earlier answer left there, here bytes that would give the other result) tells nothing: the
// queries answer as for a failed command.
TEST_F(MmcTest, ShortAnswersTellNothing) {
  // keep is cut one byte short of what each query needs: 11 of 12 mode bytes, 5 of 6 event bytes,
  // 9 of 10 feature bytes, 12 of 13 removable-medium bytes.
  struct Case {
    const char* name;
    uint8_t opcode;
    uint32_t keep;
    std::function<void()> stale;
    std::function<int()> query;
    int expected;
  };
  const Case cases[] = {
      {"mode page without its capability bytes", 0x5A, 11,
       [] { gRBuf[10] = gRBuf[11] = 0; }, [] { return GetDeviceType(); }, 0},
      {"event status without the media status (open?)", 0x4A, 5, [] { gRBuf[5] = 0x01; },
       [] { return TrayIsOpen(); }, 0},
      {"event status without the media status (closed?)", 0x4A, 5, [] { gRBuf[5] = 0x00; },
       [] { return TrayIsClose(); }, 0},
      {"feature header without the feature code", 0x46, 9, [] { gRBuf[9] = 0x03; },
       [] { return FeatureExists(3); }, 0},
      {"removable medium without the loading mechanism", 0x46, 12, [] { gRBuf[12] = 0x00; },
       [] { return IsSlotLoadType(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->faults.clear();
    drive->ShortenNth(c.opcode, 1, c.keep, true);
    // Zeroes the area, then stale() plants the byte that would give the opposite result.
    std::memset(gRBuf, 0, 64);
    c.stale();
    EXPECT_EQ(c.query(), c.expected);
  }
}

}  // namespace
}  // namespace ternavox
