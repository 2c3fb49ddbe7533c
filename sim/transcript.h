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
// erase", "main erase"; any other command as "op" and its code in hex ("op 25"), its line
// followed by the other eleven bytes in hex ("op 1a 00 2a 00 80 00 00 00 00 00 00 00").
std::string CommandName(const LogEntry& entry);
std::string CommandName(const Cdb& cdb);
// The whole line: the name and the command's arguments, then " -> KK/AA/QQ" when the drive refused
// it (" -> ioctl failed" when the request never reached it, " -> timed out" when it answered
// past the request's timeout).
std::string CommandLine(const LogEntry& entry);
std::string CommandLine(const Cdb& cdb);

// Names of the log's commands from index from on.
std::vector<std::string> CommandNames(const std::vector<LogEntry>& log, std::size_t from = 0);
// Lines of the log's commands from index from on; with keep, only the commands it keeps.
std::vector<std::string> Transcript(const std::vector<LogEntry>& log, std::size_t from = 0,
                                    const std::function<bool(const LogEntry&)>& keep = {});

// The data the command moved, as text: "in 128 fnv a7b537c5" (asked for 128 bytes, all arrived, their
// FNV-1a digest), "in 16 got 8 fnv 81445259" (fewer arrived than asked), "in 128" (a refused
// command: nothing arrived), "out 16384 fnv 0fbba724"; empty for a command without data.
std::string CommandData(const LogEntry& entry);

// The log as a reviewer reads it: runs of alike commands (the same name and the same outcome)
// folded into one line each. A run is one command repeated, or a group of up to four commands
// repeated in the same order (a chunk and its read-back); the run that covers the most commands
// is taken first, the shorter group when two cover as many. A folded line reads
//   FIRST .. LAST (N times)          "memory FF:000000 .. memory FF:001380 (40 times)"
//   LINE (N times)                   when every command of the run has the same line
//   A; B .. A'; B' (N times)         a group: its first and last repetition, N repetitions
// where FIRST, LAST, A, B are whole command lines (CommandLine, outcome included). A command of
// another name or outcome breaks the run; a command that stands alone keeps its own line.
// With withData each line ends in the data, in brackets: a single command's CommandData
// ("[in 128 fnv a7b537c5]", nothing for a command without data); for a folded run its totals and
// one digest, "[in 5120 fnv a7b537c5 each]", "[in 65536 out 65536 fnv 3e0c81d2]": "in" the bytes
// asked (" got N" when fewer arrived), "out" the bytes sent, "fnv X each" when every command of
// the run moved data with the same digest, else "fnv X", the FNV-1a over each command's direction
// (1 byte: 0 none, 1 in, 2 out), length, bytes moved and digest (4 bytes each, big-endian), in
// order; so a difference in any command's data still shows in the folded line. A run that moved
// no data (refused commands) has no digest: "[in 256]".
std::vector<std::string> FoldedTranscript(const std::vector<LogEntry>& log, bool withData);

// A filter for Transcript (or any search of a log): the commands of that name (CommandName),
// "write", "capability", "read flash", ...
std::function<bool(const LogEntry&)> Named(std::string name);

// Filters for Transcript, from the literal bytes: the download channel (chunks, their read-back,
// profiles, commits); commits alone; profiles alone; every WRITE BUFFER (3B: chunks, profiles,
// commits, whatever its other bytes); an eject (START STOP UNIT with LoEj set, Start clear); the
// vendor commands (0xDF).
bool DownloadChannel(const LogEntry& entry);
bool IsCommit(const LogEntry& entry);
bool IsProfile(const LogEntry& entry);
bool IsWriteBuffer(const LogEntry& entry);
bool IsEject(const LogEntry& entry);
bool IsVendorCommand(const LogEntry& entry);

}  // namespace ternavox::sim
