// Vendor command set of the emulated drive: the extended INQUIRY block, the download channel and
// its read-back, flash contents, flash identification, XBYTE registers, drive memory, EEPROM and
// the firmware extension.

#include <algorithm>
#include <cstring>

#include "sim/bytes.h"
#include "sim/cipher.h"
#include "sim/download.h"
#include "sim/drive.h"
#include "sim/handshake.h"
#include "sim/maintenance.h"
#include "sim/profile.h"
#include "sim/protocol.h"

namespace ternavox::sim {
namespace {

// 0xDF sub-codes (byte 1).
constexpr uint8_t kSubZero = 0x00;        // byte 2 names the command
constexpr uint8_t kZeroHandshake = 0x0A;  // byte 2: post-flash handshake
constexpr uint8_t kZeroClose = 0x40;      // byte 2: closing command of the marker write
constexpr uint8_t kSubReadXbyte = 0x03;
constexpr uint8_t kSubWriteXbyte = 0x04;
constexpr uint8_t kSubFlashInfo = 0x11;  // byte 2: 0 identification, 1 zone map
constexpr uint8_t kSubReadMemory = 0x83;
constexpr uint8_t kSubReadEeprom = 0x89;
constexpr uint8_t kSubWriteEeprom = 0x8A;
// Equals kZeroHandshake in value, but this one is matched in byte 1 and that one in byte 2, so
// they do not clash.
constexpr uint8_t kSubLs2Nls = 0x0A;
constexpr uint8_t kXbyteSpace = 0x01;  // byte 4 of the XBYTE commands

// Matched in bytes 1 and 2 of the firmware-extension opcode; any other pair is refused.
constexpr uint8_t kFWExtensionPage = 0x0E;
constexpr uint8_t kFWExtensionSub = 0x02;

// Fixed size of the XBYTE, flash-info, memory and EEPROM answers before any cut.
constexpr std::size_t kVendorAnswerSize = 128;

// Copies size bytes to block offset at, dropping whatever would pass the end of the block.
void PutClipped(uint8_t* block, std::size_t at, const uint8_t* bytes, std::size_t size) {
  // A start at or past the block end copies nothing; otherwise the copy is clipped. For example, a
  // 16-byte key placed at kBlockSize - 4 keeps 4 bytes.
  if (at >= kBlockSize) return;
  std::memcpy(block + at, bytes, std::min(size, kBlockSize - at));
}

// Byte 0 holds the type and byte 1 stays zero; first and last go big-endian into bytes 2-4 and
// 5-7. Zone {2, 0x012345, 0x0789AB} becomes 02 00 01 23 45 07 89 AB.
std::array<uint8_t, kZoneSize> ZoneEntry(const Zone& z) {
  std::array<uint8_t, kZoneSize> e{};
  e[0] = z.type;
  PutBe24(e.data() + 2, z.first);
  PutBe24(e.data() + 5, z.last);
  return e;
}

// size bytes of source from offset; fill beyond its end.
std::vector<uint8_t> Window(const std::vector<uint8_t>& source, std::size_t offset,
                            std::size_t size, uint8_t fill) {
  // Starts fully filled, so an offset past the source yields only fill. For example, flash {11 22}
  // read at offset 1 for 4 bytes gives 22 FF FF FF.
  std::vector<uint8_t> out(size, fill);
  if (offset < source.size()) {
    const std::size_t n = std::min(size, source.size() - offset);
    std::memcpy(out.data(), source.data() + offset, n);
  }
  return out;
}

Sense AnswerVector(Command& cmd, const std::vector<uint8_t>& data) {
  Drive::Answer(cmd, data.data(), data.size());
  return kGood;
}

// READ BUFFER mode 1: buffer 1 is the download buffer, buffer 0xF0 the flash contents.
Sense ReadBuffer(Drive& d, Command& cmd) {
  const uint8_t mode = cmd.cdb[1];
  const uint8_t buffer = cmd.cdb[2];
  const uint32_t offset = GetBe24(&cmd.cdb[3]);
  const uint32_t length = GetBe24(&cmd.cdb[6]);
  // Only the read-back mode is served; buffer 1 is read from the download buffer and buffer
  // kBufferFlash from the flash.
  if (mode != kModeReadBack) return kInvalidField;
  if (buffer == kBufferDownload) {
    std::vector<uint8_t> data = Window(d.vendor.downloadBuffer, offset, length, 0);
    // Each non-empty read-back uses up one injected mismatch and inverts its first byte; a
    // zero-length read leaves the count alone.
    if (d.vendor.readBackMismatches > 0 && !data.empty()) {
      --d.vendor.readBackMismatches;
      data[0] ^= 0xFF;
    }
    return AnswerVector(cmd, data);
  }
  if (buffer != kBufferFlash) return kInvalidField;
  std::vector<uint8_t> data = Window(d.vendor.flash, offset, length, kErasedFlash);
  if (d.vendor.demandsProtection) {
    // A protected flash read must cover whole cipher blocks, so a 100-byte read is refused. A
    // cipher failure becomes kInternalFailure rather than an answer.
    if (length % kCipherBlock != 0) return kInvalidField;
    if (!CbcInPlace(d.vendor.transferKey, d.vendor.transferIv, data.data(), data.size(), true))
      return kInternalFailure;
  }
  return AnswerVector(cmd, data);
}

// WRITE BUFFER mode 5 buffer 1: plain chunks go to the download buffer at their offset; profiles
// and commits are kept as they came, and commits program the flash.
Sense WriteBuffer(Drive& d, Command& cmd) {
  if (cmd.cdb[1] != kModeDownload || cmd.cdb[2] != kBufferDownload) return kInvalidField;
  const uint8_t control = cmd.cdb[9];
  const uint32_t offset = GetBe24(&cmd.cdb[3]);
  const uint32_t length = GetBe24(&cmd.cdb[6]);
  const bool hasData = cmd.direction == Direction::Out && cmd.data != nullptr;
  VendorState& v = d.vendor;
  // A zero-length chunk succeeds without touching anything. Otherwise the host must send data out
  // with at least length bytes, and HoldChunk may refuse the chunk before the buffer changes.
  if (control == kControlChunk) {
    if (length == 0) return kGood;
    if (!hasData || cmd.length < length) return kInvalidField;
    if (const Sense held = HoldChunk(d, cmd); !held.Good()) return held;
    // Grows the buffer with zeros so offset + length fits before the copy; bytes no chunk wrote
    // stay 0.
    if (v.downloadBuffer.size() < std::size_t{offset} + length) {
      v.downloadBuffer.resize(std::size_t{offset} + length, 0);
    }
    std::memcpy(v.downloadBuffer.data() + offset, cmd.data, length);
    return kGood;
  }
  // A profile that ReceiveProfile refuses returns before being recorded; every other control
  // write, refused commits included, reaches controlWrites before a commit is attempted.
  if (control == kProfileControl) {
    const Sense taken = ReceiveProfile(d, cmd);
    if (!taken.Good()) return taken;
  }
  ControlWrite w;
  w.control = control;
  w.byte10 = cmd.cdb[10];
  w.offset = offset;
  w.length = length;
  // Keeps every byte the host sent (cmd.length), which may exceed the length in the command block.
  if (hasData) w.data.assign(cmd.data, cmd.data + cmd.length);
  v.controlWrites.push_back(w);
  if (control == kControlCommit || control == kControlCommitAll) return ProgramCommit(d, cmd, w);
  return kGood;
}

// Address of the XBYTE commands: bytes 3-4 are 00 01, byte 5 bits 31-24, bytes 6-8 bits 23-0.
bool XbyteAddress(const Command& cmd, uint32_t& address) {
  if (cmd.cdb[3] != 0 || cmd.cdb[4] != kXbyteSpace) return false;
  address = GetBe32(&cmd.cdb[5]);
  return true;
}

Sense ReadXbyte(Drive& d, Command& cmd) {
  uint32_t address = 0;
  if (!XbyteAddress(cmd, address)) return kInvalidField;
  std::vector<uint8_t> data(kVendorAnswerSize, 0);
  // Reads 128 consecutive registers from address; a register never written reads 0.
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto it = d.vendor.xbyte.find(address + static_cast<uint32_t>(i));
    if (it != d.vendor.xbyte.end()) data[i] = it->second;
  }
  return AnswerVector(cmd, data);
}

Sense WriteXbyte(Drive& d, Command& cmd) {
  uint32_t address = 0;
  if (!XbyteAddress(cmd, address)) return kInvalidField;
  const uint8_t value = cmd.cdb[9];
  // Stores the value before the hook runs, so the hook sees it and may change other registers.
  d.vendor.xbyte[address] = value;
  if (d.vendor.onXbyteWrite) d.vendor.onXbyteWrite(d.vendor, address, value);
  return kGood;
}

// 0xDF 0x11: byte 2 = 0 answers the flash identification, 1 the zone map (8-byte entries).
Sense FlashInfo(Drive& d, Command& cmd) {
  // The identification is copied into 128 zero bytes and the answer is cut to flashIdAnswerBytes;
  // a value of 2 returns only the first two ID bytes.
  std::vector<uint8_t> data(kVendorAnswerSize, 0);
  if (cmd.cdb[2] == 0x00) {
    std::copy(d.vendor.flashId.begin(), d.vendor.flashId.end(), data.begin());
    Drive::Answer(cmd, data.data(),
                  std::min<std::size_t>(data.size(), d.vendor.flashIdAnswerBytes));
    return kGood;
  }
  if (cmd.cdb[2] != 0x01) return kInvalidField;
  // Zone entries are copied only while a whole entry still fits in the 128-byte answer.
  for (std::size_t k = 0; k < d.vendor.zones.size() && (k + 1) * kZoneSize <= data.size(); ++k) {
    const auto entry = ZoneEntry(d.vendor.zones[k]);
    std::copy(entry.begin(), entry.end(), data.begin() + static_cast<long>(k * kZoneSize));
  }
  return AnswerVector(cmd, data);
}

Sense ReadMemory(Drive& d, Command& cmd) {
  // Byte 4 selects the memory and bytes 6-8 give a 24-bit address. An unknown selector reads as
  // the empty kNone and answers 128 zeros; kNone is static so the conditional can bind to it.
  const uint8_t selector = cmd.cdb[4];
  const uint32_t address = GetBe24(&cmd.cdb[6]);
  auto it = d.vendor.memory.find(selector);
  static const std::vector<uint8_t> kNone;
  return AnswerVector(
      cmd, Window(it == d.vendor.memory.end() ? kNone : it->second, address, kVendorAnswerSize, 0));
}

Sense ReadEeprom(Drive& d, Command& cmd) {
  // The EEPROM address is 16 bits from bytes 7-8; bytes past the stored EEPROM read 0.
  const uint32_t address = GetBe16(&cmd.cdb[7]);
  return AnswerVector(cmd, Window(d.vendor.eeprom, address, kVendorAnswerSize, 0));
}

Sense VendorCommand(Drive& d, Command& cmd) {
  // Byte 1 picks the sub-command; sub-code zero goes on to byte 2, and any unknown value is
  // refused.
  switch (cmd.cdb[1]) {
    case kSubZero:
      if (cmd.cdb[2] == kZeroHandshake) return HandshakeCommand(d, cmd);
      if (cmd.cdb[2] == kZeroClose) return CloseMaintenance(d, cmd);
      return kInvalidField;
    case kSubReadXbyte:
      return ReadXbyte(d, cmd);
    case kSubWriteXbyte:
      return WriteXbyte(d, cmd);
    case kSubFlashInfo:
      return FlashInfo(d, cmd);
    case kSubReadMemory:
      return ReadMemory(d, cmd);
    case kSubReadEeprom:
      return ReadEeprom(d, cmd);
    case kSubWriteEeprom:
      return WriteEeprom(d, cmd);
    case kSubLs2Nls:
      return Ls2Nls(d, cmd);
    default:
      return kInvalidField;
  }
}

Sense FWExtension(Drive& d, Command& cmd) {
  if (cmd.cdb[1] != kFWExtensionPage || cmd.cdb[2] != kFWExtensionSub) return kInvalidField;
  // Answers the whole firmware-extension array without further checks.
  Drive::Answer(cmd, d.vendor.fwExtension.data(), d.vendor.fwExtension.size());
  return kGood;
}

}  // namespace

// Examples: 0x01 and 0x81 announce (low bits 1); 0x82 announces (low 2 with bit 7); 0x02 and 0x80
// do not.
bool AnnouncesProtection(uint8_t c) {
  const uint8_t low = c & 0x0F;
  return low == 1 || (low > 1 && (c & 0x80) != 0);
}

bool ProtectionAnnounced(const VendorState& v) {
  // False while no cipher byte has been noted, even when the drive demands protection.
  return v.demandsProtection && v.announcedCipher && AnnouncesProtection(*v.announcedCipher);
}

void NoteCapabilityAnswer(VendorState& v, const Command& cmd) {
  // Clears both first, so a later answer that is cut, untagged or too short withdraws what an
  // earlier one announced.
  v.announcedFlags.reset();
  v.announcedCipher.reset();
  // The cipher byte counts only if it actually reached the host, which needs more than kCipherAt
  // bytes moved.
  if (cmd.data == nullptr || cmd.transferred <= kCipherAt) return;
  const uint8_t* a = cmd.data;
  const bool tagged = std::memcmp(a + kTagAt, "BRINDLEX", kTagSize) == 0 ||
                      std::memcmp(a + kTagAt, "EXTRAINQ", kTagSize) == 0;
  if (!tagged || GetBe16(a + kLengthAt) < 10) return;
  v.announcedFlags = a[kUpdateFlagsAt];
  v.announcedCipher = a[kCipherAt];
}

// Returns 0, leaving the data untouched, when the drive offers no block.
std::size_t FillExtendedInquiry(const VendorState& v, uint8_t* data) {
  if (!v.extendedInquiry) return 0;
  // Clears everything from the tag to the block end, so a tag shorter than kTagSize is padded with
  // zeros and unused zone space reads 0.
  std::memset(data + kTagAt, 0, kBlockSize - kTagAt);
  std::memcpy(data + kTagAt, v.tag.data(), std::min(kTagSize, v.tag.size()));
  // The default length counts from the flash ID to the block end; the test expects 134 for it.
  const uint16_t length = v.blockLength.value_or(kBlockSize - kFlashIdAt);
  PutBe16(data + kLengthAt, length);
  const std::array<uint8_t, 4> id = v.blockFlashId.value_or(v.flashId);
  std::copy(id.begin(), id.end(), data + kFlashIdAt);
  data[kBankCountAt] = v.bankCount;
  data[kUpdateFlagsAt] = v.updateFlags;
  data[kCipherAt] = v.cipherCapability;
  // The zone count byte is capped at 255; entries that run past the block are clipped by
  // PutClipped.
  const std::size_t n = std::min<std::size_t>(v.zones.size(), 0xFF);
  data[kZoneCountAt] = static_cast<uint8_t>(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto entry = ZoneEntry(v.zones[k]);
    PutClipped(data, kZonesAt + kZoneSize * k, entry.data(), entry.size());
  }
  uint8_t revision[4] = {};
  std::memcpy(revision, v.bootRevision.data(), std::min<std::size_t>(4, v.bootRevision.size()));
  // The boot revision and the transfer key follow the zone entries, so their offsets move with n.
  // With two zones the revision lands at 132 and the key at 136, while the IV stays at kIvAt.
  PutClipped(data, kZonesAt + kZoneSize * n, revision, sizeof revision);
  PutClipped(data, kKeyBase + kKeyStep * n, v.transferKey.data(), v.transferKey.size());
  PutClipped(data, kIvAt, v.transferIv.data(), v.transferIv.size());
  // A configured size above kBlockSize is cut to it.
  return std::min(v.answerSize, kBlockSize);
}

void InstallVendorCommands(Drive& drive) {
  // Each opcode is bound to its handler on this drive; this needs to run before those commands are
  // executed.
  drive.Handle(kOpReadBuffer, ReadBuffer);
  drive.Handle(kOpWriteBuffer, WriteBuffer);
  drive.Handle(kOpVendor, VendorCommand);
  drive.Handle(kOpFWExtension, FWExtension);
}

}  // namespace ternavox::sim
