// Builds profile tables for tests and tools in the shape the drive maker delivers them: 240 chip
// records, their profile numbers and the 185,120-byte library, laid out as the .ternavox_profiles
// section. The rows with known identifications, sizes and numbers are placed as the maker's tables
// have them; every other identification and all profile contents are made up. TEST ONLY: such
// tables must never go into a program that talks to a real drive.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ternavox::testing {

struct ChipRow {
  std::array<uint8_t, 4> id{};  // manufacturer, device, id 2, id 3
  int32_t profile = 0;          // profile number; the record's size is that profile's size
};

class ProfileBuilder {
 public:
  // Records 0..236; records 237..239 are always zero.
  std::vector<ChipRow> rows;
  // Profile contents by number.
  std::vector<std::vector<uint8_t>> profiles;

  // 237 records, 84 profiles numbered 0..83 in order, 185,110 bytes in all, twelve manufacturer
  // codes, with the known rows: record 0 DA C8 00 00 (314 bytes, profile 0), records 2 and 3
  // BF D6/B6 00 01 (1,280, profile 2), records 21..25 6A BF, BF 43, 9D 7D, C2 11, EF 31 with 00 09
  // (2,050, profile 19), record 61 BF D8 00 06 (1,078, profile 28), record 62 01 37 00 06 (1,122,
  // profile 29), records 102..108 with id 3 = 0x1D (4,098, profile 44).
  static ProfileBuilder Delivered();

  // The section, 187,520 bytes: records with their sizes, numbers, and the profiles
  // each stored once in the order they first appear, then zero fill. Throws std::length_error when
  // they do not fit the library.
  std::vector<uint8_t> Build() const;
  // Writes the built section into the program's own tables.
  void Load() const;
  // The plain block a drive with the chip of record r receives: the 6-byte record, the profile,
  // one zero byte when its size is odd.
  std::vector<uint8_t> Block(int record) const;
};

// Keeps the program's profile tables and puts them back when it goes out of scope.
class SavedProfiles {
 public:
  SavedProfiles();
  ~SavedProfiles();
  SavedProfiles(const SavedProfiles&) = delete;
  SavedProfiles& operator=(const SavedProfiles&) = delete;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace ternavox::testing
