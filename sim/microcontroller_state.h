// State of the emulated drive behind the microcontroller command set (0xCB flash operations, 0xCC
// mode change and checksum checks).
//
// The microcontroller's flash holds the boot code (32 KiB) and the main code (64 KiB blocks 3 to
// 29). In flash mode the drive takes writes into staging memory, each main write checked against
// the word sum it carries; a sync programs the staged bytes into flash, which for a main block must
// have been erased first. The checksum checks compare the host's value with the drive's own sum
// over the staged boot code or the programmed main code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ternavox::sim {

inline constexpr std::size_t kMicroBlockSize = 65536;
inline constexpr std::size_t kMicroBootSize = 32768;
inline constexpr uint32_t kMicroFirstBlock = 3;
inline constexpr uint32_t kMicroLastBlock = 29;
inline constexpr uint32_t kMicroMainBase = kMicroFirstBlock * kMicroBlockSize;
inline constexpr std::size_t kMicroMainSize =
    (kMicroLastBlock - kMicroFirstBlock + 1) * kMicroBlockSize;
inline constexpr std::size_t kMicroBootSumLength = kMicroBootSize - 2;  // boot checksum covers this
inline constexpr uint8_t kMicroErased = 0xFF;

struct MicroState {
  // Without the microcontroller the drive does not know 0xCB and 0xCC.
  bool present = false;
  bool flashMode = false;
  // Mode-change parameters the drive insists on; any are taken when unset.
  std::optional<std::array<uint8_t, 4>> requiredParams;
  // Parameters of the last switch into flash mode; the switch back must carry the same.
  std::array<uint8_t, 4> params{};
  // INQUIRY bytes 34 and 35 (the last two revision characters) while in flash mode.
  std::array<uint8_t, 2> flashInquiry{'F', 'M'};
  // Value the pre-check must carry; any is taken when unset.
  std::optional<uint16_t> preCheck;

  // Flash contents as programmed: boot code and main code (offset 0 is address 0x30000). Empty
  // until the first command that needs them; then sized and erased (0xFF). A test may fill them
  // beforehand to stand for the old firmware.
  std::vector<uint8_t> boot;
  std::vector<uint8_t> main;
  // What the writes delivered since the last sync of each area.
  std::vector<uint8_t> bootStage;
  std::vector<uint8_t> mainStage;

  // Revision the drive reports outside flash mode, kept while flash mode shows its own bytes.
  std::string normalRevision;
};

// Sum modulo 65,536 of the size / 2 big-endian 16-bit words at data, as the drive computes it.
uint16_t MicroWordSum(const uint8_t* data, std::size_t size);

}  // namespace ternavox::sim
