// Canned answers of a probed drive: what a real drive answered, given back byte for byte to the
// same command block until the drive would no longer be the one that was probed.
#include <algorithm>
#include <cstring>

#include "sim/drive.h"
#include "sim/protocol.h"

namespace ternavox::sim {
namespace {

constexpr uint8_t kOpRequestSense = 0x03;
constexpr uint8_t kOpGetConfiguration = 0x46;
constexpr uint8_t kOpGetEventStatus = 0x4A;
constexpr uint8_t kOpModeSense10 = 0x5A;

// Vendor sub-codes (byte 1 of 0xDF) that only read.
constexpr uint8_t kSubReadXbyte = 0x03;
constexpr uint8_t kSubFlashInfo = 0x11;  // flash identification, zone map
constexpr uint8_t kSubReadMemory = 0x83;
constexpr uint8_t kSubReadEeprom = 0x89;
// The vendor sub-code that writes a controller register.
constexpr uint8_t kSubWriteXbyte = 0x04;

// No answer: the drive keeps the host waiting past any timeout the host may set.
constexpr uint64_t kNoAnswerUs = 3600ull * 1000000;

// Whether a command only reads the drive's state: its answer tells, and it changes nothing.
bool OnlyReads(const std::array<uint8_t, 12>& cdb) {
  switch (cdb[0]) {
    case kOpTestUnitReady:
    case kOpRequestSense:
    case kOpInquiry:
    case kOpGetConfiguration:
    case kOpGetEventStatus:
    case kOpModeSense10:
    case kOpReadBuffer:
    case kOpFWExtension:
      return true;
    case kOpVendor:
      return cdb[1] == kSubReadXbyte || cdb[1] == kSubFlashInfo || cdb[1] == kSubReadMemory ||
             cdb[1] == kSubReadEeprom;
    default:
      return false;
  }
}

bool IsRegisterWrite(const std::array<uint8_t, 12>& cdb) {
  return cdb[0] == kOpVendor && cdb[1] == kSubWriteXbyte;
}

Sense AnswerCanned(const CannedAnswer& a, Command& cmd) {
  if (a.timedOut) {
    cmd.lateUs += kNoAnswerUs;
    return kGood;
  }
  if (!a.sense.Good()) return a.sense;
  Drive::Answer(cmd, a.data.data(), a.data.size());
  return kGood;
}

}  // namespace

std::optional<Sense> Drive::CannedTurn(const Command& cmd, Handler& handler) {
  if (canned.empty() || !cannedHold) return std::nullopt;
  const auto it = std::find_if(canned.begin(), canned.end(),
                               [&](const CannedAnswer& a) { return a.cdb == cmd.cdb; });
  if (it != canned.end()) {
    const CannedAnswer* answer = &*it;
    handler = [answer](Drive&, Command& c) { return AnswerCanned(*answer, c); };
    return std::nullopt;
  }
  // The probe never writes a register, so what the drive would do cannot be told: it is refused,
  // as a drive that does not know the command refuses it, and a check that needs it cannot pass.
  if (IsRegisterWrite(cmd.cdb)) return kInvalidOpcode;
  if (!OnlyReads(cmd.cdb)) cannedHold = false;
  return std::nullopt;
}

}  // namespace ternavox::sim
