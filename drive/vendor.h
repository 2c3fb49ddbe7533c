// Vendor command set and update capability.
//
// One builder per vendor packet command (download and read-back through the vendor modes of WRITE
// BUFFER and READ BUFFER, flash identification, XBYTE registers, drive memory, EEPROM, firmware
// extension), and the reading of the drive's update capability from the extended INQUIRY block:
// SupportFUS, GetFlashID, GetBootCodeRevision, GetAESCapability (bAES, iAESBank) and the transfer
// key and IV.
#pragma once

#include "drive/state.h"

namespace ternavox {

// Extended INQUIRY block: the 240-byte answer to INQUIRY with control byte 0x40.
constexpr int kExtInquiryLength = 240;
constexpr int kExtInquiryControl = 0x40;
constexpr int kExtTagOffset = 96;  // "BRINDLEX" or "EXTRAINQ"
constexpr int kExtTagLength = 8;
constexpr int kExtLengthOffset = 104;   // L: valid bytes from byte 106 on, 16 bits
constexpr int kExtMinLength = 10;       // L below this: no block
constexpr int kExtFlashIdOffset = 106;  // manufacturer, device, two further bytes
constexpr int kFlashIdLength = 4;
constexpr int kExtBankCountOffset = 111;  // N: banks for the protected-bank choice
constexpr int kExtUpdateFlagsOffset = 112;
constexpr int kExtCipherOffset = 114;     // cipher capability
constexpr int kExtZoneCountOffset = 115;  // n: zone entries that follow
constexpr int kExtZoneOffset = 116;       // zone entry k at 116 + 8k
constexpr int kZoneEntryLength = 8;
constexpr int kBootRevisionLength = 4;  // boot-code revision at 116 + 8n
// Transfer IV and key: the IV at a fixed place, the key in a window behind the boot-code revision
// that moves with the zone count: 120 + 8n .. 135 + 8n.
constexpr int kTransferIvOffset = 224;
constexpr int kTransferKeyBase = 120;
constexpr int kTransferKeyStep = 8;
constexpr int kTransferBlockLength = 16;

// Update flags (extended block byte 112).
constexpr int kUpdateBankWiseMask = 0x03;  // (flags & 3) == 1: one 64 KiB bank at a time
constexpr int kUpdateBankWise = 0x01;
constexpr int kUpdateNoProfile = 0x04;     // no profile before the image
constexpr int kUpdateEmptyProfile = 0x08;  // send the fixed empty profile
constexpr int kUpdateDescending = 0x10;    // banks in descending order

// Download channel (WRITE BUFFER mode 5, buffer 1): the control value of byte 9.
constexpr int kControlChunk = 0x00;
constexpr int kControlProfile = 0x7F;
constexpr int kControlCommit = 0x80;
constexpr int kControlCommitAll = 0xA0;  // commit of a full update, boot code included
constexpr int kNoBank = 255;             // transfer without a bank number

// Read-back buffers (READ BUFFER mode 1).
constexpr int kReadBackMode = 0x01;
constexpr int kDownloadBufferId = 0x01;
constexpr int kFlashBufferId = 0xF0;  // flash contents, 128 bytes per read
constexpr int kFlashReadLength = 128;
constexpr int kVendorReadLength = 128;  // answer of the 0xDF reads
constexpr int kFWExtensionLength = 16;
constexpr int kProfileReadOffset = 0x080000;  // the drive's flash-programming profile area

// 1 when transfers to and from the drive are enciphered and authenticated.
inline constexpr auto& bAES = gDriveState.capability.bAES;
// Bytes of the last extended INQUIRY answer that arrived (0..240): no field of the block is read
// past them, whatever L, the zone count or the key window claim.
inline constexpr auto& iExtLength = gDriveState.capability.iExtLength;
// The one 64 KiB bank of the image that is enciphered and authenticated.
inline constexpr auto& iAESBank = gDriveState.capability.iAESBank;

// Zeroes CDB and fills bytes 0-2 of a 0xDF vendor command: sub-code, then byte 2.
void VendorCommand(unsigned char sub, unsigned char byte2);
// READ BUFFER: returns 1 when length bytes of buffer bufferId at offset arrived in gRBuf.
int ReadBuffer(int mode, int bufferId, int offset, int length, int byte9);
// READ BUFFER of the download buffer: returns 1 when length bytes at offset arrived in gRBuf.
int ReadBin(int offset, int length);
// Fills gRBuf with the complement of the length bytes a read should bring. A read that succeeds
// with fewer bytes leaves the rest of gRBuf alone: no byte the drive did not send may pass for one
// it did.
void ExpectNewBytes(const unsigned char* expected, long length);
// WRITE BUFFER: returns 1 when the drive took length bytes of gWBuf for buffer bufferId.
int WriteBuffer(int mode, int bufferId, int offset, int length, int byte9);
// Download channel: returns 1 when the drive took length bytes of gWBuf (none when length is 0)
// with control value control for bank (255: no bank number).
int WriteBin(int offset, int length, int control, int bank);
// Download channel with a free byte 10: returns 1 when the drive took the command; commits
// (control 0x80 or 0xA0) send no data although bytes 6-8 carry length.
int WriteBin64K(int offset, int length, int control, int byte10);
// Download channel control 0x7F without data: returns 1 when the drive took it.
int EntryCritical();
// READ BUFFER of the profile area: returns 1 when length bytes arrived in gRBuf.
int ReadProfile(int length);
// Flash zone map: returns 1 when the 128-byte map arrived in gRBuf.
int ReadFlashZoneMap();
// XBYTE window: returns 1 when the 128 bytes from address arrived in gRBuf (byte i = address + i).
int ReadXBYTE(unsigned address);
// XBYTE register write: returns 1 when the drive stored value at address.
int WriteXBYTE(unsigned address, int value);
// Drive memory: returns 1 when 128 bytes of memory selector from a2 a1 a0 arrived in gRBuf.
int ReadMemory(int selector, int a2, int a1, int a0);
// EEPROM: returns 1 when 128 bytes from addrHi addrLo arrived in gRBuf.
int ReadEEPROM(int addrHi, int addrLo);
// Firmware extension: returns 1 when its 16 bytes arrived in gRBuf.
int ReadFWExtension();

// Returns 1 when the drive offers the extended INQUIRY block; the answer stays in gRBuf, bytes that
// did not arrive read as 0, and iExtLength tells how many did.
int SupportFUS();
// The zone entries of the block SupportFUS just left in gRBuf: its count n cut to the entries that
// arrived whole, so the list ends where the answer ends.
int ExtZoneCount();
// Returns 1 with the 4 flash identification bytes at the start of gRBuf: from the extended block
// when it carries them, else from the flash identification command.
int GetFlashID();
// Returns 1 with the 4-character boot-code revision and a zero byte at the start of gRBuf.
int GetBootCodeRevision();
// Sets bAES and iAESBank from the extended block that SupportFUS just left in gRBuf.
void GetAESCapability();
// Copies the transfer IV and key out of the extended block that SupportFUS just left in gRBuf.
// Returns 0, with both zeroed, when the key window or the IV lies past the bytes that arrived.
int GetInitVecAndSecKey(unsigned char* iv, unsigned char* key);

// After SupportFUS and GetAESCapability: true when the block arrived whole, judged from the
// residual count: every byte its length L covers within the 240 bytes asked for, the boot-code
// revision behind its n zone entries and, when it demands protection (bAES), the transfer key at
// 120 + 8n and the IV at 224 as well. Zone entries that push the revision past the answer make it
// never whole, and so does a key window that would run into the IV.
bool ExtBlockArrivedWhole();
// After an extended INQUIRY that the drive answered: true when the answer was cut before its
// block's tag and length (bytes 96..105) arrived and is not the drive's standard data alone, that
// is, when it ended short of the standard data its byte 4 says it holds (that byte plus 5), or
// past that but before byte 106. Many adapters cap INQUIRY data so. An answer of exactly the
// standard data cannot be told from a drive without a block and is not cut; a longer answer has
// its tag and length, and whether its block came whole is ExtBlockArrivedWhole's to say. False
// when the INQUIRY failed.
bool ExtAnswerCut();

// Puts the capability state back to program start.
}  // namespace ternavox
