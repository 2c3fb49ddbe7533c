#include "drive/microcontroller.h"

#include <cstdlib>
#include <cstring>

#include "drive/passthrough.h"

namespace ternavox {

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

// Zeroes CDB and fills bytes 0 and 1.
void StartCommand(unsigned char opcode, unsigned char sub) {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = opcode;
  CDB[1] = sub;
}

}  // namespace

void ReleaseRnsasBuf() {
  std::free(gRnsasBuf);
  gRnsasBuf = nullptr;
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
  return SendDataOut(gRnsasBuf, static_cast<unsigned>(length));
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
