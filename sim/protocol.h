// Named values of the drive's side of the vendor command set, as the drive's protocol tables give
// them: the extended INQUIRY block it hands out, its update flags and cipher capability, and the
// bytes of the download channel. The emulated drive reads command blocks with these, and tests set
// up a drive and read its log with them, never with the program's own constants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ternavox::sim {

// Operation codes.
inline constexpr uint8_t kOpTestUnitReady = 0x00;
inline constexpr uint8_t kOpInquiry = 0x12;
inline constexpr uint8_t kOpStartStop = 0x1B;
inline constexpr uint8_t kOpWriteBuffer = 0x3B;
inline constexpr uint8_t kOpReadBuffer = 0x3C;
inline constexpr uint8_t kOpVendor = 0xDF;
inline constexpr uint8_t kOpFWExtension = 0xF3;
inline constexpr uint8_t kOpLegacyBlock = 0xFA;
inline constexpr uint8_t kOpLegacyUnlock = 0xFD;
inline constexpr uint8_t kOpMicroFlash = 0xCB;
inline constexpr uint8_t kOpMicroMode = 0xCC;

// INQUIRY with this control byte (byte 5) asks for the extended block.
inline constexpr uint8_t kCapabilityControl = 0x40;

// Extended INQUIRY block: offsets in the 240-byte answer.
inline constexpr std::size_t kBlockSize = 240;
inline constexpr std::size_t kTagAt = 96;  // "BRINDLEX" or "EXTRAINQ"
inline constexpr std::size_t kTagSize = 8;
inline constexpr std::size_t kLengthAt = 104;   // L: valid bytes from byte 106 on
inline constexpr std::size_t kFlashIdAt = 106;  // manufacturer, device, two further bytes
inline constexpr std::size_t kBankCountAt = 111;
inline constexpr std::size_t kUpdateFlagsAt = 112;
inline constexpr std::size_t kCipherAt = 114;
inline constexpr std::size_t kZoneCountAt = 115;
inline constexpr std::size_t kZonesAt = 116;  // entry k at 116 + 8k, boot-code revision behind
inline constexpr std::size_t kZoneSize = 8;
// Where this drive hands out the transfer IV and key: the IV at a fixed place, the key right
// behind the boot-code revision, moving 8 bytes with each zone entry.
inline constexpr std::size_t kIvAt = 224;
inline constexpr std::size_t kKeyBase = 120;
inline constexpr std::size_t kKeyStep = 8;

// Update flags (block byte 112).
inline constexpr uint8_t kFlagBankWiseMask = 0x03;  // (flags & 3) == 1: one bank at a time
inline constexpr uint8_t kFlagBankWise = 0x01;
inline constexpr uint8_t kFlagNoProfile = 0x04;     // no profile before the image
inline constexpr uint8_t kFlagEmptyProfile = 0x08;  // the fixed empty profile, not the chip's
inline constexpr uint8_t kFlagDescending = 0x10;    // banks in descending order

// Cipher capability (block byte 114): protected transfers.
inline constexpr uint8_t kCipherProtected = 0x01;

// Download channel: WRITE BUFFER mode 5, buffer 1, control value in byte 9, bank in byte 10.
inline constexpr uint8_t kModeDownload = 0x05;
inline constexpr uint8_t kBufferDownload = 0x01;
inline constexpr uint8_t kControlChunk = 0x00;
inline constexpr uint8_t kProfileControl = 0x7F;
inline constexpr uint8_t kControlCommit = 0x80;
inline constexpr uint8_t kControlCommitAll = 0xA0;  // commit of a full update, boot code included

// READ BUFFER mode 1: buffer 1 reads the download buffer back, buffer 0xF0 the flash contents.
inline constexpr uint8_t kModeReadBack = 0x01;
inline constexpr uint8_t kBufferFlash = 0xF0;

inline constexpr std::size_t kBankSize = 65536;
inline constexpr std::size_t kEmptyProfileSize = 16;  // the empty profile: 16 zero bytes

}  // namespace ternavox::sim
