// Flash-programming profiles: the chip table, the profile numbers and the profile library, and the
// download of the profile that matches the drive's flash chip.
//
// The three tables are data the drive maker supplies with the program. They live together in their
// own section of initialised data, .ternavox_profiles, at the fixed offsets below, so the maker's
// tables go into a built program with
//   objcopy --update-section .ternavox_profiles=profiles.bin ternavox out
// The program as built carries zero tables: no chip is known, so no made-up programming data can
// ever reach a drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/engine.h"
#include "drive/passthrough.h"

namespace ternavox {

constexpr const char* kProfileSectionName = ".ternavox_profiles";

constexpr int kChipRecords = 240;
constexpr int kChipRecordSize = 6;         // manufacturer, device, id 2, id 3, size (16 bits)
constexpr int kSearchedChipRecords = 237;  // records 237..239 are zero and never searched
constexpr int kChipRecordSizeAt = 4;
constexpr std::size_t kProfileLibrarySize = 185120;

constexpr std::size_t kChipTableOffset = 0;
constexpr std::size_t kProfileIdxOffset = 1440;
constexpr std::size_t kProfileLibraryOffset = 2400;
constexpr std::size_t kProfileSectionSize = 187520;

// Profile block: the 6-byte chip record, the profile, one zero byte when the size is odd.
constexpr int kProfileHeaderSize = kChipRecordSize;
constexpr int kEmptyProfileSize = 16;  // the empty profile: 16 zero bytes, never enciphered
constexpr int kProfileMacSize = kAesBlockSize;
// The block, its fill to whole cipher blocks and the MAC must fit the 16 KiB data-out buffer.
constexpr int kMaxProfileSize = kBufferSize - kProfileMacSize - kProfileHeaderSize;  // 16,362

struct ProfileSection {
  unsigned char PFID[kChipRecords][kChipRecordSize];  // chip table
  int32_t ProfileIdx[kChipRecords];                   // profile number of each record
  unsigned char ProFile[kProfileLibrarySize];         // the profiles, each once, then zero fill
};

// The tables as the program carries them (live in .ternavox_profiles).
extern ProfileSection gProfiles;

inline constexpr auto& PFID = gProfiles.PFID;
inline constexpr auto& ProfileIdx = gProfiles.ProfileIdx;
inline constexpr auto& ProFile = gProfiles.ProFile;

// Index of the first record among 0..236 whose identification bytes equal the four arguments
// (each taken as a byte), or -1.
int GetProfileIdx(int manufacturer, int device, int id2, int id3);
// Profile size of record index (bytes 4-5, big-endian).
int GetProfileSizeByIdx(int index);
// Start of the profile of record index inside ProFile.
const unsigned char* GetProfileDataByIdx(int index);
// The profile of the chip with these identification bytes, or null when the table does not know
// it.
const unsigned char* GetProfileData(int manufacturer, int device, int id2, int id3);

// Sends the chip's profile (empty 0) or the empty profile (empty nonzero) with the profile control
// value; 1 when the drive accepted it, 0 when nothing was sent or the command failed.
int WriteProfileToDrive(int empty);

// Checks what the maker's tables guarantee: records 237..239 zero; profile numbers start at 0 and
// rise by at most one from record to record, so records sharing a profile are adjacent, and such
// records have the same size; every profile fits the library and, as a block with fill and MAC,
// the data-out buffer. On failure writes a one-line reason and returns false.
bool CheckProfileTables(const ProfileSection& tables, char* reason, std::size_t reasonSize);

}  // namespace ternavox
