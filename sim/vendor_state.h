// State of the emulated drive behind the vendor command set (extended INQUIRY block, flash
// identification, memory, EEPROM, download buffer, flash contents). Every field is plain data a
// test may set before the program talks to the drive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ternavox::sim {

struct Command;

inline constexpr uint8_t kErasedFlash = 0xFF;  // what erased flash reads

// One zone entry of the extended INQUIRY block: offsets are 24-bit, last inclusive.
struct Zone {
  uint8_t type = 0;
  uint32_t first = 0;
  uint32_t last = 0;
};

// A download-channel command with a control value other than a plain chunk (profile, commit).
struct ControlWrite {
  uint8_t control = 0;        // byte 9
  uint8_t byte10 = 0;         // bank number of a bank-wise transfer
  uint32_t offset = 0;        // bytes 3-5
  uint32_t length = 0;        // bytes 6-8
  std::vector<uint8_t> data;  // what the host sent with it (empty for none)
};

// A commit the drive carried out: the control value, the flash range it programmed, whether it
// deciphered a protected bank in it and whether the commit carried a MAC (which then matched).
struct Commit {
  uint8_t control = 0;
  uint8_t byte10 = 0;
  uint32_t flashOffset = 0;
  uint32_t size = 0;
  bool deciphered = false;
  bool withMac = false;
  bool operator==(const Commit&) const = default;
};

struct VendorState {
  // Extended INQUIRY block (INQUIRY with control byte 0x40). Without it the drive answers such an
  // INQUIRY with its 96 standard bytes.
  bool extendedInquiry = true;
  std::string tag = "BRINDLEX";         // bytes 96-103, 8 characters
  std::optional<uint16_t> blockLength;  // L (104-105); default: every byte up to 239
  std::size_t answerSize = 240;         // bytes the drive returns (at most 240); its byte 4 says so
  // An adapter between host and drive that caps INQUIRY data: of every extended INQUIRY (control
  // byte 0x40, allocation length 240) only this many bytes reach the host. The drive's answer,
  // byte 4 included, stays what the drive sent. Other INQUIRY commands pass whole.
  std::optional<std::size_t> extendedAnswerCut;
  std::array<uint8_t, 4> flashId{0xC2, 0x20, 0x00, 0x09};  // the chip; the command form answers it
  std::optional<std::array<uint8_t, 4>>
      blockFlashId;                       // bytes 106-109 when they differ from flashId
  uint8_t bankCount = 16;                 // N, byte 111
  uint8_t updateFlags = 0;                // byte 112
  uint8_t cipherCapability = 0;           // byte 114 (0x01: protected transfers)
  std::vector<Zone> zones;                // n (byte 115) and the entries from byte 116
  std::string bootRevision = "0B01";      // 4 characters at 116 + 8n
  std::array<uint8_t, 16> transferKey{};  // at 120 + 8n
  std::array<uint8_t, 16> transferIv{};   // at 224

  // Flash contents come back enciphered (AES-128-CBC under transferKey, each read a chain of its
  // own from transferIv), and profiles must arrive enciphered with their MAC. Set cipherCapability
  // to match when the drive should say so.
  bool demandsProtection = false;

  // Bytes the flash identification command form actually returns (the rest stays untouched).
  uint32_t flashIdAnswerBytes = 128;

  // XBYTE space: unset addresses read 0. onXbyteWrite, when set, runs after each stored write and
  // may change other registers (a status bit that follows a control bit).
  std::map<uint32_t, uint8_t> xbyte;
  std::function<void(VendorState&, uint32_t address, uint8_t value)> onXbyteWrite;

  // Drive memory by selector, from address 0; EEPROM from address 0. Beyond the end reads 0.
  std::map<uint8_t, std::vector<uint8_t>> memory;
  std::vector<uint8_t> eeprom;

  // Firmware extension of the running firmware.
  std::array<uint8_t, 16> fwExtension{};

  // Download buffer: plain chunks land at their offset; it grows as they arrive, unread bytes are
  // 0. A commit programs it into the flash and empties it.
  std::vector<uint8_t> downloadBuffer;
  // Profiles and commits as they arrived, in order (refused commits too).
  std::vector<ControlWrite> controlWrites;
  // Commits the drive carried out, in order.
  std::vector<Commit> commits;
  // Profile blocks the drive took, plain (deciphered when they came protected), in order.
  std::vector<std::vector<uint8_t>> profiles;

  // Flash contents from offset 0; beyond the end reads erased (kErasedFlash).
  std::vector<uint8_t> flash;

  // Faults of the download channel: the next readBackMismatches reads of the download buffer come
  // back with their first byte inverted; a commit that programs flash offset corruptFlashAt
  // stores that byte inverted; onCommit runs after each commit carried out (a test may make the
  // drive vanish there).
  int readBackMismatches = 0;
  std::optional<uint32_t> corruptFlashAt;
  std::function<void()> onCommit;

  // What the drive holds the host to. The update flags and cipher capability of the last extended
  // block that reached the host whole (up to the cipher byte, with its tag and a length of 10 or
  // more); unset while the host has not seen one, and then nothing is demanded of the flags.
  std::optional<uint8_t> announcedFlags;
  std::optional<uint8_t> announcedCipher;
  // Bytes the download buffer holds; a chunk that ends past them is refused.
  std::size_t downloadCapacity = 4 * 1024 * 1024;
  // Banks (byte 10) whose commits must carry the MAC while protection is demanded and announced;
  // unset: every commit (a model with a MAC rule of its own names its banks).
  std::optional<std::vector<uint8_t>> macCommits;
  // The bank (byte 10) of the transfer under way, set by its chunk at offset 0 and ended by its
  // commit; the bank of the last commit carried out.
  std::optional<uint8_t> transferBank;
  std::optional<uint8_t> lastCommittedBank;

  // Maintenance commands as the drive understood them, in order: "eeprom AAAA=VV" (hex),
  // "close", "ls2nls". EEPROM writes also land in eeprom.
  std::vector<std::string> maintenance;
};

// The bank a drive that demands protection expects enciphered: the sum of the flash
// manufacturer and device codes its block reports, modulo the bank count N (at most 8).
int ProtectedBank(const VendorState& vendor);

// True when cipher capability byte c announces protected transfers: its low four bits are 1, or
// greater than 1 with bit 7 set.
bool AnnouncesProtection(uint8_t c);
// True while the drive announced protection and demands it.
bool ProtectionAnnounced(const VendorState& vendor);

// Notes what an extended INQUIRY answer that reached the host (cmd, after its transfer) announced.
void NoteCapabilityAnswer(VendorState& vendor, const Command& cmd);

// Fills bytes 96..239 of an extended INQUIRY answer from the vendor state; data holds at least
// 240 bytes with the standard data in 0..95. Returns the answer size, or 0 when the drive offers
// no block.
std::size_t FillExtendedInquiry(const VendorState& vendor, uint8_t* data);

}  // namespace ternavox::sim
