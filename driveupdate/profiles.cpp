#include "driveupdate/profiles.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "crypto/protection.h"
#include "crypto/rijndael.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"

namespace ternavox {

static_assert(offsetof(ProfileSection, PFID) == kChipTableOffset);
static_assert(offsetof(ProfileSection, ProfileIdx) == kProfileIdxOffset);
static_assert(offsetof(ProfileSection, ProFile) == kProfileLibraryOffset);
static_assert(sizeof(ProfileSection) == kProfileSectionSize);
static_assert(kMaxProfileSize == 16362);

// Zero tables: every lookup finds a size-0 record or none, so nothing is ever sent until the
// maker's tables are written into the section.
__attribute__((section(".ternavox_profiles"))) ProfileSection gProfiles = {};

namespace {

constexpr int kCipherBlock = kAesBlockSize;

int SizeOf(const ProfileSection& t, int index) {
  return static_cast<int>(GetBE16(&t.PFID[index][kChipRecordSizeAt]));
}

// Offset of the profile of record index in the library: the sizes of the distinct profiles before
// it, each counted once where the profile number changes.
std::size_t OffsetOf(const ProfileSection& t, int index) {
  std::size_t offset = 0;
  for (int i = 1; i <= index; ++i) {
    if (t.ProfileIdx[i] != t.ProfileIdx[i - 1])
      offset += static_cast<std::size_t>(SizeOf(t, i - 1));
  }
  return offset;
}

// Pads the block to whole cipher blocks, enciphers it in place under the transfer key and IV and
// appends its AES-CMAC; returns the length to send.
int ProtectBlock(int length) {
  const int padded = (length + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  std::memset(gWBuf + length, 0, static_cast<std::size_t>(padded - length));
  MakeKey(pSecKey, pInitVec, kAesKeySize, kAesBlockSize);
  Encrypt(gWBuf, gRBuf, padded, kModeCBC);
  std::memcpy(gWBuf, gRBuf, static_cast<std::size_t>(padded));
  AES_CMAC_Data(gWBuf, padded, gWBuf + padded, pInitVec, pSecKey);
  return padded + kProfileMacSize;
}

// Builds the block of the drive's chip profile in gWBuf; returns its length, or 0 when there is
// nothing to send.
int BuildChipBlock() {
  if (!GetFlashID()) return 0;
  const int index = GetProfileIdx(gRBuf[0], gRBuf[1], gRBuf[2], gRBuf[3]);
  if (index < 0) {
    printf("No matched Manufacturer/Device code for this flash %#x, %#x.\n",
           static_cast<unsigned>(gRBuf[0]), static_cast<unsigned>(gRBuf[1]));
    return 0;
  }
  const int size = GetProfileSizeByIdx(index);
  if (size == 0) return 0;
  // Tables that break their own layout would overrun the library or the data-out buffer.
  if (size > kMaxProfileSize ||
      OffsetOf(gProfiles, index) + static_cast<std::size_t>(size) > kProfileLibrarySize) {
    return 0;
  }
  std::memcpy(gWBuf, PFID[index], kChipRecordSize);
  std::memcpy(gWBuf + kProfileHeaderSize, GetProfileDataByIdx(index),
              static_cast<std::size_t>(size));
  return kProfileHeaderSize + size + (size & 1);
}

}  // namespace

int GetProfileIdx(int manufacturer, int device, int id2, int id3) {
  const unsigned char id[4] = {static_cast<unsigned char>(manufacturer),
                               static_cast<unsigned char>(device), static_cast<unsigned char>(id2),
                               static_cast<unsigned char>(id3)};
  for (int i = 0; i < kSearchedChipRecords; ++i) {
    if (std::memcmp(PFID[i], id, sizeof id) == 0) return i;
  }
  return -1;
}

int GetProfileSizeByIdx(int index) {
  return SizeOf(gProfiles, index);
}

const unsigned char* GetProfileDataByIdx(int index) {
  return ProFile + OffsetOf(gProfiles, index);
}

const unsigned char* GetProfileData(int manufacturer, int device, int id2, int id3) {
  const int index = GetProfileIdx(manufacturer, device, id2, id3);
  return index < 0 ? nullptr : GetProfileDataByIdx(index);
}

int WriteProfileToDrive(int empty) {
  std::memset(gWBuf, 0, sizeof gWBuf);
  int length = kEmptyProfileSize;  // the cleared buffer is the empty profile, always plain
  if (!empty) {
    length = BuildChipBlock();
    if (length == 0) return 0;
    if (bAES) length = ProtectBlock(length);
  }
  return WriteBin(0, length, kControlProfile, kNoBank);
}

bool CheckProfileTables(const ProfileSection& t, char* reason, std::size_t reasonSize) {
  auto refuse = [&](const char* what, int record) {
    snprintf(reason, reasonSize, "record %d: %s", record, what);
    return false;
  };
  for (int i = kSearchedChipRecords; i < kChipRecords; ++i) {
    for (unsigned char b : t.PFID[i]) {
      if (b != 0) return refuse("unsearched record is not zero", i);
    }
  }
  if (t.ProfileIdx[0] != 0) return refuse("profile numbers do not start at 0", 0);
  for (int i = 0; i < kSearchedChipRecords; ++i) {
    const int size = SizeOf(t, i);
    if (i > 0) {
      const long step = static_cast<long>(t.ProfileIdx[i]) - t.ProfileIdx[i - 1];
      if (step != 0 && step != 1) return refuse("profile number does not follow its neighbour", i);
      if (step == 0 && size != SizeOf(t, i - 1)) {
        return refuse("shares a profile with a record of another size", i);
      }
    }
    if (size > kMaxProfileSize) return refuse("profile does not fit the data-out buffer", i);
    if (OffsetOf(t, i) + static_cast<std::size_t>(size) > kProfileLibrarySize) {
      return refuse("profile runs past the library", i);
    }
  }
  return true;
}

}  // namespace ternavox
