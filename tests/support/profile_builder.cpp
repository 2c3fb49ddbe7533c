#include "tests/support/profile_builder.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "driveupdate/profiles.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {

// The profile tables' layout as the format's table gives it (offsets in the section), from
// literals so that a table the program places elsewhere shows as a failing test: 240 chip records
// of 6 bytes at 0 (the size big-endian at 4; records 237..239 never searched), 240 profile numbers
// at 1,440, the library of 185,120 bytes at 2,400.
constexpr std::size_t kSectionBytes = 187520;
constexpr std::size_t kRecordsAt = 0;
constexpr std::size_t kRecordBytes = 6;
constexpr std::size_t kRecordSizeAt = 4;
constexpr int kSearchedRecords = 237;
constexpr std::size_t kNumbersAt = 1440;
constexpr std::size_t kLibraryAt = 2400;
constexpr std::size_t kLibraryBytes = 185120;
namespace {

constexpr std::size_t kDeliveredProfiles = 84;
constexpr std::size_t kDeliveredLibraryBytes = 185110;
constexpr int kSmallestProfile = 314;
constexpr int kLargestProfile = 4098;
constexpr uint8_t kMadeUpId3 = 0x40;  // id 3 of every made-up record: clashes with no known row

// Runs of records and the profile numbers spread over them, rising by one at most per record.
struct Run {
  int firstRecord, lastRecord, firstProfile, lastProfile;
};
constexpr Run kRuns[] = {
    {0, 0, 0, 0},      {1, 1, 1, 1},       {2, 3, 2, 2},       {4, 20, 3, 18},
    {21, 25, 19, 19},  {26, 60, 20, 27},   {61, 61, 28, 28},   {62, 62, 29, 29},
    {63, 101, 30, 43}, {102, 108, 44, 44}, {109, 236, 45, 83},
};

struct KnownRow {
  int record;
  std::array<uint8_t, 4> id;
};
constexpr KnownRow kKnownRows[] = {
    {0, {0xDA, 0xC8, 0x00, 0x00}},  {2, {0xBF, 0xD6, 0x00, 0x01}},  {3, {0xBF, 0xB6, 0x00, 0x01}},
    {21, {0x6A, 0xBF, 0x00, 0x09}}, {22, {0xBF, 0x43, 0x00, 0x09}}, {23, {0x9D, 0x7D, 0x00, 0x09}},
    {24, {0xC2, 0x11, 0x00, 0x09}}, {25, {0xEF, 0x31, 0x00, 0x09}}, {61, {0xBF, 0xD8, 0x00, 0x06}},
    {62, {0x01, 0x37, 0x00, 0x06}},
};
constexpr int kWideRecord = 102;  // records 102..108: seven chips with id 3 = 0x1D
constexpr uint8_t kWideId3 = 0x1D;

const std::map<int, int> kKnownSizes = {{0, 314},   {2, 1280},  {19, 2050},
                                        {28, 1078}, {29, 1122}, {44, 4098}};

// Manufacturer codes of the records that the known rows leave, with their counts (the delivered
// table holds C2 63, EF 55, BF 41, 1C 27, 01 12, 8C 10, 9D 9, DA 6, 20 6, 37 5, C8 2, 6A 1).
const std::vector<std::pair<uint8_t, int>> kOtherMakers = {
    {0xC2, 62}, {0xEF, 54}, {0xBF, 37}, {0x1C, 27}, {0x01, 11}, {0x8C, 10},
    {0x9D, 8},  {0xDA, 5},  {0x20, 6},  {0x37, 5},  {0xC8, 2}};

// The other makers' codes interleaved, one of each per pass while any is left.
std::vector<uint8_t> InterleavedMakers() {
  std::vector<uint8_t> out;
  std::vector<std::pair<uint8_t, int>> left = kOtherMakers;
  for (bool any = true; any;) {
    any = false;
    for (auto& [code, count] : left) {
      if (count == 0) continue;
      out.push_back(code);
      --count;
      any = true;
    }
  }
  return out;
}

// Made-up sizes for the profiles without a known size, varied, odd and even, adding up to the
// delivered library's total.
std::vector<int> ProfileSizes() {
  std::vector<int> sizes(kDeliveredProfiles);
  long total = 0;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    auto known = kKnownSizes.find(static_cast<int>(k));
    sizes[k] = known != kKnownSizes.end()
                   ? known->second
                   : kSmallestProfile + static_cast<int>((k * 2654435761u >> 7) %
                                                         (kLargestProfile - kSmallestProfile + 1));
    total += sizes[k];
  }
  for (std::size_t k = 0; total != static_cast<long>(kDeliveredLibraryBytes);
       k = (k + 1) % sizes.size()) {
    if (kKnownSizes.count(static_cast<int>(k)) != 0) continue;
    const int step = total < static_cast<long>(kDeliveredLibraryBytes) ? 1 : -1;
    if (sizes[k] + step < kSmallestProfile || sizes[k] + step > kLargestProfile) continue;
    sizes[k] += step;
    total += step;
  }
  return sizes;
}

std::vector<uint8_t> MadeUpProfile(std::size_t number, int size) {
  std::vector<uint8_t> bytes =
      PatternBytes(static_cast<std::size_t>(size), static_cast<uint32_t>(1000 + number));
  char label[48];
  const int n = snprintf(label, sizeof label, "TEST-ONLY PROFILE %02zu, NOT FOR A DRIVE", number);
  std::memcpy(bytes.data(), label, std::min(bytes.size(), static_cast<std::size_t>(n)));
  return bytes;
}

}  // namespace

ProfileBuilder ProfileBuilder::Delivered() {
  ProfileBuilder b;
  b.rows.resize(kSearchedRecords);
  for (const Run& run : kRuns) {
    const int records = run.lastRecord - run.firstRecord + 1;
    const int numbers = run.lastProfile - run.firstProfile + 1;
    for (int r = run.firstRecord; r <= run.lastRecord; ++r) {
      b.rows[static_cast<std::size_t>(r)].profile =
          run.firstProfile + (r - run.firstRecord) * numbers / records;
    }
  }
  std::vector<bool> known(kSearchedRecords, false);
  for (const KnownRow& k : kKnownRows) {
    b.rows[static_cast<std::size_t>(k.record)].id = k.id;
    known[static_cast<std::size_t>(k.record)] = true;
  }
  const std::vector<uint8_t> makers = InterleavedMakers();
  std::size_t nextMaker = 0;
  for (int r = 0; r < kSearchedRecords; ++r) {
    if (known[static_cast<std::size_t>(r)]) continue;
    ChipRow& row = b.rows[static_cast<std::size_t>(r)];
    const bool wide = r >= kWideRecord && r < kWideRecord + 7;
    row.id = {makers.at(nextMaker++), static_cast<uint8_t>(wide ? 0xA0 + (r - kWideRecord) : r),
              0x00, wide ? kWideId3 : kMadeUpId3};
  }
  const std::vector<int> sizes = ProfileSizes();
  for (std::size_t k = 0; k < sizes.size(); ++k) b.profiles.push_back(MadeUpProfile(k, sizes[k]));
  return b;
}

std::vector<uint8_t> ProfileBuilder::Build() const {
  std::vector<uint8_t> blob(kSectionBytes, 0);
  std::size_t libraryEnd = 0;
  for (std::size_t r = 0; r < rows.size() && r < static_cast<std::size_t>(kSearchedRecords);
       ++r) {
    const ChipRow& row = rows[r];
    const std::vector<uint8_t>& profile = profiles.at(static_cast<std::size_t>(row.profile));
    uint8_t* record = blob.data() + kRecordsAt + r * kRecordBytes;
    std::memcpy(record, row.id.data(), row.id.size());
    record[kRecordSizeAt] = static_cast<uint8_t>(profile.size() >> 8);
    record[kRecordSizeAt + 1] = static_cast<uint8_t>(profile.size());
    std::memcpy(blob.data() + kNumbersAt + r * sizeof(int32_t), &row.profile,
                sizeof(int32_t));
    if (r > 0 && rows[r - 1].profile == row.profile) continue;  // stored once
    if (libraryEnd + profile.size() > kLibraryBytes) {
      throw std::length_error("profiles do not fit the library");
    }
    std::memcpy(blob.data() + kLibraryAt + libraryEnd, profile.data(), profile.size());
    libraryEnd += profile.size();
  }
  return blob;
}

void ProfileBuilder::Load() const {
  const std::vector<uint8_t> blob = Build();
  if (blob.size() != sizeof gProfiles) {
    throw std::logic_error("the program's profile section is not the format's 187,520 bytes");
  }
  std::memcpy(&gProfiles, blob.data(), blob.size());
}

std::vector<uint8_t> ProfileBuilder::Block(int record) const {
  const ChipRow& row = rows.at(static_cast<std::size_t>(record));
  const std::vector<uint8_t>& profile = profiles.at(static_cast<std::size_t>(row.profile));
  std::vector<uint8_t> block(row.id.begin(), row.id.end());
  block.push_back(static_cast<uint8_t>(profile.size() >> 8));
  block.push_back(static_cast<uint8_t>(profile.size()));
  block.insert(block.end(), profile.begin(), profile.end());
  if (profile.size() % 2 != 0) block.push_back(0);
  return block;
}

SavedProfiles::SavedProfiles()
    : bytes_(reinterpret_cast<const uint8_t*>(&gProfiles),
             reinterpret_cast<const uint8_t*>(&gProfiles) + sizeof gProfiles) {}

SavedProfiles::~SavedProfiles() {
  std::memcpy(&gProfiles, bytes_.data(), bytes_.size());
}

}  // namespace ternavox::testing
