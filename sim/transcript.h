// The conversation with a drive as text, one line per command, written from the command block's
// literal bytes as the drive's protocol tables give them (never from the program's constants):
// "capability", "write 0+16384 b3", "commit 80 b3 mac", "eeprom 01D0=4D", "main write
// 0x30000+32768 sum 1233", ... A command the drive refused carries its sense ("... -> 05/24/00").
// Tests at every level compare such transcripts, as the VM cases compare their .drive files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/host.h"

namespace ternavox::sim {

using Cdb = std::array<uint8_t, 12>;

// The command's name alone: "inquiry", "capability" (INQUIRY with control byte 0x40), "test unit
// ready", "start stop", "configuration", "events", "mode sense", "write" (a chunk of the download
// channel), "profile", "commit", "read back" (of the download buffer), "read flash", "extension",
// "flash id", "zone map", "read xbyte", "write xbyte", "memory", "read eeprom", "eeprom" (a write),
// "close" (of the marker write), "ls2nls", "challenge", "report", "unlock", "legacy block", "mode
// change", "boot checksum", "checksum", "boot write", "main write", "boot sync", "main sync", "boot
// erase", "main erase"; any other command as "op" and its code in hex ("op 25").
std::string CommandName(const LogEntry& entry);
std::string CommandName(const Cdb& cdb);
// The whole line: the name and the command's arguments, then " -> KK/AA/QQ" when the drive refused
// it (" -> ioctl failed" when the request never reached it).
std::string CommandLine(const LogEntry& entry);
std::string CommandLine(const Cdb& cdb);

// Names of the log's commands from index from on.
std::vector<std::string> CommandNames(const std::vector<LogEntry>& log, std::size_t from = 0);
// Lines of the log's commands from index from on; with keep, only the commands it keeps.
std::vector<std::string> Transcript(const std::vector<LogEntry>& log, std::size_t from = 0,
                                    const std::function<bool(const LogEntry&)>& keep = {});

// Filters for Transcript, from the literal bytes: the download channel (chunks, their read-back,
// profiles, commits); commits alone; the vendor commands (0xDF).
bool DownloadChannel(const LogEntry& entry);
bool IsCommit(const LogEntry& entry);
bool IsVendorCommand(const LogEntry& entry);

}  // namespace ternavox::sim
