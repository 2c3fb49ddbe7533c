// Microcontroller flash: images for drives whose Renesas microcontroller is programmed through its
// own command set (0xCB flash operations, 0xCC mode and checksum operations), and the staging
// buffer shared with the exit sequence.
//
// Three image forms, told apart by their size: the boot form (boot code and its mode-change
// parameters), the main form (main code, its tag, pre-check value and trailer) and the combined
// form (a boot form followed by a main form).
#pragma once

#include <cstddef>

namespace ternavox {

// Staging buffer: every write command sends from its start.
constexpr int kRnsasBufSize = 131072;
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

// Staging buffer of the microcontroller flash; null until that flash allocates it.
extern unsigned char* gRnsasBuf;
// Allocates the staging buffer (std::malloc); a test may put a failing allocator here.
extern void* (*gRnsasAlloc)(std::size_t size);

// Releases the staging buffer if it was allocated.
void ReleaseRnsasBuf();

// 1 when image iWhichBin is a microcontroller image (main or combined form, by size and tag);
// sets lBinSize, lBinStartAddr and pBin.
int UseRenesasFlash();
// Flashes the microcontroller image of size bytes at image in pieces of writeSize, the boot code
// too when flashAll is set and the image carries it; 1 on success, 0 on any failure (the drive may
// then be left in flash mode).
int Renesas_Flash(unsigned char* image, long size, int writeSize, int flashAll);
// Flashes the main code of a main form; 1 on success.
int Renesas_FlashMainCode(unsigned char* main, long size, int writeSize);
// Flashes the boot code of a boot form and erases the main blocks; 1 on success. The drive stays
// in flash mode.
int Renesas_FlashBootCode(unsigned char* boot, long size, int writeSize);

// Sum modulo 65,536 of the length / 2 big-endian 16-bit words at data.
int RnsasWordSum(const unsigned char* data, long length);

// Command operations; each returns 1 when the drive accepted the command, 0 otherwise.
// Switches the drive into flash mode (enter 1) or back (enter 0) with parameters P0..P3.
int Renesas_ModeChange(int enter, int p0, int p1, int p2, int p3);
// Has the drive compare its sum over the staged boot code with checksum.
int Renesas_BootCodeChecksumChecking(int checksum);
// Has the drive check checksum: stage 1 the pre-check before erasing, stage 0 the main code after
// writing.
int Renesas_ChecksumChecking(int stage, int checksum);
// Erases 64 KiB block `block`, with the boot variant of the command when boot is set.
int Renesas_EraseFlashROM(int boot, int block);
// Sends length bytes from gRnsasBuf for address; the main variant carries their word sum.
int Renesas_WriteMicroCode(int boot, long address, int length, int wordSum);
// Has the drive program what was written for length bytes at address; final marks a main block.
int Renesas_SyncMicroCode(int boot, long address, int length, int final);

// Puts the module back to program start: no staging buffer, the standard allocator.
void ResetMicrocontrollerState();

}  // namespace ternavox
