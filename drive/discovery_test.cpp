#include "drive/discovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "drive/passthrough.h"
#include "driver/entry.h"
#include "tests/support/harness.h"

namespace ternavox::testing {
namespace {

TEST(MakeDevName, Suffixes) {
  struct Case {
    int k;
    int numeric;
    const char* expected;
  } cases[] = {
      {0, 0, "/dev/sga"},   {25, 0, "/dev/sgz"},  {26, 0, "/dev/sgaa"},  {27, 0, "/dev/sgab"},
      {51, 0, "/dev/sgaz"}, {52, 0, "/dev/sgba"}, {255, 0, "/dev/sgiv"}, {256, 0, "/dev/sgxxxx"},
      {0, 1, "/dev/sg0"},   {12, 1, "/dev/sg12"},
  };
  for (const Case& c : cases) {
    char name[kNodePathSize] = "/dev/sg";
    make_dev_name(name, c.k, c.numeric);
    EXPECT_STREQ(name, c.expected) << "k=" << c.k;
  }
}

TEST(MakeDevName, NeverWritesPastTheNodePath) {
  char name[kNodePathSize + 8];
  std::memset(name, '!', sizeof name);
  std::memset(name, 'p', kNodePathSize - 2);
  name[kNodePathSize - 2] = '\0';  // 62 characters: room for one more
  make_dev_name(name, 1234, 1);
  EXPECT_EQ(std::strlen(name), static_cast<std::size_t>(kNodePathSize - 1));
  EXPECT_EQ(name[kNodePathSize], '!');
}

class DiscoveryTest : public ProgramTest {
 protected:
  std::shared_ptr<sim::Drive> Drive(const std::string& path, int id = 0) {
    return AddDrive(path, "TERNA   ", "DVD-RW TV8A4S   ", "1.00", 0, 0, id, 0);
  }
};

TEST_F(DiscoveryTest, EntersNodesWithTheirAddresses) {
  AddDrive("/dev/sg1", "TERNA   ", "DVD-RW TV8A4S   ", "1.00", 3, 1, 5, 2);
  do_numeric = 1;
  EXPECT_EQ(FindAtapiCD("/dev/sg", 3), 1);
  EXPECT_EQ(devtbl[0].host_no, 3);
  EXPECT_EQ(devtbl[0].channel, 1);
  EXPECT_EQ(devtbl[0].scsi_id, 5);
  EXPECT_EQ(devtbl[0].lun, 2);
  EXPECT_STREQ(devtbl[0].dev_name, "/dev/sg1");
  EXPECT_EQ(host.opens, (std::vector<std::string>{"/dev/sg0", "/dev/sg1", "/dev/sg2"}));
  EXPECT_EQ(host.OpenDescriptors(), 0);
  EXPECT_TRUE(host.log.empty());  // probing sends no command
}

TEST_F(DiscoveryTest, FailureBudget) {
  // Busy nodes and old SG drivers cost nothing; absent nodes and failed ioctls cost one each.
  Drive("/dev/sg0").get();
  host.node("/dev/sg0").openErrno = EBUSY;
  Drive("/dev/sg1");
  host.node("/dev/sg1").sgVersion = 29999;
  Drive("/dev/sg2");
  host.node("/dev/sg2").sgVersion = 30000;
  Drive("/dev/sg3");
  host.node("/dev/sg3").openErrno = EACCES;
  Drive("/dev/sg4");
  host.node("/dev/sg4").idlunErrno = EINVAL;
  Drive("/dev/sg5");
  host.node("/dev/sg5").busErrno = EINVAL;
  Drive("/dev/sg6");
  maxdrv = 6;  // budget of 4: sg3, sg4, sg5 and the absent sg7 use it up
  do_numeric = 1;
  EXPECT_EQ(FindAtapiCD("/dev/sg", 10), 2);
  EXPECT_STREQ(devtbl[6].dev_name, "/dev/sg2");
  EXPECT_STREQ(devtbl[7].dev_name, "/dev/sg6");
  EXPECT_EQ(host.opens.back(), "/dev/sg7");
  EXPECT_EQ(host.opens.size(), 8u);
  EXPECT_EQ(host.OpenDescriptors(), 0);
}

TEST_F(DiscoveryTest, FullTableStopsTheProbe) {
  for (int i = 0; i < 4; ++i) Drive("/dev/sg" + std::to_string(i), i);
  maxdrv = 10;
  do_numeric = 1;
  EXPECT_EQ(FindAtapiCD("/dev/sg", 10), 0);
  EXPECT_TRUE(host.opens.empty());

  maxdrv = 9;
  EXPECT_EQ(FindAtapiCD("/dev/sg", 10), 1);
  EXPECT_EQ(host.opens, (std::vector<std::string>{"/dev/sg0"}));
  EXPECT_EQ(host.OpenDescriptors(), 0);
}

TEST_F(DiscoveryTest, DuplicateTestOnlyForScdAgainstEarlierProbes) {
  auto drive = Drive("/dev/sg0", 4);
  host.AddNode("/dev/sg1", drive, 0, 0, 4, 0);   // same address through another sg node
  host.AddNode("/dev/scd0", drive, 0, 0, 4, 0);  // and its scd node
  auto other = Drive("/dev/scd1", 7);
  do_numeric = 1;
  maxdrv += FindAtapiCD("/dev/sg", 2);
  EXPECT_EQ(maxdrv, 2);  // two sg nodes with equal addresses are both entered
  const int found = FindAtapiCD("/dev/scd", 3);
  EXPECT_EQ(found, 1);
  EXPECT_STREQ(devtbl[2].dev_name, "/dev/scd1");
  EXPECT_EQ(host.opens.size(), 5u);  // scd0 (duplicate), scd1, scd2 (absent)
}

TEST_F(DiscoveryTest, DuplicateCostsBudgetAndOnlyEarlierProbesCount) {
  // Eight drives from earlier probes leave a budget of two: the duplicate and one absent node.
  for (int i = 0; i < 8; ++i) {
    devtbl[i].scsi_id = i;
    snprintf(devtbl[i].dev_name, sizeof devtbl[i].dev_name, "/dev/sg%d", i);
  }
  maxdrv = 8;
  Drive("/dev/scd0", 3);  // same address as devtbl[3]
  Drive("/dev/scd2", 9);  // never reached
  do_numeric = 1;
  EXPECT_EQ(FindAtapiCD("/dev/scd", 3), 0);
  EXPECT_EQ(host.opens, (std::vector<std::string>{"/dev/scd0", "/dev/scd1"}));

  // Two scd nodes of one probe with equal addresses are both entered.
  ResetProgramState();
  host = sim::Host();
  Drive("/dev/scd0", 5);
  Drive("/dev/scd1", 5);
  EXPECT_EQ(FindAtapiCD("/dev/scd", 2), 2);
}

TEST_F(DiscoveryTest, NamedNodeIsProbedWithoutSuffix) {
  Drive("/dev/sg1");
  bDevPath = 1;
  EXPECT_EQ(FindAtapiCD("/dev/sg1", 1), 1);
  EXPECT_EQ(host.opens, (std::vector<std::string>{"/dev/sg1"}));
}

TEST_F(DiscoveryTest, CloseErrorStopsTheProbe) {
  Drive("/dev/sg0");
  Drive("/dev/sg1", 1);
  host.node("/dev/sg0").closeErrno = EIO;
  do_numeric = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(FindAtapiCD("/dev/sg", 5), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "sg_scan: close error: Input/output error\n");
  EXPECT_EQ(host.opens.size(), 1u);
}

TEST_F(DiscoveryTest, InquiryCommandBlock) {
  Drive("/dev/sg0");
  gsg_fd = host.Open("/dev/sg0", 0);
  EXPECT_EQ(Inquiry(1, 3, 0, 300, 0x40), 0);  // EVPD is refused by this drive
  const sim::LogEntry& e = host.log.back();
  const std::array<uint8_t, 12> expected = {0x12, 0x03, 0, 0, 44, 0x40, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(e.cdb, expected);
  EXPECT_EQ(e.length, 44u);
  EXPECT_EQ(e.direction, sim::Direction::In);

  EXPECT_EQ(Inquiry(0, 0, 0, 56, 0), 1);
  EXPECT_EQ(host.log.back().transferred, 56u);
  EXPECT_EQ(std::memcmp(gRBuf + 8, "TERNA   DVD-RW TV8A4S   1.00", 28), 0);
}

TEST_F(DiscoveryTest, SelectPortIdentifiesTheDrive) {
  auto drive = Drive("/dev/sg0");
  drive->id.vendorSpecific[0] = 'Q';
  drive->id.vendorSpecific[19] = 'Z';
  Drive("/dev/sg1", 1);
  maxdrv = FindAtapiCD("/dev/sg", 2);
  ASSERT_EQ(maxdrv, 2);

  EXPECT_EQ(SelectPort(0), 1);
  EXPECT_EQ(std::string(InquiryString, 28), "TERNA   DVD-RW TV8A4S   1.00");
  EXPECT_EQ(InquiryString[28], 'Q');
  EXPECT_EQ(InquiryString[47], 'Z');
  EXPECT_EQ(InquiryString[48], '\0');
  const int first = gsg_fd;

  EXPECT_EQ(SelectPort(1), 1);  // replaces the open drive
  EXPECT_NE(gsg_fd, first);
  EXPECT_EQ(host.OpenDescriptors(), 1);

  const int current = gsg_fd;
  EXPECT_EQ(SelectPort(2), 0);  // index == maxdrv
  EXPECT_EQ(SelectPort(-1), 0);
  EXPECT_EQ(gsg_fd, current);
}

// A short identification leaves the fields it did not bring empty, not filled from the answer
// before it (here the other drive's).
TEST_F(DiscoveryTest, ShortInquiryLeavesTheRestOfTheIdentificationEmpty) {
  Drive("/dev/sg0");
  Drive("/dev/sg1", 1)->ShortenNth(0x12, 1, 20, true);
  maxdrv = FindAtapiCD("/dev/sg", 2);
  ASSERT_EQ(maxdrv, 2);
  ASSERT_EQ(SelectPort(0), 1);
  EXPECT_EQ(SelectPort(1), 1);
  EXPECT_EQ(std::string(InquiryString), "TERNA   DVD-");
}

TEST_F(DiscoveryTest, SelectPortRetriesInquiryUpToOneHundredTimes) {
  for (int needed : {100, 101}) {
    ResetProgramState();
    host = sim::Host();
    auto drive = Drive("/dev/sg0");
    for (int i = 1; i < needed; ++i) drive->FailNth(0x12, i, sim::kBecomingReady);
    maxdrv = 1;
    std::strcpy(devtbl[0].dev_name, "/dev/sg0");
    EXPECT_EQ(SelectPort(0), needed <= 100 ? 1 : 0) << needed;
    EXPECT_EQ(host.log.size(), 100u) << needed;
    EXPECT_GT(gsg_fd, 0);  // stays open on the node either way
  }
}

TEST_F(DiscoveryTest, SelectPortOnVanishedNodeSendsNothing) {
  Drive("/dev/sg0");
  maxdrv = FindAtapiCD("/dev/sg", 1);
  ASSERT_EQ(maxdrv, 1);
  host.node("/dev/sg0").vanished = true;
  EXPECT_EQ(SelectPort(0), 0);
  EXPECT_TRUE(host.log.empty());
}

}  // namespace
}  // namespace ternavox::testing
