/*
 * Tests the microcontroller flash path against a simulated drive. Helper functions rebuild the
 * exact command blocks the drive must receive for each image form. Each test then compares the
 * host log with them, along with the simulated boot and main areas, the flash-mode state and the
 * refusal text. NewDrive clears the log after opening, so every comparison starts at the first
 * command of the flash. Each row builds a fresh drive, which keeps rows independent, except the
 * staging-buffer test, which relies on state carried from one flash to the next.
 */
#include "flash/microcontroller.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drive/microcontroller.h"
#include "drive/passthrough.h"
#include "package/package.h"
#include "package/params.h"
#include "tests/support/firmware_images.h"
#include "tests/support/harness.h"

namespace ternavox::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Cdb = std::array<uint8_t, 12>;

// Form and code sizes come from the test support's own constants, so the expected sequences do not
// depend on the production header's arithmetic.
constexpr std::size_t kBootForm = kMicroBootFormSize;
constexpr std::size_t kMainForm = kMicroMainFormSize;
constexpr std::size_t kCombinedForm = kMicroCombinedFormSize;
constexpr std::size_t kBootCode = kMicroBootCodeSize;
constexpr std::size_t kMainCode = kMicroMainCodeSize;
constexpr uint32_t kBlock = 65536;

// Fill bytes of the simulated flash before a flash; an area still holding them was never written,
// while an erased main area reads 0xFF instead.
constexpr uint8_t kOldBoot = 0x11;
constexpr uint8_t kOldMain = 0x22;

// The command blocks as the drive's command table gives them.
Cdb Mode(uint8_t enter, const std::array<uint8_t, 4>& p) {
  // Byte 2 selects entering (1) or leaving (0) flash mode; bytes 4..7 carry the four mode-change
  // parameters the simulated microcontroller compares with requiredParams.
  return {0xCC, 0x01, enter, 0x00, p[0], p[1], p[2], p[3], 0x01, 0x00, 0x00, 0x00};
}
Cdb Inquiry96() {
  return {0x12, 0x00, 0x00, 0x00, 96, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}
// The 16-bit value goes big-endian into bytes 2 and 3, so v = 0x1234 gives bytes 0x12, 0x34.
Cdb Check(uint8_t sub, uint8_t byte9, uint16_t v) {
  return {0xCC, sub, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0, 0, 0, 0, 0, byte9,
          0,    0};
}
// Boot and main erases differ only in byte 1; the boot-path variant (0x04) also clears blocks
// 3..29.
Cdb Erase(bool boot, uint8_t block) {
  return {0xCB, static_cast<uint8_t>(boot ? 0x04 : 0x14), 0, block, 0, 0, 0x01, 0, 0, 0, 0, 0};
}
// A 32-bit address fills bytes 2..5 and a 24-bit length fills bytes 6..8, both big-endian; block 3
// at 0x30000 with length 32768 gives 00 03 00 00 and 00 80 00.
Cdb AddressCommand(uint8_t sub, uint32_t address, uint32_t length, uint8_t b9, uint8_t b10,
                   uint8_t b11) {
  return {0xCB,
          sub,
          static_cast<uint8_t>(address >> 24),
          static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address),
          static_cast<uint8_t>(length >> 16),
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length),
          b9,
          b10,
          b11};
}
Cdb BootWrite(uint32_t length) {
  return AddressCommand(0x01, 0, length, 0x01, 0, 0);
}
Cdb BootSync() {
  return AddressCommand(0x02, 0, 32768, 0x01, 0, 0);
}

// The boot checksum check with the last two bytes of the boot code.
Cdb BootCheck(const uint8_t* boot) {
  return Check(0x04, 0x01, static_cast<uint16_t>(boot[kBootCode - 2] << 8 | boot[kBootCode - 1]));
}

// The main checksum is the first two trailer bytes, read big-endian from just past the main code.
uint16_t Checksum(const uint8_t* main) {
  return static_cast<uint16_t>(main[kMainCode] << 8 | main[kMainCode + 1]);
}

void Append(std::vector<Cdb>& seq, const std::vector<Cdb>& more) {
  seq.insert(seq.end(), more.begin(), more.end());
}

// One erase per block, 27 in all.
std::vector<Cdb> Erases(bool boot) {
  std::vector<Cdb> seq;
  for (uint8_t b = 3; b <= 29; ++b) seq.push_back(Erase(boot, b));
  return seq;
}

// Writes of w bytes through blocks 3..29, each with its own word sum, each block's sync after its
// last write.
std::vector<Cdb> MainWrites(const uint8_t* main, uint32_t w) {
  std::vector<Cdb> seq;
  for (uint32_t b = 3; b <= 29; ++b) {
    for (uint32_t a = b * kBlock; a < (b + 1) * kBlock; a += w) {
      // Main code starts at flash address 0x30000, so address 0x38000 sums the 32768 image bytes
      // from offset 0x8000.
      const uint16_t sum = sim::MicroWordSum(main + (a - 0x30000), w);
      seq.push_back(
          AddressCommand(0x11, a, w, 0, static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)));
    }
    // With w = 32768 each block gets two writes and one sync, 81 commands over the 27 blocks; with
    // w = 65536 it gets 54.
    seq.push_back(AddressCommand(0x12, b * kBlock, kBlock, 0, 0x01, 0));
  }
  return seq;
}

// With 32 KiB writes the sequence is 3 + 27 + 81 + 2 = 113 commands; the failure counts below are
// traced against it.
std::vector<Cdb> MainPath(const uint8_t* main, uint32_t w) {
  std::vector<Cdb> seq = {Mode(1, kMicroMainParams), Inquiry96(),
                          Check(0x06, 0x05, kMicroPreCheck)};
  Append(seq, Erases(false));
  Append(seq, MainWrites(main, w));
  Append(seq, {Check(0x06, 0x04, Checksum(main)), Mode(0, kMicroMainParams)});
  return seq;
}

// 31 commands with no final mode change, which is why the boot form leaves the drive in flash
// mode.
std::vector<Cdb> BootPath(const uint8_t* boot) {
  std::vector<Cdb> seq = {Mode(1, kMicroBootParams), BootWrite(32768), BootCheck(boot)};
  Append(seq, Erases(true));
  seq.push_back(BootSync());
  return seq;
}

// Entering flash mode uses the main parameters, yet neither the pre-check nor the main-block
// erases appear: the boot-path erases clear the main blocks before its writes. That makes 32
// commands before the first main write.
std::vector<Cdb> CombinedPath(const uint8_t* image) {
  const uint8_t* main = image + kBootForm;
  std::vector<Cdb> seq = {Mode(1, kMicroMainParams), Inquiry96(), BootWrite(32768),
                          BootCheck(image)};
  Append(seq, Erases(true));
  seq.push_back(BootSync());
  Append(seq, MainWrites(main, 32768));
  Append(seq, {Check(0x06, 0x04, Checksum(main)), Mode(0, kMicroMainParams)});
  return seq;
}

std::string HexCdb(const Cdb& c) {
  std::string s;
  char b[4];
  for (uint8_t v : c) {
    // Each byte takes three characters plus the terminator, which exactly fills b; the trailing
    // space separates "sent" from "expected" in the failure message.
    snprintf(b, sizeof b, "%02X ", v);
    s += b;
  }
  return s;
}

class MicroTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    drive = NewDrive("/dev/sg0");
  }

  // A drive with the microcontroller, its flash holding old code, opened as the current drive.
  std::shared_ptr<sim::Drive> NewDrive(const std::string& path) {
    auto d = AddOpenDrive(path);
    d->micro.present = true;
    d->micro.boot.assign(kBootCode, kOldBoot);
    d->micro.main.assign(kMainCode, kOldMain);
    // Clearing the log drops whatever opening the drive sent, so Sent() holds only flash commands.
    host.log.clear();
    return d;
  }

  std::vector<Cdb> Sent() const {
    std::vector<Cdb> seq;
    for (const sim::LogEntry& e : host.log) seq.push_back(e.cdb);
    return seq;
  }

  // The drive received exactly expected, in order; reports the first difference.
  void ExpectSequence(const std::vector<Cdb>& expected) const {
    const std::vector<Cdb> sent = Sent();
    // Only the common prefix is compared, so a shorter or longer log first reports its first
    // differing command; a pure length difference falls through to the size check.
    for (std::size_t i = 0; i < std::min(sent.size(), expected.size()); ++i) {
      if (sent[i] != expected[i]) {
        ADD_FAILURE() << "command " << i << ": sent " << HexCdb(sent[i]) << "expected "
                      << HexCdb(expected[i]);
        return;
      }
    }
    EXPECT_EQ(sent.size(), expected.size());
  }

  std::shared_ptr<sim::Drive> drive;
};

// Worked sums: 0x1234 + 0xFFFF = 0x11233, kept modulo 65536 as 0x1233; with three bytes only the
// word 0x0102 counts.
TEST(RnsasWordSum, BigEndianWordsModulo65536) {
  struct Row {
    Bytes bytes;
    int sum;
  };
  const std::vector<Row> rows = {
      {{0x12, 0x34, 0xFF, 0xFF}, 0x1233},
      {{0x01, 0x02, 0x03}, 0x0102},  // a lone last byte is no word
      {{}, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RnsasWordSum(r.bytes.data(), static_cast<long>(r.bytes.size())), r.sum);
  }
}

// Recognition by size and tag, of image 1 placed behind image 0.
TEST_F(MicroTest, RecognisesMainAndCombinedFormsByTag) {
  struct Row {
    const char* name;
    std::size_t size;
    std::size_t tagAt;
    const char* tag;
    int expected;
  };
  const std::vector<Row> rows = {
      {"main, G325", kMainForm, 8, "G325", 1},
      {"main, G328", kMainForm, 8, "G328", 1},
      {"main, G326", kMainForm, 8, "G326", 0},
      {"main, F325", kMainForm, 8, "F325", 0},
      {"main size + 1", kMainForm + 1, 8, "G325", 0},
      {"combined, tag behind the boot form", kCombinedForm, 32780, "G328", 1},
      {"combined, tag at the main-form place", kCombinedForm, 8, "G325", 0},
      {"boot form", kBootForm, 8, "G325", 0},
  };
  // The image sits at a nonzero start so the test can check that pBin and lBinStartAddr follow it.
  // Those fields are checked in every row, even rows where the image is not recognised.
  constexpr long kStart = 131072;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes image = PatternBytes(r.size, 3);
    // 32780 is the boot form (32772) plus the main form's tag offset 8, the place of the tag
    // inside a combined form.
    std::memcpy(&image[r.tagAt], r.tag, 4);
    PackageBuilder p;
    p.AddImage(PatternBytes(16), 0);
    p.AddImage(image, kStart);
    p.Load();
    iWhichBin = 1;
    EXPECT_EQ(UseRenesasFlash(), r.expected);
    EXPECT_EQ(lBinSize, static_cast<long>(r.size));
    EXPECT_EQ(lBinStartAddr, kStart);
    EXPECT_EQ(pBin, BinBuf + kStart);
  }
}

// An image whose size runs past the image area is not recognised, even when the bytes where its
// tag would sit (beyond the area, in another slot) read like one.
TEST_F(MicroTest, ImageRunningPastTheAreaIsNotRead) {
  // The image is placed so that a combined form's tag place (32780 in) falls exactly on
  // kTagInNextSlot, while only 16 bytes belong to it and its size is stated as a combined form.
  constexpr long kTagInNextSlot = static_cast<long>(kNewFwOffset - kImageAreaOffset) + 8;
  PackageBuilder p;
  p.AddImage(PatternBytes(16), 0, "G325");
  ImageSpec& img = p.AddImage(PatternBytes(16), kTagInNextSlot - 32780);
  img.size = static_cast<long>(kCombinedForm);
  p.Load();
  // Confirms that the outside bytes really read as a valid tag, so a result of 0 can come only
  // from the size bound.
  ASSERT_EQ(std::memcmp(BinBuf + kTagInNextSlot, "G325", 4), 0);
  iWhichBin = 1;
  EXPECT_EQ(UseRenesasFlash(), 0);
}

// Each form and flag: the exact commands, what ends up in the microcontroller's flash, and whether
// the drive was switched back.
TEST_F(MicroTest, CommandSequenceByForm) {
  const Bytes boot = MicroBootForm();
  const Bytes main = MicroMainForm('8');
  const Bytes combined = MicroCombinedForm();
  const Bytes mainOfCombined(combined.begin() + kBootForm, combined.end());
  struct Row {
    const char* name;
    const Bytes* image;
    int writeSize;
    int flashAll;
    std::vector<Cdb> expected;
    const uint8_t* bootCode;  // expected boot area, null: the old code stays
    const uint8_t* mainCode;  // expected main area, null: erased
    bool flashModeAfter;
    std::function<void(sim::MicroState&)> setup = nullptr;
  };
  const std::vector<Row> rows = {
      {"main", &main, 32768, 0, MainPath(main.data(), 32768), nullptr, main.data(), false},
      {"main, flash-all has no boot part to add", &main, 32768, 1, MainPath(main.data(), 32768),
       nullptr, main.data(), false},
      {"main in one write per block", &main, 65536, 0, MainPath(main.data(), 65536), nullptr,
       main.data(), false},
      {"combined without flash-all: main part only", &combined, 32768, 0,
       MainPath(mainOfCombined.data(), 32768), nullptr, mainOfCombined.data(), false},
      {"combined with flash-all: no INQUIRY comparison, no pre-check", &combined, 32768, 1,
       CombinedPath(combined.data()), combined.data(), mainOfCombined.data(), false,
       [](sim::MicroState& m) {
         // A wrong flash-mode INQUIRY and a zero pre-check would both fail the main path. Success
         // here shows the combined flash-all path checks neither.
         m.flashInquiry = {'X', 'Y'};
         m.preCheck = 0x0000;
       }},
      {"boot: main blocks erased, drive stays in flash mode", &boot, 32768, 0,
       BootPath(boot.data()), boot.data(), nullptr, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    drive = NewDrive("/dev/sg0");
    // The simulated microcontroller accepts the mode change only with these parameters: boot
    // parameters for the boot form, main parameters for the others.
    drive->micro.requiredParams = r.image == &boot ? kMicroBootParams : kMicroMainParams;
    if (r.setup) r.setup(drive->micro);
    Bytes image = *r.image;
    EXPECT_EQ(Renesas_Flash(image.data(), static_cast<long>(image.size()), r.writeSize, r.flashAll),
              1);
    ExpectSequence(r.expected);
    const sim::MicroState& m = drive->micro;
    EXPECT_EQ(m.flashMode, r.flashModeAfter);
    // The simulated drive reports its revision according to its mode, so this checks the mode from
    // the host's side too.
    EXPECT_EQ(drive->id.revision, r.flashModeAfter ? "1.FM" : "1.00");
    EXPECT_EQ(m.boot,
              r.bootCode ? Bytes(r.bootCode, r.bootCode + kBootCode) : Bytes(kBootCode, kOldBoot));
    EXPECT_EQ(m.main,
              r.mainCode ? Bytes(r.mainCode, r.mainCode + kMainCode) : Bytes(kMainCode, 0xFF));
  }
}

// A failing step ends the flash at once: the command that failed is the last one the drive saw.
TEST_F(MicroTest, FailureStopsAtTheFailingStep) {
  const sim::Sense kRefused{0x04, 0x44, 0x00};
  enum Form { kMain, kCombinedAll, kBoot };
  struct Row {
    const char* name;
    Form form;
    std::function<void(sim::Drive&, Bytes&)> setup;
    std::size_t commands;  // sent, the failing one included
    bool flashModeAfter;
    bool refused = false;  // the flash itself refused the image, before anything was erased
  };
  // Counts follow MainPath: 3 setup commands plus 27 erases make 30. Block 4's second write is the
  // fourth 0x11 write, 30 + 3 + 2 = 35. Block 3's sync comes after its two writes, 33. The boot
  // and combined counts follow BootPath and CombinedPath the same way.
  const std::vector<Row> rows = {
      {"mode change refused", kMain,
       [](sim::Drive& d, Bytes&) {
         d.micro.requiredParams = {{1, 2, 3, 4}};
       },
       1, false},
      {"flash-mode INQUIRY bytes differ", kMain,
       [](sim::Drive& d, Bytes&) {
         // This is the only row whose image counts as refused: the mismatch is found before
         // anything is erased, and the drive is left in flash mode.
         d.micro.flashInquiry = {'F', 'N'};
       },
       2, true, true},
      {"INQUIRY fails", kMain, [&](sim::Drive& d, Bytes&) { d.FailNth(0x12, 1, kRefused); }, 2,
       true},
      {"pre-check refused", kMain,
       [](sim::Drive& d, Bytes&) { d.micro.preCheck = kMicroPreCheck ^ 1; }, 3, true},
      {"fifth erase fails", kMain,
       [&](sim::Drive& d, Bytes&) { d.FailNth(0xCB, 5, kRefused, false, 1, 0x14); }, 3 + 5, true},
      {"second write of block 4 fails", kMain,
       [&](sim::Drive& d, Bytes&) { d.FailNth(0xCB, 4, kRefused, false, 1, 0x11); }, 30 + 5, true},
      {"sync of block 3 fails", kMain,
       [&](sim::Drive& d, Bytes&) { d.FailNth(0xCB, 1, kRefused, false, 1, 0x12); }, 30 + 3, true},
      {"main checksum wrong", kMain, [](sim::Drive&, Bytes& f) { f[kMainCode + 1] ^= 1; },
       30 + 81 + 1, true},
      {"switch back refused", kMain,
       [&](sim::Drive& d, Bytes&) { d.FailNth(0xCC, 2, kRefused, false, 1, 0x01); }, 30 + 81 + 2,
       true},
      {"flash-all: INQUIRY fails", kCombinedAll,
       [&](sim::Drive& d, Bytes&) { d.FailNth(0x12, 1, kRefused); }, 2, true},
      {"flash-all: boot checksum wrong", kCombinedAll,
       [](sim::Drive&, Bytes& f) { f[kBootCode - 1] ^= 1; }, 4, true},
      {"flash-all: boot sync fails", kCombinedAll,
       [&](sim::Drive& d, Bytes&) { d.FailNth(0xCB, 1, kRefused, false, 1, 0x02); }, 32, true},
      {"flash-all: main checksum wrong", kCombinedAll,
       [](sim::Drive&, Bytes& f) { f[kBootForm + kMainCode] ^= 0x80; }, 32 + 81 + 1, true},
      {"boot write fails", kBoot,
       [&](sim::Drive& d, Bytes&) { d.FailNth(0xCB, 1, kRefused, false, 1, 0x01); }, 2, true},
      {"boot checksum wrong", kBoot, [](sim::Drive&, Bytes& f) { f[kBootCode - 2] ^= 1; }, 3, true},
      {"boot sync fails", kBoot,
       [&](sim::Drive& d, Bytes&) { d.FailNth(0xCB, 1, kRefused, false, 1, 0x02); }, 31, true},
  };
  // The order must match the Form enumerators, which index this array.
  const Bytes forms[] = {MicroMainForm(), MicroCombinedForm(), MicroBootForm()};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    drive = NewDrive("/dev/sg0");
    // A copy, so the setup can corrupt checksum bytes without touching the shared forms.
    Bytes image = forms[r.form];
    r.setup(*drive, image);
    EXPECT_EQ(
        Renesas_Flash(image.data(), static_cast<long>(image.size()), 32768, r.form == kCombinedAll),
        0);
    EXPECT_EQ(host.log.size(), r.commands);
    EXPECT_EQ(drive->micro.flashMode, r.flashModeAfter);
    // The refusal text is set only when the flash rejected the image itself; every other row fails
    // on the drive's answer and leaves it empty.
    EXPECT_EQ(sRnsasRefusal[0] != '\0', r.refused) << sRnsasRefusal;
  }
}

// Nothing that the drive could take for a flash is sent for an unusable size, write size or
// staging buffer.
TEST_F(MicroTest, UnusableArgumentsSendNothing) {
  const Bytes boot = MicroBootForm();
  const Bytes main = MicroMainForm();
  const Bytes combined = MicroCombinedForm();
  struct Row {
    const char* name;
    const Bytes* image;
    long size;
    int writeSize;
    int flashAll;
    bool failAllocation = false;
  };
  const std::vector<Row> rows = {
      {"size of no form", &main, static_cast<long>(kMainForm - 1), 32768, 0},
      {"boot write size above 32 KiB", &boot, static_cast<long>(kBootForm), 32769, 0},
      {"main write size above a block", &main, static_cast<long>(kMainForm), 65537, 0},
      {"main write size 0", &main, static_cast<long>(kMainForm), 0, 0},
      {"boot write size 0", &boot, static_cast<long>(kBootForm), 0, 0},
      {"combined main part, write size 0", &combined, static_cast<long>(kCombinedForm), 0, 0},
      {"combined flash-all, write size above the boot code", &combined,
       static_cast<long>(kCombinedForm), 65536, 1},
      {"combined flash-all, write size 0", &combined, static_cast<long>(kCombinedForm), 0, 1},
      {"staging buffer not allocated", &main, static_cast<long>(kMainForm), 32768, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Freeing the buffer makes each row allocate again through gRnsasAlloc, so the null-returning
    // allocator takes effect only in its row.
    ReleaseRnsasBuf();
    gRnsasAlloc = r.failAllocation ? +[](std::size_t) -> void* { return nullptr; } : std::malloc;
    Bytes image = *r.image;
    EXPECT_EQ(Renesas_Flash(image.data(), r.size, r.writeSize, r.flashAll), 0);
    EXPECT_TRUE(host.log.empty());
    // A refused size or write size still allocates the staging buffer, so the buffer is null only
    // after a failed allocation.
    EXPECT_EQ(gRnsasBuf == nullptr, r.failAllocation);
    // A refusal of its own, saying that nothing was sent.
    EXPECT_TRUE(std::string(sRnsasRefusal).find("nothing of ") != std::string::npos)
        << sRnsasRefusal;
  }
}

// A second drive of the run gets the same staging buffer, zeroed again.
TEST_F(MicroTest, StagingBufferIsReusedAndZeroed) {
  Bytes boot = MicroBootForm();
  ASSERT_EQ(Renesas_Flash(boot.data(), static_cast<long>(boot.size()), 32768, 0), 1);
  unsigned char* const first = gRnsasBuf;
  ASSERT_NE(first, nullptr);
  // Dirtying the whole buffer makes any byte the second flash fails to clear show up below.
  std::memset(first, 0xAA, kRnsasBufSize);

  // NewDrive makes the second drive current, so the next flash goes to it with the buffer kept
  // from the first.
  auto second = NewDrive("/dev/sg1");
  Bytes boot2 = MicroBootForm(21);
  ASSERT_EQ(Renesas_Flash(boot2.data(), static_cast<long>(boot2.size()), 32768, 0), 1);
  EXPECT_EQ(gRnsasBuf, first);
  EXPECT_EQ(second->micro.boot, Bytes(boot2.begin(), boot2.begin() + kBootCode));
  // Past the staged boot form the buffer must read zero, so the 0xAA fill was cleared before
  // reuse.
  EXPECT_EQ(Bytes(gRnsasBuf + kBootForm, gRnsasBuf + kRnsasBufSize),
            Bytes(kRnsasBufSize - kBootForm, 0));
}

}  // namespace
}  // namespace ternavox::testing
