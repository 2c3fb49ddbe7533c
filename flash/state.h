// The flash layer's process-wide state: what the sequence read of the drive's firmware, where the
// transfer stands, and why the last legacy or microcontroller transfer refused its image. Each
// member's start value is its initialiser; ResetFlashState puts them all back.
#pragma once

#include <cstddef>

namespace ternavox {

constexpr int kFWFieldLength = 8;
constexpr std::size_t kLegacyRefusalSize = 192;
constexpr std::size_t kRnsasRefusalSize = 256;

// Where the transfer stands, for the progress line and the failure lines.
struct TransferState {
  unsigned long long startUs = 0;
  long total = 0;     // bytes of every bank of the transfer
  long done = 0;      // bytes of the banks sent before the current one
  int bankIndex = 0;  // position of the current bank, from 1
  int bankCount = 0;
  bool touched = false;  // a chunk of the image has been sent to the drive
  bool operator==(const TransferState&) const = default;
};

// What the sequence read of the drive's firmware, and its transfer.
struct SequenceState {
  // First 8 bytes of the drive's firmware extension, zero when unreadable.
  unsigned char sFWExt[kFWFieldLength] = {};
  // The drive's 4-character boot-code revision followed by zeros, all zero when unreadable.
  unsigned char sFWBootCode[kFWFieldLength] = {};
  TransferState transfer;
  // The reason text of a capability answer that arrived cut, for the failure line.
  char cutAnswerReason[128] = {};
  bool operator==(const SequenceState&) const = default;
};

// Why the last legacy or microcontroller transfer refused its image before sending anything;
// empty when it did not.
struct Refusals {
  char sLegacyRefusal[kLegacyRefusalSize] = {};
  char sRnsasRefusal[kRnsasRefusalSize] = {};
  bool operator==(const Refusals&) const = default;
};

struct FlashState {
  SequenceState sequence;
  Refusals refusals;
  bool operator==(const FlashState&) const = default;
};

extern FlashState gFlashState;

// Puts the flash layer's state back to program start.
void ResetFlashState();

}  // namespace ternavox
