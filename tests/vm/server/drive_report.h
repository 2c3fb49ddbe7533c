// What the drive server hands back when it stops, in the served drive's own terms: the commands
// it answered in the transcript language (runs of alike commands folded, with their data), then the
// drive's final state (commits, what its flash and its other stores hold, with SHA-256 digests, the
// maintenance writes and handshake it took).
#pragma once

#include <string>
#include <vector>

#include "sim/drive.h"
#include "sim/host.h"

namespace ternavox::vmtest {

// One answered command as the drive's log holds it: its command block, the data direction and
// length, the bytes moved and their FNV-1a digest (data out: all the host sent), the answer.
sim::LogEntry EntryOf(const sim::Command& cmd, const sim::Sense& sense);

// What the transcript has no word for: " late N us" for an answer that came late, " aborted" for
// one the kernel aborted; empty for neither.
std::string Marks(const sim::Command& cmd, bool aborted);

// The report's command lines: the folded transcript with data (sim/transcript's FoldedTranscript),
// a command with marks on a line of its own, ending in them. marks[i] belongs to log[i].
std::vector<std::string> CommandLines(const std::vector<sim::LogEntry>& log,
                                      const std::vector<std::string>& marks);

// The drive's final state, one item per line, each beginning with two blanks.
std::string FinalState(const sim::Drive& drive);

// SHA-256 of size bytes at data, in lowercase hex.
std::string Sha256(const uint8_t* data, std::size_t size);

}  // namespace ternavox::vmtest
