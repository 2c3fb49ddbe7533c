#include "drive/vendor.h"

#include <algorithm>
#include <cstring>

#include "drive/discovery.h"
#include "drive/mmc.h"
#include "drive/passthrough.h"

namespace ternavox {

namespace {

constexpr auto& gExtAnswer = gDriveState.capability.ext;

constexpr int kAdditionalLengthOffset = 4;  // standard data: this byte plus 5 is its length
constexpr int kAdditionalLengthBase = 5;

constexpr unsigned char kOpReadBuffer = 0x3C;
constexpr unsigned char kOpWriteBuffer = 0x3B;
constexpr unsigned char kOpVendor = 0xDF;
constexpr unsigned char kOpFWExtension = 0xF3;

constexpr unsigned char kDownloadMode = 0x05;
constexpr unsigned char kVendorReadXBYTE = 0x03;
constexpr unsigned char kVendorWriteXBYTE = 0x04;
constexpr unsigned char kVendorFlashInfo = 0x11;  // byte 2: 0 identification, 1 zone map
constexpr unsigned char kFlashInfoId = 0x00;
constexpr unsigned char kFlashInfoZoneMap = 0x01;
constexpr unsigned char kVendorReadMemory = 0x83;
constexpr unsigned char kVendorReadEEPROM = 0x89;
constexpr unsigned char kXBYTESpace = 0x01;  // byte 4 of the XBYTE commands
constexpr unsigned char kFWExtensionPage = 0x0E;
constexpr unsigned char kFWExtensionSub = 0x02;

constexpr int kFUSClearLength = 512;
constexpr int kMaxProtectedBankChoice = 8;  // the protected bank is one of the first 8 at most

// Cipher capability byte: protection when its low four bits are 1, or above 1 with bit 7 set.
constexpr int kCipherLevelMask = 0x0F;
constexpr int kCipherDemandBit = 0x80;

const char kTagMaker[kExtTagLength + 1] = "BRINDLEX";
const char kTagExtra[kExtTagLength + 1] = "EXTRAINQ";

// A transfer through gRBuf or gWBuf must fit the buffer.
bool FitsBuffer(int length) {
  return length >= 0 && length <= kBufferSize;
}

// Zeroes CDB and fills the header of a READ BUFFER or WRITE BUFFER block.
void BufferCommand(unsigned char opcode, int mode, int bufferId, int offset, int length,
                   int byte9) {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = opcode;
  CDB[1] = static_cast<unsigned char>(mode);
  CDB[2] = static_cast<unsigned char>(bufferId);
  PutBE24(CDB + 3, static_cast<unsigned long>(offset));
  PutBE24(CDB + 6, static_cast<unsigned long>(length));
  CDB[9] = static_cast<unsigned char>(byte9);
}

// Zeroes the bytes from the end of the last answer up to end: they read as not sent.
void ClearNotArrived(int end) {
  const int arrived = static_cast<int>(ReceivedLength());
  if (arrived < end) std::memset(gRBuf + arrived, 0, static_cast<std::size_t>(end - arrived));
}

// 1 when the bytes of the extended block up to end arrived.
bool ExtArrived(int end) {
  return end <= iExtLength;
}

// Sends the download-channel command: data when withData, bytes 6-8 always carry length.
int Download(int offset, int length, int control, int byte10, bool withData) {
  if (withData && !FitsBuffer(length)) return 0;
  BufferCommand(kOpWriteBuffer, kDownloadMode, kDownloadBufferId, offset, length, control);
  CDB[10] = static_cast<unsigned char>(byte10);
  return withData ? SendDataOut(gWBuf, static_cast<unsigned>(length)) : SendNoData();
}

// The flash identification command: returns 1 when its 128-byte answer is not all zero.
int FlashIdCommand() {
  // Bytes the drive does not send must not pass for an identification left by an earlier answer.
  std::memset(gRBuf, 0, kVendorReadLength);
  VendorCommand(kVendorFlashInfo, kFlashInfoId);
  if (!SendDataIn(kVendorReadLength)) return 0;
  ClearNotArrived(kVendorReadLength);
  for (int i = 0; i < kVendorReadLength; ++i) {
    if (gRBuf[i] != 0) return 1;
  }
  return 0;
}

int BlockLength() {
  return GetRBufInt(kExtLengthOffset);
}
int ZoneCount() {
  return gRBuf[kExtZoneCountOffset];
}

}  // namespace

void VendorCommand(unsigned char sub, unsigned char byte2) {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpVendor;
  CDB[1] = sub;
  CDB[2] = byte2;
}

// Returns 1 when length bytes of buffer bufferId at offset arrived in gRBuf.
int ReadBuffer(int mode, int bufferId, int offset, int length, int byte9) {
  if (!FitsBuffer(length)) return 0;
  BufferCommand(kOpReadBuffer, mode, bufferId, offset, length, byte9);
  return SendDataIn(static_cast<unsigned>(length));
}

// Returns 1 when length bytes of the download buffer at offset arrived in gRBuf.
int ReadBin(int offset, int length) {
  return ReadBuffer(kReadBackMode, kDownloadBufferId, offset, length, 0);
}

void ExpectNewBytes(const unsigned char* expected, long length) {
  for (long i = 0; i < length; ++i) gRBuf[i] = static_cast<unsigned char>(~expected[i]);
}

// Returns 1 when the drive took length bytes of gWBuf for buffer bufferId.
int WriteBuffer(int mode, int bufferId, int offset, int length, int byte9) {
  if (!FitsBuffer(length)) return 0;
  BufferCommand(kOpWriteBuffer, mode, bufferId, offset, length, byte9);
  return SendDataOut(gWBuf, static_cast<unsigned>(length));
}

// Returns 1 when the drive took the download command (data only when length is not 0).
int WriteBin(int offset, int length, int control, int bank) {
  return Download(offset, length, control, bank == kNoBank ? 0 : bank, length != 0);
}

// Returns 1 when the drive took the download command (no data with a commit control).
int WriteBin64K(int offset, int length, int control, int byte10) {
  const bool commit = control == kControlCommit || control == kControlCommitAll;
  return Download(offset, length, control, byte10, !commit);
}

// Returns 1 when the drive took control value 0x7F without data.
int EntryCritical() {
  return Download(0, 0, kControlProfile, 0, false);
}

// Returns 1 when length bytes of the drive's profile area arrived in gRBuf.
int ReadProfile(int length) {
  return ReadBuffer(kReadBackMode, kDownloadBufferId, kProfileReadOffset, length, 0);
}

// Returns 1 when the 128-byte zone map arrived in gRBuf.
int ReadFlashZoneMap() {
  VendorCommand(kVendorFlashInfo, kFlashInfoZoneMap);
  return SendDataInWhole(kVendorReadLength);
}

// Returns 1 when the 128 bytes of XBYTE space from address arrived in gRBuf.
int ReadXBYTE(unsigned address) {
  VendorCommand(kVendorReadXBYTE, 0);
  CDB[4] = kXBYTESpace;
  PutBE32(CDB + 5, address);
  return SendDataInWhole(kVendorReadLength);
}

// Returns 1 when the drive stored value at XBYTE address.
int WriteXBYTE(unsigned address, int value) {
  VendorCommand(kVendorWriteXBYTE, 0);
  CDB[4] = kXBYTESpace;
  PutBE32(CDB + 5, address);
  CDB[9] = static_cast<unsigned char>(value);
  return SendNoData();
}

// Returns 1 when 128 bytes of memory selector from a2 a1 a0 arrived in gRBuf.
int ReadMemory(int selector, int a2, int a1, int a0) {
  VendorCommand(kVendorReadMemory, 0);
  CDB[4] = static_cast<unsigned char>(selector);
  CDB[6] = static_cast<unsigned char>(a2);
  CDB[7] = static_cast<unsigned char>(a1);
  CDB[8] = static_cast<unsigned char>(a0);
  return SendDataInWhole(kVendorReadLength);
}

// Returns 1 when 128 bytes of EEPROM from addrHi addrLo arrived in gRBuf.
int ReadEEPROM(int addrHi, int addrLo) {
  VendorCommand(kVendorReadEEPROM, 0);
  CDB[7] = static_cast<unsigned char>(addrHi);
  CDB[8] = static_cast<unsigned char>(addrLo);
  return SendDataInWhole(kVendorReadLength);
}

// Returns 1 when the 16-byte firmware extension arrived in gRBuf.
int ReadFWExtension() {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpFWExtension;
  CDB[1] = kFWExtensionPage;
  CDB[2] = kFWExtensionSub;
  return SendDataInWhole(kFWExtensionLength);
}

int SupportFUS() {
  std::memset(gRBuf, 0, kFUSClearLength);
  iExtLength = 0;
  gExtAnswer = ExtAnswer{};
  if (!Inquiry(0, 0, 0, kExtInquiryLength, kExtInquiryControl)) return 0;
  iExtLength = static_cast<int>(ReceivedLength());
  gExtAnswer.answered = true;
  if (ExtArrived(kAdditionalLengthOffset + 1)) {
    gExtAnswer.standardLength = gRBuf[kAdditionalLengthOffset] + kAdditionalLengthBase;
  }
  ClearNotArrived(kFUSClearLength);
  const unsigned char* tag = gRBuf + kExtTagOffset;
  if (std::memcmp(tag, kTagMaker, kExtTagLength) != 0 &&
      std::memcmp(tag, kTagExtra, kExtTagLength) != 0) {
    return 0;
  }
  return BlockLength() >= kExtMinLength;
}

int GetFlashID() {
  if (SupportFUS() && BlockLength() > kFlashIdLength &&
      ExtArrived(kExtFlashIdOffset + kFlashIdLength) &&
      !(gRBuf[kExtFlashIdOffset] == 0xFF && gRBuf[kExtFlashIdOffset + 1] == 0xFF)) {
    std::memmove(gRBuf, gRBuf + kExtFlashIdOffset, kFlashIdLength);
    return 1;
  }
  return FlashIdCommand();
}

int GetBootCodeRevision() {
  ClearUnitAttention();
  if (!SupportFUS()) return 0;
  // The revision sits behind the n zone entries; L counts from the flash identification on.
  const int at = kExtZoneOffset + kZoneEntryLength * ZoneCount();
  const int needed = at + kBootRevisionLength - kExtFlashIdOffset;  // 8n + 14
  if (BlockLength() < kExtMinLength || BlockLength() < needed) return 0;
  // L may claim more than the answer holds: the revision must have arrived.
  if (!ExtArrived(at + kBootRevisionLength)) return 0;
  std::memmove(gRBuf, gRBuf + at, kBootRevisionLength);
  gRBuf[kBootRevisionLength] = 0;
  return 1;
}

void GetAESCapability() {
  const int capability = gRBuf[kExtCipherOffset];
  const int level = capability & kCipherLevelMask;
  bAES = level == 1 || (level > 1 && (capability & kCipherDemandBit) != 0);

  const int banks = gRBuf[kExtBankCountOffset];
  const int sum = gRBuf[kExtFlashIdOffset] + gRBuf[kExtFlashIdOffset + 1];
  if (banks > kMaxProtectedBankChoice) {
    iAESBank = sum % kMaxProtectedBankChoice;
  } else if (banks == 0) {
    iAESBank = 0;  // a drive reporting no banks protects the first
  } else {
    iAESBank = sum % banks;
  }
}

int ExtZoneCount() {
  const int whole =
      iExtLength < kExtZoneOffset ? 0 : (iExtLength - kExtZoneOffset) / kZoneEntryLength;
  return ZoneCount() < whole ? ZoneCount() : whole;
}

int GetInitVecAndSecKey(unsigned char* iv, unsigned char* key) {
  const int keyAt = kTransferKeyBase + kTransferKeyStep * ZoneCount();
  if (!ExtArrived(keyAt + kTransferBlockLength) ||
      !ExtArrived(kTransferIvOffset + kTransferBlockLength)) {
    std::memset(iv, 0, kTransferBlockLength);
    std::memset(key, 0, kTransferBlockLength);
    return 0;
  }
  std::memcpy(iv, gRBuf + kTransferIvOffset, kTransferBlockLength);
  std::memcpy(key, gRBuf + keyAt, kTransferBlockLength);
  return 1;
}

bool ExtBlockArrivedWhole() {
  const long zones = ZoneCount();
  const long revisionEnd = kExtZoneOffset + kZoneEntryLength * zones + kBootRevisionLength;
  const long lengthEnd = std::min<long>(kExtFlashIdOffset + BlockLength(), kExtInquiryLength);
  long end = std::max(lengthEnd, revisionEnd);
  if (bAES) {
    const long keyEnd = kTransferKeyBase + kTransferKeyStep * zones + kTransferBlockLength;
    if (keyEnd > kTransferIvOffset) return false;
    end = kExtInquiryLength;
  }
  return end <= kExtInquiryLength && ExtArrived(static_cast<int>(end));
}

bool ExtAnswerCut() {
  if (!gExtAnswer.answered || ExtArrived(kExtFlashIdOffset)) return false;
  if (gExtAnswer.standardLength == 0) return true;  // not even byte 4 arrived
  return iExtLength != gExtAnswer.standardLength;
}

}  // namespace ternavox
