// What the drive server hands back when it stops, in the served drive's own terms: one line per
// command it answered, then the drive's final state (commits, what its flash and its other stores
// hold, with SHA-256 digests, the maintenance writes and handshake it took).
#pragma once

#include <string>

#include "sim/drive.h"

namespace ternavox::vmtest {

// One answered command: its 12 command bytes in hex, the data direction and length, the
// answer (GOOD or the sense key/ASC/ASCQ), the bytes an answer brought when fewer than asked,
// an FNV-1a digest of the data moved, and a mark for a late or aborted answer.
std::string CommandLine(const sim::Command& cmd, const sim::Sense& sense, bool aborted);

// The drive's final state, one item per line, each beginning with two blanks.
std::string FinalState(const sim::Drive& drive);

// SHA-256 of size bytes at data, in lowercase hex.
std::string Sha256(const uint8_t* data, std::size_t size);

}  // namespace ternavox::vmtest
