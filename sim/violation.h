// What a strict drive holds the host to. A drive announces in its extended INQUIRY block how it
// wants its firmware (bank by bank, in which order, with which profile, protected or not); a host
// that goes against what was announced, or against the limits of the download channel, is refused
// with a sense of the violation's own, and the drive records the violation for tests to assert on.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ternavox::sim {

enum class ViolationKind {
  BankOrder,             // a bank committed out of the order the descending flag announced
  ProfileAgainstFlags,   // a profile where none was asked for, or the wrong one of chip and empty
  ChunkOutsideBank,      // a chunk past its 64 KiB bank, or of another bank than its transfer
  ChunkPastBuffer,       // a chunk that ends past the drive's download buffer
  CommitWithoutMac,      // a commit without the MAC the drive demands
  ProtectedBankInClear,  // the protected bank arrived plain (its MAC is that of its ciphertext)
};

struct Violation {
  ViolationKind kind = ViolationKind::BankOrder;
  std::array<uint8_t, 12> cdb{};  // the refused command
  std::string detail;             // what the drive expected, in words
};

// The violation's name, for messages ("bank order", ...).
const char* ViolationName(ViolationKind kind);

}  // namespace ternavox::sim
