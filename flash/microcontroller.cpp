#include "flash/microcontroller.h"

#include <cstdlib>
#include <cstring>

#include "drive/discovery.h"
#include "drive/passthrough.h"
#include "drive/progress.h"
#include "platform/platform.h"
#include "package/package.h"
#include "package/params.h"

namespace ternavox {

unsigned char* gRnsasBuf = nullptr;
void* (*gRnsasAlloc)(std::size_t size) = std::malloc;

namespace {

constexpr unsigned char kOpFlash = 0xCB;  // erase, write and sync
constexpr unsigned char kOpMode = 0xCC;   // mode change and checksum checks

// 0xCC sub-codes (byte 1).
constexpr unsigned char kSubModeChange = 0x01;
constexpr unsigned char kSubBootChecksum = 0x04;
constexpr unsigned char kSubChecksum = 0x06;
constexpr unsigned char kModeChangeByte8 = 0x01;
constexpr unsigned char kBootChecksumByte9 = 0x01;
constexpr int kChecksumStageBase = 4;  // byte 9 = stage + 4

// 0xCB sub-codes (byte 1): boot variant, main variant.
constexpr unsigned char kSubBootWrite = 0x01;
constexpr unsigned char kSubBootSync = 0x02;
constexpr unsigned char kSubBootErase = 0x04;
constexpr unsigned char kSubMainWrite = 0x11;
constexpr unsigned char kSubMainSync = 0x12;
constexpr unsigned char kSubMainErase = 0x14;
constexpr unsigned char kBootByte9 = 0x01;  // byte 9 of the boot write and sync
constexpr unsigned char kEraseByte6 = 0x01;

constexpr int kStagePreCheck = 1;
constexpr int kStageFinal = 0;

// The tag of a main form: 'G', '3', '2' and then '5' or '8'.
constexpr char kTagStart[] = "G32";
constexpr char kTagLastA = '5';
constexpr char kTagLastB = '8';

// Zeroes CDB and fills bytes 0 and 1.
void StartCommand(unsigned char opcode, unsigned char sub) {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = opcode;
  CDB[1] = sub;
}

// Sends the filled CDB without data; 1 on success.
int SendNoData() {
  return ExecATAPICMD(gsg_fd, kDataOut, CDB, nullptr, 0) != -1;
}

bool IsTag(const unsigned char* p) {
  return std::memcmp(p, kTagStart, 3) == 0 && (p[3] == kTagLastA || p[3] == kTagLastB);
}

int ModeChangeWith(int enter, const unsigned char* params) {
  return Renesas_ModeChange(enter, params[0], params[1], params[2], params[3]);
}

// Boot write of a boot form: the whole form goes to the staging buffer, writeSize bytes of it are
// sent.
int WriteBootCode(const unsigned char* boot, int writeSize) {
  std::memcpy(gRnsasBuf, boot, kRnsasBootFormSize);
  return Renesas_WriteMicroCode(1, 0, writeSize, 0);
}

int EraseMainBlocks(int boot) {
  for (int b = kRnsasFirstMainBlock; b <= kRnsasLastMainBlock; ++b) {
    if (!Renesas_EraseFlashROM(boot, b)) return 0;
  }
  return 1;
}

// Writes the main code of a main form block by block, writeSize bytes at a time, each block
// synchronised after its last write.
int WriteMainCode(const unsigned char* main, int writeSize) {
  const long perBlock = kRnsasBlockSize / writeSize;
  const long total = (kRnsasLastMainBlock - kRnsasFirstMainBlock + 1) * kRnsasBlockSize;
  const unsigned long long startUs = platform::Current().NowMicroseconds();
  for (int b = kRnsasFirstMainBlock; b <= kRnsasLastMainBlock; ++b) {
    const long block = b * kRnsasBlockSize;
    for (long k = 0; k < perBlock; ++k) {
      const long address = block + k * writeSize;
      ShowTransferProgress("Writing the microcontroller's main code",
                           (b - kRnsasFirstMainBlock) * kRnsasBlockSize + k * writeSize, total,
                           startUs);
      std::memcpy(gRnsasBuf, main + (address - kRnsasMainBase),
                  static_cast<std::size_t>(writeSize));
      if (!Renesas_WriteMicroCode(0, address, writeSize, RnsasWordSum(gRnsasBuf, writeSize))) {
        ClearProgress();
        return 0;
      }
    }
    if (!Renesas_SyncMicroCode(0, block, kRnsasBlockSize, 1)) {
      ClearProgress();
      return 0;
    }
  }
  ClearProgress();
  return 1;
}

// Boot and main code of a combined form within one stay in flash mode.
int FlashCombined(const unsigned char* image, int writeSize) {
  // The boot write sends writeSize bytes of the 32 KiB boot code and the main writes must fit a
  // block; without a usable size nothing is sent.
  if (writeSize < 1 || writeSize > kRnsasBootCodeSize) return 0;
  const unsigned char* main = image + kRnsasBootFormSize;
  const unsigned char* params = main + kRnsasMainParamsOffset;
  if (!ModeChangeWith(1, params)) return 0;
  if (!Inquiry(0, 0, 0, kRnsasInquiryLength, 0)) return 0;
  if (!WriteBootCode(image, writeSize)) return 0;
  if (!Renesas_BootCodeChecksumChecking(GetBE16(image + kRnsasBootChecksumOffset))) return 0;
  if (!EraseMainBlocks(1)) return 0;
  if (!Renesas_SyncMicroCode(1, 0, kRnsasBootCodeSize, 0)) return 0;
  if (!WriteMainCode(main, writeSize)) return 0;
  if (!Renesas_ChecksumChecking(kStageFinal, GetBE16(main + kRnsasMainChecksumOffset))) return 0;
  return ModeChangeWith(0, params);
}

}  // namespace

void ReleaseRnsasBuf() {
  std::free(gRnsasBuf);
  gRnsasBuf = nullptr;
}

void ResetMicrocontrollerState() {
  ReleaseRnsasBuf();
  gRnsasAlloc = std::malloc;
}

int RnsasWordSum(const unsigned char* data, long length) {
  unsigned sum = 0;
  for (long i = 0; i + 1 < length; i += 2) sum += GetBE16(data + i);
  return static_cast<int>(sum & 0xFFFF);
}

int UseRenesasFlash() {
  lBinSize = ImageSize(iWhichBin);
  lBinStartAddr = ImageStart(iWhichBin);
  // The tag is only looked at inside the image area.
  const long area = static_cast<long>(kImageAreaSize);
  if (lBinStartAddr < 0 || lBinStartAddr > area) {
    pBin = nullptr;
    return 0;
  }
  pBin = BinBuf + lBinStartAddr;
  if (lBinSize > area - lBinStartAddr) return 0;
  if (lBinSize == kRnsasMainFormSize) return IsTag(pBin + kRnsasTagOffset);
  if (lBinSize == kRnsasCombinedFormSize) {
    return IsTag(pBin + kRnsasBootFormSize + kRnsasTagOffset);
  }
  return 0;
}

int Renesas_Flash(unsigned char* image, long size, int writeSize, int flashAll) {
  if (gRnsasBuf == nullptr) {
    gRnsasBuf = static_cast<unsigned char*>(gRnsasAlloc(kRnsasBufSize));
    if (gRnsasBuf == nullptr) return 0;
  }
  std::memset(gRnsasBuf, 0, kRnsasBufSize);
  if (size == kRnsasBootFormSize) return Renesas_FlashBootCode(image, size, writeSize);
  if (size == kRnsasMainFormSize) return Renesas_FlashMainCode(image, size, writeSize);
  if (size != kRnsasCombinedFormSize) return 0;
  if (!flashAll) {
    return Renesas_FlashMainCode(image + kRnsasBootFormSize, kRnsasMainFormSize, writeSize);
  }
  return FlashCombined(image, writeSize);
}

int Renesas_FlashMainCode(unsigned char* main, long size, int writeSize) {
  // A write size of 0 would never advance through a block.
  if (writeSize < 1 || writeSize > kRnsasBlockSize || size != kRnsasMainFormSize) return 0;
  if (gRnsasBuf == nullptr) return 0;
  const unsigned char* params = main + kRnsasMainParamsOffset;
  if (!ModeChangeWith(1, params)) return 0;
  if (!Inquiry(0, 0, 0, kRnsasInquiryLength, 0)) return 0;
  if (!Received(kRnsasInquiryByteOffset + 2)) return 0;  // the flash-mode bytes did not arrive
  if (std::memcmp(gRBuf + kRnsasInquiryByteOffset, main + kRnsasMainInquiryOffset, 2) != 0) {
    return 0;
  }
  if (!Renesas_ChecksumChecking(kStagePreCheck, GetBE16(main + kRnsasPreCheckOffset))) return 0;
  if (!EraseMainBlocks(0)) return 0;
  if (!WriteMainCode(main, writeSize)) return 0;
  if (!Renesas_ChecksumChecking(kStageFinal, GetBE16(main + kRnsasMainChecksumOffset))) return 0;
  return ModeChangeWith(0, params);
}

int Renesas_FlashBootCode(unsigned char* boot, long size, int writeSize) {
  if (writeSize < 1 || writeSize > kRnsasBootCodeSize || size != kRnsasBootFormSize) return 0;
  if (gRnsasBuf == nullptr) return 0;
  if (!ModeChangeWith(1, boot + kRnsasBootParamsOffset)) return 0;
  if (!WriteBootCode(boot, writeSize)) return 0;
  if (!Renesas_BootCodeChecksumChecking(GetBE16(boot + kRnsasBootChecksumOffset))) return 0;
  if (!EraseMainBlocks(1)) return 0;
  return Renesas_SyncMicroCode(1, 0, kRnsasBootCodeSize, 0);
}

// CC 01: mode change; returns 1 when the drive accepted it.
int Renesas_ModeChange(int enter, int p0, int p1, int p2, int p3) {
  StartCommand(kOpMode, kSubModeChange);
  CDB[2] = static_cast<unsigned char>(enter);
  CDB[4] = static_cast<unsigned char>(p0);
  CDB[5] = static_cast<unsigned char>(p1);
  CDB[6] = static_cast<unsigned char>(p2);
  CDB[7] = static_cast<unsigned char>(p3);
  CDB[8] = kModeChangeByte8;
  return SendNoData();
}

// CC 04: boot checksum check; returns 1 when the drive's sum matched.
int Renesas_BootCodeChecksumChecking(int checksum) {
  StartCommand(kOpMode, kSubBootChecksum);
  PutBE16(CDB + 2, static_cast<unsigned long>(checksum));
  CDB[9] = kBootChecksumByte9;
  return SendNoData();
}

// CC 06: pre-check (stage 1) or main checksum check (stage 0); returns 1 when the drive agreed.
int Renesas_ChecksumChecking(int stage, int checksum) {
  StartCommand(kOpMode, kSubChecksum);
  PutBE16(CDB + 2, static_cast<unsigned long>(checksum));
  CDB[9] = static_cast<unsigned char>(stage + kChecksumStageBase);
  return SendNoData();
}

// CB 04 / CB 14: block erase; returns 1 when the drive erased the block.
int Renesas_EraseFlashROM(int boot, int block) {
  StartCommand(kOpFlash, boot ? kSubBootErase : kSubMainErase);
  CDB[3] = static_cast<unsigned char>(block);
  CDB[6] = kEraseByte6;
  return SendNoData();
}

// CB 01 / CB 11: write of length bytes from gRnsasBuf; returns 1 when the drive took them.
int Renesas_WriteMicroCode(int boot, long address, int length, int wordSum) {
  if (gRnsasBuf == nullptr || length < 0 || length > kRnsasBufSize) return 0;
  StartCommand(kOpFlash, boot ? kSubBootWrite : kSubMainWrite);
  PutBE32(CDB + 2, static_cast<unsigned long>(address));
  PutBE24(CDB + 6, static_cast<unsigned long>(length));
  if (boot) {
    CDB[9] = kBootByte9;
  } else {
    PutBE16(CDB + 10, static_cast<unsigned long>(wordSum));
  }
  return ExecATAPICMD(gsg_fd, kDataOut, CDB, gRnsasBuf, static_cast<unsigned>(length)) != -1;
}

// CB 02 / CB 12: sync of length bytes at address; returns 1 when the drive programmed them.
int Renesas_SyncMicroCode(int boot, long address, int length, int final) {
  StartCommand(kOpFlash, boot ? kSubBootSync : kSubMainSync);
  PutBE32(CDB + 2, static_cast<unsigned long>(address));
  PutBE24(CDB + 6, static_cast<unsigned long>(length));
  if (boot) CDB[9] = kBootByte9;
  CDB[10] = final ? 1 : 0;
  return SendNoData();
}

}  // namespace ternavox
