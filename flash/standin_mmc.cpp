#include "flash/standin_mmc.h"

#include <cstring>

#include "drive/passthrough.h"

namespace ternavox {
namespace {

constexpr unsigned char kOpTestUnitReady = 0x00;
constexpr unsigned char kSenseUnitAttention = 0x06;
constexpr int kMaxUnitAttentions = 100;  // a drive that never stops reporting one is left to the caller

}  // namespace

// Always returns 1.
int ClearUnitAttention() {
  for (int i = 0; i < kMaxUnitAttentions; ++i) {
    std::memset(CDB, 0, sizeof CDB);
    CDB[0] = kOpTestUnitReady;
    if (ExecATAPICMD(gsg_fd, kDataOut, CDB, nullptr, 0) != -1) break;
    if (gSenseKey[0] != kSenseUnitAttention) break;
  }
  return 1;
}

}  // namespace ternavox
