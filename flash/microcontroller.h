// Microcontroller flash: images for drives whose Renesas microcontroller is programmed through its
// own command set (drive/microcontroller.h: 0xCB flash operations, 0xCC mode and checksum
// operations, and the staging buffer the writes send from).
//
// Three image forms, told apart by their size: the boot form (boot code and its mode-change
// parameters), the main form (main code, its tag, pre-check value and trailer) and the combined
// form (a boot form followed by a main form).
#pragma once

#include <cstddef>

#include "flash/state.h"

namespace ternavox {

// Write size the flash sequence passes.
constexpr int kRnsasWriteSize = 32768;

// Flash layout of the microcontroller: boot code at 0 .. 0x7FFF, main code in the 64 KiB blocks
// 3 .. 29.
constexpr long kRnsasBlockSize = 65536;
constexpr int kRnsasFirstMainBlock = 3;
constexpr int kRnsasLastMainBlock = 29;
constexpr long kRnsasMainBase = kRnsasFirstMainBlock * kRnsasBlockSize;  // 0x30000
constexpr long kRnsasBootCodeSize = 32768;
constexpr long kRnsasMainCodeSize =
    (kRnsasLastMainBlock - kRnsasFirstMainBlock + 1) * kRnsasBlockSize;  // 1,769,472

// Boot form: boot code, then the four mode-change parameters; the boot checksum is the last two
// bytes of the boot code.
constexpr long kRnsasBootFormSize = kRnsasBootCodeSize + 4;  // 32,772
constexpr long kRnsasBootChecksumOffset = kRnsasBootCodeSize - 2;
constexpr long kRnsasBootParamsOffset = kRnsasBootCodeSize;

// Main form: main code (with its tag and pre-check value), then the trailer: main checksum, the
// four mode-change parameters and the two INQUIRY bytes expected in flash mode.
constexpr long kRnsasMainFormSize = kRnsasMainCodeSize + 8;  // 1,769,480
constexpr long kRnsasTagOffset = 8;
constexpr long kRnsasPreCheckOffset = 14;
constexpr long kRnsasMainChecksumOffset = kRnsasMainCodeSize;
constexpr long kRnsasMainParamsOffset = kRnsasMainCodeSize + 2;
constexpr long kRnsasMainInquiryOffset = kRnsasMainCodeSize + 6;
constexpr int kRnsasModeParamCount = 4;

// Combined form: a boot form followed by a main form.
constexpr long kRnsasCombinedFormSize = kRnsasBootFormSize + kRnsasMainFormSize;  // 1,802,252

// INQUIRY used in flash mode, and where the drive reports its flash-mode bytes.
constexpr int kRnsasInquiryLength = 96;
constexpr int kRnsasInquiryByteOffset = 34;

// 1 when image iWhichBin is a microcontroller image (main or combined form, by size and tag);
// sets lBinSize, lBinStartAddr and pBin.
int UseRenesasFlash();
// True when the size bytes at image are a microcontroller image as UseRenesasFlash tells it.
bool IsRenesasImage(const unsigned char* image, long size);
// Flashes the microcontroller image of size bytes at image in pieces of writeSize, the boot code
// too when flashAll is set and the image carries it; 1 on success, 0 on any failure (the drive may
// then be left in flash mode). When the image is refused before any of it is sent (no staging
// buffer, no form or write size the flash knows, a microcontroller in flash mode that is not the
// one the image is for), sRnsasRefusal says why.
int Renesas_Flash(unsigned char* image, long size, int writeSize, int flashAll);
// Flashes the main code of a main form; 1 on success.
int Renesas_FlashMainCode(unsigned char* main, long size, int writeSize);
// Flashes the boot code of a boot form and erases the main blocks; 1 on success. The drive stays
// in flash mode.
int Renesas_FlashBootCode(unsigned char* boot, long size, int writeSize);

// Sum modulo 65,536 of the length / 2 big-endian 16-bit words at data.
int RnsasWordSum(const unsigned char* data, long length);

// Why the last Renesas_Flash (or Renesas_FlashMainCode, Renesas_FlashBootCode) refused its image
// before sending any of it, as one sentence that says so; empty when it did not refuse it (a
// failure then lies in the drive's answer).
inline constexpr auto& sRnsasRefusal = gFlashState.refusals.sRnsasRefusal;

}  // namespace ternavox
