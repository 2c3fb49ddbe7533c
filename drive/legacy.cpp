#include "drive/legacy.h"

#include <cstdint>
#include <cstring>

#include "drive/passthrough.h"

// The service-group access code comes from the build (CMake cache TERNAVOX_SERVICE_ACCESS_CODE).
#ifndef TERNAVOX_SERVICE_ACCESS_CODE
#error "TERNAVOX_SERVICE_ACCESS_CODE must be defined by the build"
#endif

namespace ternavox {
namespace {

constexpr unsigned char kOpServiceUnlock = 0xFD;
constexpr unsigned char kServiceGroup1 = 0xF1;
constexpr unsigned char kOpSendCVT = 0xFA;
constexpr unsigned char kCVTBlockMarker = 0x01;  // byte 6 of every block command

static_assert(TERNAVOX_SERVICE_ACCESS_CODE >= 0 && TERNAVOX_SERVICE_ACCESS_CODE <= 0xFFFFFFFF,
              "the access code is 4 bytes");
constexpr uint32_t kServiceAccessCode = TERNAVOX_SERVICE_ACCESS_CODE;

}  // namespace

// Returns 1 when the drive accepted the access code for service group 1, 0 otherwise.
int TN_EnableSvcCmdGrp1() {
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpServiceUnlock;
  CDB[1] = kServiceGroup1;
  PutBE32(CDB + 2, kServiceAccessCode);
  return SendNoData();
}

// Returns 1 when the drive took length bytes of gWBuf as block blockIndex of blockCount, 0 when
// the command failed or length does not fit gWBuf.
int TN_SendCVT(int plainSum, int rotatingSum, int blockIndex, int blockCount, int length) {
  if (length < 0 || length > kBufferSize) return 0;
  std::memset(CDB, 0, sizeof CDB);
  CDB[0] = kOpSendCVT;
  PutBE16(&CDB[1], static_cast<unsigned long>(plainSum));
  PutBE16(&CDB[3], static_cast<unsigned long>(rotatingSum));
  CDB[5] = static_cast<unsigned char>(blockIndex);
  CDB[6] = kCVTBlockMarker;
  PutBE16(&CDB[7], static_cast<unsigned long>(plainSum));
  PutBE16(&CDB[9], static_cast<unsigned long>(rotatingSum));
  CDB[11] = static_cast<unsigned char>(blockCount);
  return SendDataOut(gWBuf, static_cast<unsigned>(length));
}

}  // namespace ternavox
