// Short names for the commands in the emulated host's log, so a test can state the conversation
// with a drive as a list ("capability", "read flash", ...).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/host.h"

namespace ternavox::testing {

// Name of one command: "inquiry", "capability" (INQUIRY with control byte 0x40), "extension",
// "memory", "flash id", "read xbyte", "write xbyte", "read flash", "read buffer", "write buffer";
// any other command by its operation code in hex ("op 1b").
std::string CommandName(const sim::LogEntry& entry);
// Names of the log's commands from index from on.
std::vector<std::string> CommandNames(const std::vector<sim::LogEntry>& log, std::size_t from = 0);

}  // namespace ternavox::testing
