#include "flash/microcontroller.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drive/discovery.h"
#include "drive/microcontroller.h"
#include "drive/passthrough.h"
#include "drive/progress.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/platform.h"

namespace ternavox {

namespace {

constexpr int kStagePreCheck = 1;
constexpr int kStageFinal = 0;

// The tag of a main form: 'G', '3', '2' and then '5' or '8'.
constexpr char kTagStart[] = "G32";
constexpr char kTagLastA = '5';
constexpr char kTagLastB = '8';

bool IsTag(const unsigned char* p) {
  return std::memcmp(p, kTagStart, 3) == 0 && (p[3] == kTagLastA || p[3] == kTagLastB);
}

// Notes why the image is refused before any of it is sent; 0, for the caller to return.
__attribute__((format(printf, 1, 2))) int Refuse(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(sRnsasRefusal, sizeof sRnsasRefusal, format, args);
  va_end(args);
  return 0;
}

int RefuseWriteSize(int writeSize) {
  return Refuse(
      "the microcontroller flash cannot write in pieces of %d bytes; nothing of the "
      "image was sent",
      writeSize);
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
  if (writeSize < 1 || writeSize > kRnsasBootCodeSize) return RefuseWriteSize(writeSize);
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

int RnsasWordSum(const unsigned char* data, long length) {
  unsigned sum = 0;
  for (long i = 0; i + 1 < length; i += 2) sum += GetBE16(data + i);
  return static_cast<int>(sum & 0xFFFF);
}

bool IsRenesasImage(const unsigned char* image, long size) {
  if (size == kRnsasMainFormSize) return IsTag(image + kRnsasTagOffset);
  if (size == kRnsasCombinedFormSize) return IsTag(image + kRnsasBootFormSize + kRnsasTagOffset);
  return false;
}

int UseRenesasFlash() {
  TakeImageRows(iWhichBin);
  // The tag is only looked at inside the image area.
  if (pBin == nullptr) return 0;
  if (lBinSize > static_cast<long>(kImageAreaSize) - lBinStartAddr) return 0;
  return IsRenesasImage(pBin, lBinSize) ? 1 : 0;
}

int Renesas_Flash(unsigned char* image, long size, int writeSize, int flashAll) {
  sRnsasRefusal[0] = '\0';
  if (gRnsasBuf == nullptr) {
    gRnsasBuf = static_cast<unsigned char*>(gRnsasAlloc(kRnsasBufSize));
    if (gRnsasBuf == nullptr) {
      return Refuse(
          "no memory for the %d-byte staging buffer of the microcontroller flash; "
          "nothing of the image was sent",
          kRnsasBufSize);
    }
  }
  std::memset(gRnsasBuf, 0, kRnsasBufSize);
  if (size == kRnsasBootFormSize) return Renesas_FlashBootCode(image, size, writeSize);
  if (size == kRnsasMainFormSize) return Renesas_FlashMainCode(image, size, writeSize);
  if (size != kRnsasCombinedFormSize) {
    return Refuse(
        "the microcontroller image of %ld bytes is of no form the flash knows; nothing "
        "of it was sent",
        size);
  }
  if (!flashAll) {
    return Renesas_FlashMainCode(image + kRnsasBootFormSize, kRnsasMainFormSize, writeSize);
  }
  return FlashCombined(image, writeSize);
}

int Renesas_FlashMainCode(unsigned char* main, long size, int writeSize) {
  sRnsasRefusal[0] = '\0';
  // A write size of 0 would never advance through a block.
  if (writeSize < 1 || writeSize > kRnsasBlockSize) return RefuseWriteSize(writeSize);
  if (size != kRnsasMainFormSize) {
    return Refuse(
        "the microcontroller main code of %ld bytes is of no form the flash knows; "
        "nothing of it was sent",
        size);
  }
  if (gRnsasBuf == nullptr) {
    return Refuse("the microcontroller flash has no staging buffer; nothing of the image was sent");
  }
  const unsigned char* params = main + kRnsasMainParamsOffset;
  if (!ModeChangeWith(1, params)) return 0;
  if (!Inquiry(0, 0, 0, kRnsasInquiryLength, 0)) return 0;
  // The drive in flash mode shows which microcontroller it carries; an image for another one is
  // refused before anything is erased. The drive stays in flash mode.
  if (!Received(kRnsasInquiryByteOffset + 2)) {
    return Refuse(
        "the microcontroller's answer in flash mode ended before its INQUIRY bytes "
        "34-35, which tell whether the image is for it; nothing of the image was sent "
        "(the drive was left in flash mode)");
  }
  const unsigned char* shown = gRBuf + kRnsasInquiryByteOffset;
  const unsigned char* expected = main + kRnsasMainInquiryOffset;
  if (std::memcmp(shown, expected, 2) != 0) {
    return Refuse(
        "the microcontroller in flash mode shows %02X %02X in INQUIRY bytes 34-35 where "
        "the image expects %02X %02X, so the image is not for it; nothing of the image "
        "was sent (the drive was left in flash mode)",
        shown[0], shown[1], expected[0], expected[1]);
  }
  if (!Renesas_ChecksumChecking(kStagePreCheck, GetBE16(main + kRnsasPreCheckOffset))) return 0;
  if (!EraseMainBlocks(0)) return 0;
  if (!WriteMainCode(main, writeSize)) return 0;
  if (!Renesas_ChecksumChecking(kStageFinal, GetBE16(main + kRnsasMainChecksumOffset))) return 0;
  return ModeChangeWith(0, params);
}

int Renesas_FlashBootCode(unsigned char* boot, long size, int writeSize) {
  sRnsasRefusal[0] = '\0';
  if (writeSize < 1 || writeSize > kRnsasBootCodeSize) return RefuseWriteSize(writeSize);
  if (size != kRnsasBootFormSize) {
    return Refuse(
        "the microcontroller boot code of %ld bytes is of no form the flash knows; "
        "nothing of it was sent",
        size);
  }
  if (gRnsasBuf == nullptr) {
    return Refuse("the microcontroller flash has no staging buffer; nothing of the image was sent");
  }
  if (!ModeChangeWith(1, boot + kRnsasBootParamsOffset)) return 0;
  if (!WriteBootCode(boot, writeSize)) return 0;
  if (!Renesas_BootCodeChecksumChecking(GetBE16(boot + kRnsasBootChecksumOffset))) return 0;
  if (!EraseMainBlocks(1)) return 0;
  return Renesas_SyncMicroCode(1, 0, kRnsasBootCodeSize, 0);
}

}  // namespace ternavox
