// Microcontroller command set of the emulated drive: flash mode on and off, block erase, writes
// checked against their word sums, syncs that program the staged bytes, and the checksum checks
// computed by the drive itself.
#include <algorithm>
#include <cstring>

#include "sim/bytes.h"
#include "sim/drive.h"

namespace ternavox::sim {
namespace {

constexpr uint8_t kOpFlash = 0xCB;
constexpr uint8_t kOpMode = 0xCC;

// The 0xCB subcommands put the boot variant in the low nibble and the main variant at that value
// plus 0x10. The value 0x01 is both the 0xCC mode change and the 0xCB boot write, told apart by
// opcode.
constexpr uint8_t kSubModeChange = 0x01;
constexpr uint8_t kSubBootChecksum = 0x04;
constexpr uint8_t kSubChecksum = 0x06;
constexpr uint8_t kSubBootWrite = 0x01;
constexpr uint8_t kSubBootSync = 0x02;
constexpr uint8_t kSubBootErase = 0x04;
constexpr uint8_t kSubMainWrite = 0x11;
constexpr uint8_t kSubMainSync = 0x12;
constexpr uint8_t kSubMainErase = 0x14;

constexpr uint8_t kModeChangeByte8 = 0x01;
constexpr uint8_t kBootByte9 = 0x01;  // boot write, sync and checksum check
constexpr uint8_t kPreCheckByte9 = 0x05;
constexpr uint8_t kFinalCheckByte9 = 0x04;
constexpr uint8_t kEraseByte6 = 0x01;

constexpr Sense kNotErased{0x03, 0x0C, 0x00};  // programming over a block not erased

// Reassigns only on a size mismatch, so an area that was filled beforehand at the right size is
// kept as the old flash.
void Size(std::vector<uint8_t>& area, std::size_t size) {
  if (area.size() != size) area.assign(size, kMicroErased);
}

void SizeAreas(MicroState& m) {
  Size(m.boot, kMicroBootSize);
  Size(m.main, kMicroMainSize);
  Size(m.bootStage, kMicroBootSize);
  Size(m.mainStage, kMicroMainSize);
}

// Flash mode shows its own two bytes in place of the last two revision characters.
void EnterFlashMode(Drive& d, const std::array<uint8_t, 4>& params) {
  MicroState& m = d.micro;
  // Saves the revision only on the first entry; a repeated enter would otherwise save the already
  // altered text, and the switch back could not restore it.
  if (!m.flashMode) {
    m.normalRevision = d.id.revision;
    std::string shown = d.id.revision;
    // Padding guarantees four characters: "1.07" with 'F', 'M' becomes "1.FM", and "1" becomes "1
    // FM".
    shown.resize(4, ' ');
    shown[2] = static_cast<char>(m.flashInquiry[0]);
    shown[3] = static_cast<char>(m.flashInquiry[1]);
    d.id.revision = shown;
  }
  m.flashMode = true;
  // Overwritten on every enter, so the switch back must carry the parameters of the latest one.
  m.params = params;
}

Sense ModeChange(Drive& d, const Command& cmd) {
  MicroState& m = d.micro;
  const uint8_t enter = cmd.cdb[2];
  if (enter > 1 || cmd.cdb[8] != kModeChangeByte8) return kInvalidField;
  const std::array<uint8_t, 4> params{cmd.cdb[4], cmd.cdb[5], cmd.cdb[6], cmd.cdb[7]};
  if (enter) {
    if (m.requiredParams && *m.requiredParams != params) return kInvalidField;
    EnterFlashMode(d, params);
    return kGood;
  }
  // Leaving is refused outside flash mode, and also when bytes 4-7 differ from those of the last
  // entry.
  if (!m.flashMode) return kSequenceError;
  if (params != m.params) return kInvalidField;
  m.flashMode = false;
  d.id.revision = m.normalRevision;
  return kGood;
}

Sense BootChecksum(MicroState& m, const Command& cmd) {
  if (cmd.cdb[9] != kBootByte9) return kInvalidField;
  // Sums the staged boot code, not the programmed one; a boot sync erases the stage again, so this
  // check only sees the writes made before that sync.
  const uint16_t sum = MicroWordSum(m.bootStage.data(), kMicroBootSumLength);
  return sum == GetBe16(&cmd.cdb[2]) ? kGood : kMiscompare;
}

Sense Checksum(MicroState& m, const Command& cmd) {
  const uint16_t value = GetBe16(&cmd.cdb[2]);
  // Byte 9 picks the check: 5 is the pre-check against preCheck, and 4 is the final check of the
  // word sum over the whole programmed main area, all 27 blocks.
  if (cmd.cdb[9] == kPreCheckByte9) {
    return !m.preCheck || *m.preCheck == value ? kGood : kMiscompare;
  }
  if (cmd.cdb[9] != kFinalCheckByte9) return kInvalidField;
  return MicroWordSum(m.main.data(), m.main.size()) == value ? kGood : kMiscompare;
}

Sense ModeCommand(Drive& d, Command& cmd) {
  MicroState& m = d.micro;
  if (!m.present) return kInvalidOpcode;
  SizeAreas(m);
  if (cmd.cdb[1] == kSubModeChange) return ModeChange(d, cmd);
  if (cmd.cdb[1] != kSubBootChecksum && cmd.cdb[1] != kSubChecksum) return kInvalidField;
  // The mode change works in either mode; both checksum checks need flash mode.
  if (!m.flashMode) return kSequenceError;
  return cmd.cdb[1] == kSubBootChecksum ? BootChecksum(m, cmd) : Checksum(m, cmd);
}

// Both variants erase a main block; the boot code is replaced by its sync alone.
Sense Erase(MicroState& m, const Command& cmd) {
  const uint32_t block = cmd.cdb[3];
  if (cmd.cdb[6] != kEraseByte6 || block < kMicroFirstBlock || block > kMicroLastBlock) {
    return kInvalidField;
  }
  // Block 5 lands at (5 - 3) x 65536 = 0x20000 in main, which is flash address 0x50000. The boot
  // erase's block 0 is below the first block and is refused.
  const std::size_t at = (block - kMicroFirstBlock) * kMicroBlockSize;
  std::fill_n(m.main.begin() + static_cast<long>(at), kMicroBlockSize, kMicroErased);
  return kGood;
}

Sense Write(MicroState& m, Command& cmd, bool boot) {
  const uint32_t address = GetBe32(&cmd.cdb[2]);
  const uint32_t length = GetBe24(&cmd.cdb[6]);
  // The transfer may be longer than bytes 6-8 ask for, but never shorter; only that many bytes are
  // staged and reported as transferred.
  if (cmd.direction != Direction::Out || cmd.data == nullptr || cmd.length < length) {
    return kInvalidField;
  }
  uint8_t* stage = nullptr;
  if (boot) {
    if (cmd.cdb[9] != kBootByte9 || GetBe16(&cmd.cdb[10]) != 0) return kInvalidField;
    if (std::size_t{address} + length > kMicroBootSize) return kInvalidField;
    stage = m.bootStage.data() + address;
  } else {
    if (cmd.cdb[9] != 0 || address < kMicroMainBase) return kInvalidField;
    if (std::size_t{address - kMicroMainBase} + length > kMicroMainSize) return kInvalidField;
    // Only main writes carry a word sum, and it is checked before anything is staged, so a refused
    // write leaves the stage untouched.
    if (MicroWordSum(cmd.data, length) != GetBe16(&cmd.cdb[10])) return kMiscompare;
    stage = m.mainStage.data() + (address - kMicroMainBase);
  }
  std::memcpy(stage, cmd.data, length);
  cmd.transferred = length;
  return kGood;
}

Sense Sync(MicroState& m, const Command& cmd, bool boot) {
  const uint32_t address = GetBe32(&cmd.cdb[2]);
  const uint32_t length = GetBe24(&cmd.cdb[6]);
  if (boot) {
    if (address != 0 || length != kMicroBootSize || cmd.cdb[9] != kBootByte9) {
      return kInvalidField;
    }
    // The boot code is replaced whole, with no erase check, and the stage then returns to 0xFF for
    // the next writes.
    m.boot = m.bootStage;
    std::fill(m.bootStage.begin(), m.bootStage.end(), kMicroErased);
    return kGood;
  }
  // A main sync takes exactly one aligned 64 KiB block at or above 0x30000, with byte 9 zero and
  // byte 10 at most 1.
  if (address % kMicroBlockSize != 0 || address < kMicroMainBase || length != kMicroBlockSize ||
      cmd.cdb[9] != 0 || cmd.cdb[10] > 1) {
    return kInvalidField;
  }
  const std::size_t at = address - kMicroMainBase;
  // Address 0x1E0000 (block 30) gives offset 0x1B0000, which equals the size of main itself, and
  // is refused.
  if (at >= kMicroMainSize) return kInvalidField;
  const auto block = m.main.begin() + static_cast<long>(at);
  // Every byte of the target block must still be 0xFF from an erase; otherwise nothing is
  // programmed and the stage keeps its bytes.
  if (std::any_of(block, block + kMicroBlockSize, [](uint8_t b) { return b != kMicroErased; })) {
    return kNotErased;
  }
  const auto staged = m.mainStage.begin() + static_cast<long>(at);
  std::copy_n(staged, kMicroBlockSize, block);
  std::fill_n(staged, kMicroBlockSize, kMicroErased);
  return kGood;
}

Sense FlashCommand(Drive& d, Command& cmd) {
  MicroState& m = d.micro;
  if (!m.present) return kInvalidOpcode;
  SizeAreas(m);
  // Every 0xCB subcommand, erase included, needs flash mode. The check comes after SizeAreas, so
  // the areas are sized even when the command is refused.
  if (!m.flashMode) return kSequenceError;
  switch (cmd.cdb[1]) {
    case kSubBootErase:
    case kSubMainErase:
      return Erase(m, cmd);
    case kSubBootWrite:
      return Write(m, cmd, true);
    case kSubMainWrite:
      return Write(m, cmd, false);
    case kSubBootSync:
      return Sync(m, cmd, true);
    case kSubMainSync:
      return Sync(m, cmd, false);
    default:
      return kInvalidField;
  }
}

}  // namespace

uint16_t MicroWordSum(const uint8_t* data, std::size_t size) {
  uint32_t sum = 0;
  // A trailing odd byte is left out. For example, 12 34 FF FF gives 0x1234 + 0xFFFF = 0x11233,
  // kept as 0x1233.
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += GetBe16(data + i);
  return static_cast<uint16_t>(sum);
}

void InstallMicrocontrollerCommands(Drive& drive) {
  drive.Handle(kOpFlash, FlashCommand);
  drive.Handle(kOpMode, ModeCommand);
}

}  // namespace ternavox::sim
