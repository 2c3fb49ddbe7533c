/*
 * Turns a drive log into text by decoding each command block's literal bytes. Describe maps the
 * bytes to a name and arguments, and Outcome appends how the request ended. CommandData and
 * RunData describe the data moved. FoldedTranscript keys each entry by name plus outcome, then
 * folds repeated commands or repeated groups of commands into one line. The Is… filters at the end
 * test raw bytes directly and do not go through Describe.
 */
#include "sim/transcript.h"

#include <cstdio>
#include <utility>

namespace ternavox::sim {
namespace {

// Reads a big-endian value starting at byte at; for example, bytes 01 D0 give 0x01D0. Be24 and
// Be32 build on this one, so Be32(c, 5) reads bytes 5 to 8, and the caller must keep the read
// within the 12 bytes.
unsigned Be16(const Cdb& c, std::size_t at) {
  return (unsigned{c[at]} << 8) | c[at + 1];
}
unsigned Be24(const Cdb& c, std::size_t at) {
  return (unsigned{c[at]} << 16) | Be16(c, at + 1);
}
unsigned Be32(const Cdb& c, std::size_t at) {
  return (unsigned{c[at]} << 24) | Be24(c, at + 1);
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  // snprintf cuts off any text longer than 95 characters and always ends it with a null, so the
  // result is at most 95 characters.
  char text[96];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The bytes after the operation code, in hex.
std::string Hex(const Cdb& c) {
  std::string s;
  // Starts at index 1 because the "op xx" name already shows the operation code; each byte gets a
  // leading space.
  for (std::size_t i = 1; i < c.size(); ++i) s += Format(" %02x", c[i]);
  return s;
}

// Name and arguments of the command; withMac tells a commit that carried 16 bytes.
std::pair<std::string, std::string> Describe(const Cdb& c, bool withMac) {
  // The operation code picks the case, and later bytes narrow it down. Any case that breaks out
  // instead of returning ends in the generic "op" line at the bottom.
  switch (c[0]) {
    case 0x00:
      return {"test unit ready", ""};
    case 0x12:
      // An INQUIRY whose byte 5 is 0x40 is named "capability" and takes no argument; otherwise
      // byte 4, the allocation length, is shown.
      if (c[5] == 0x40) return {"capability", ""};
      return {"inquiry", Format(" %u", c[4])};
    case 0x1B:
      return {"start stop", Format(" %02X%s", c[4], (c[1] & 0x01) ? " immed" : "")};
    case 0x46:
      return {"configuration", Format(" rt%u %04X", c[1] & 0x03, Be16(c, 2))};
    case 0x4A:
      return {"events", Format(" %02X", c[4])};
    case 0x5A:
      return {"mode sense", Format(" %02X", c[2])};
    case 0x3B:
      // Only a WRITE BUFFER with byte 1 = 05 and byte 2 = 01 is decoded, and byte 9 then selects
      // chunk, profile or commit.
      if (c[1] != 0x05 || c[2] != 0x01) break;
      switch (c[9]) {
        case 0x00:
          // Offset comes from bytes 3–5, length from bytes 6–8, and the buffer number from byte
          // 10. For example, 000000 / 004000 with byte 10 = 3 gives "write 0+16384 b3".
          return {"write", Format(" %u+%u b%u", Be24(c, 3), Be24(c, 6), c[10])};
        case 0x7F:
          return {"profile", Format(" %u", Be24(c, 6))};
        case 0x80:
        case 0xA0:
          // withMac only matters here; it adds " mac" when the commit sent 16 bytes out.
          return {"commit", Format(" %02X b%u%s", c[9], c[10], withMac ? " mac" : "")};
        default:
          break;
      }
      break;
    case 0x3C:
      // Both READ BUFFER forms need byte 1 = 01; byte 2 then chooses the download buffer (01) or
      // flash (F0).
      if (c[1] != 0x01) break;
      if (c[2] == 0x01) return {"read back", Format(" %u+%u", Be24(c, 3), Be24(c, 6))};
      if (c[2] == 0xF0) return {"read flash", Format(" 0x%X+%u", Be24(c, 3), Be24(c, 6))};
      break;
    case 0xF3:
      if (c[1] == 0x0E && c[2] == 0x02) return {"extension", ""};
      break;
    case 0xDF:
      switch (c[1]) {
        case 0x00:
          if (c[2] == 0x40) return {"close", ""};
          if (c[2] == 0x0A && c[3] == 0x00) return {"challenge", ""};
          if (c[2] == 0x0A && c[3] == 0x01) return {"report", ""};
          break;
        case 0x03:
          if (c[3] == 0x00 && c[4] == 0x01) return {"read xbyte", Format(" 0x%X", Be32(c, 5))};
          break;
        case 0x04:
          if (c[3] == 0x00 && c[4] == 0x01) {
            return {"write xbyte", Format(" 0x%X=%02X", Be32(c, 5), c[9])};
          }
          break;
        case 0x0A:
          // All three bytes must match, so a 0xDF/0x0A command that differs in any of them falls
          // through to the "op" line.
          if (c[4] == 0xF0 && c[10] == 0xEE && c[11] == 0xFA) return {"ls2nls", ""};
          break;
        case 0x11:
          if (c[2] == 0x00) return {"flash id", ""};
          if (c[2] == 0x01) return {"zone map", ""};
          break;
        case 0x83:
          return {"memory", Format(" %02X:%06X", c[4], Be24(c, 6))};
        case 0x89:
          return {"read eeprom", Format(" %04X", Be16(c, 7))};
        case 0x8A:
          return {"eeprom", Format(" %04X=%02X", Be16(c, 7), c[9])};
        default:
          break;
      }
      break;
    case 0xFD:
      if (c[1] == 0xF1) return {"unlock", Format(" %08X", Be32(c, 2))};
      break;
    case 0xFA:
      // Bytes 5 and 11 are shown as a/b, followed by two sums read from bytes 1–2 and 3–4.
      return {"legacy block",
              Format(" %u/%u sums %04X %04X", c[5], c[11], Be16(c, 1), Be16(c, 3))};
    case 0xCC:
      switch (c[1]) {
        case 0x01:
          return {"mode change", Format(" %s %02X%02X%02X%02X", c[2] ? "enter" : "leave", c[4],
                                        c[5], c[6], c[7])};
        case 0x04:
          return {"boot checksum", Format(" %04X", Be16(c, 2))};
        case 0x06:
          // Byte 9 = 05 reads "pre" and 04 reads "final"; any other value prints "?" rather than
          // falling back to the "op" line.
          return {"checksum",
                  Format(" %s %04X", c[9] == 0x05 ? "pre" : c[9] == 0x04 ? "final" : "?",
                         Be16(c, 2))};
        default:
          break;
      }
      break;
    case 0xCB:
      switch (c[1]) {
        case 0x01:
          return {"boot write", Format(" 0x%X+%u", Be32(c, 2), Be24(c, 6))};
        case 0x11:
          return {"main write", Format(" 0x%X+%u sum %04X", Be32(c, 2), Be24(c, 6), Be16(c, 10))};
        case 0x02:
        case 0x12:
          // Boot and main sync share one format; a nonzero byte 10 adds " final".
          return {c[1] == 0x02 ? "boot sync" : "main sync",
                  Format(" 0x%X+%u%s", Be32(c, 2), Be24(c, 6), c[10] ? " final" : "")};
        case 0x04:
          return {"boot erase", Format(" %u", c[3])};
        case 0x14:
          return {"main erase", Format(" %u", c[3])};
        default:
          break;
      }
      break;
    default:
      break;
  }
  // The fallback for anything unrecognised: "op" plus the code in lowercase hex, with the other
  // eleven bytes as the arguments.
  return {Format("op %02x", c[0]), Hex(c)};
}

// Describe only consults this for a commit, so an Out of 16 bytes changes nothing on any other
// command.
bool CarriesMac(const LogEntry& e) {
  return e.direction == Direction::Out && e.length == 16;
}

// Whether the drive answered the command good and in time.
bool Answered(const LogEntry& e) {
  // Refused, failed or late commands have no meaningful short transfer, so " got N" is shown only
  // when this holds.
  return !e.ioctlFailed && e.sense.Good() && !e.timedOut;
}

// " -> KK/AA/QQ" for a refused command, " -> ioctl failed" for one that never reached the drive,
// " -> timed out" for one answered past the request's timeout.
std::string Outcome(const LogEntry& e) {
  // Checked in this order so that exactly one outcome appears: an ioctl failure hides the sense,
  // and a bad sense hides a timeout.
  if (e.ioctlFailed) return " -> ioctl failed";
  if (!e.sense.Good()) return Format(" -> %02X/%02X/%02X", e.sense.key, e.sense.asc, e.sense.ascq);
  if (e.timedOut) return " -> timed out";
  return "";
}

// Groups of more commands than this are not folded: their lines would not stay readable.
constexpr std::size_t kLongestGroup = 4;

// Appends the four bytes most significant first; for example, 16384 becomes 00 00 40 00.
void PutBe32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// The data of the commands [from, end) in one bracket's text (see FoldedTranscript).
std::string RunData(const std::vector<LogEntry>& log, std::size_t from, std::size_t end) {
  uint64_t asked = 0, arrived = 0, sent = 0;
  bool anyIn = false, anyOut = false, sameDigest = true;
  std::vector<uint8_t> record;
  for (std::size_t k = from; k < end; ++k) {
    const LogEntry& e = log[k];
    if (e.direction == Direction::In) {
      anyIn = true;
      asked += e.length;
      arrived += e.transferred;
    } else if (e.direction == Direction::Out) {
      anyOut = true;
      sent += e.length;
    }
    // This stays true only while every command so far moved bytes and has the first command's
    // digest. A single command with nothing transferred makes it false.
    sameDigest = sameDigest && e.transferred > 0 && e.digest == log[from].digest;
    // Each command adds 13 bytes: direction, then length, transferred and digest. Hashing these
    // makes any change in any one command show up in the folded digest.
    record.push_back(e.direction == Direction::None ? 0 : e.direction == Direction::In ? 1 : 2);
    PutBe32(record, e.length);
    PutBe32(record, e.transferred);
    PutBe32(record, e.digest);
  }
  // A run in which every command is Direction::None has no data bracket at all.
  if (!anyIn && !anyOut) return "";
  std::string text;
  if (anyIn) {
    text += Format("in %llu", static_cast<unsigned long long>(asked));
    // Checking the first command is enough, because the fold key includes the outcome, so every
    // command in the run was answered the same way.
    if (arrived != asked && Answered(log[from])) {
      text += Format(" got %llu", static_cast<unsigned long long>(arrived));
    }
  }
  if (anyOut) {
    if (!text.empty()) text += " ";
    text += Format("out %llu", static_cast<unsigned long long>(sent));
  }
  // Note that sent counts requested Out lengths, so this return is reached only when no command
  // was Out and nothing arrived, as with refused reads ("in 256").
  if (arrived == 0 && sent == 0) return text;  // nothing moved: nothing to tell apart
  text += sameDigest ? Format(" fnv %08x each", log[from].digest)
                     : Format(" fnv %08x", Fnv1a(record.data(), record.size()));
  return text;
}

}  // namespace

std::string CommandName(const Cdb& cdb) {
  return Describe(cdb, false).first;
}

std::string CommandName(const LogEntry& entry) {
  return CommandName(entry.cdb);
}

std::string CommandLine(const Cdb& cdb) {
  const auto [name, arguments] = Describe(cdb, false);
  return name + arguments;
}

std::string CommandLine(const LogEntry& entry) {
  // Passing the entry lets a commit that carried 16 bytes read "... mac"; the Cdb overload above
  // cannot know that.
  const auto [name, arguments] = Describe(entry.cdb, CarriesMac(entry));
  return name + arguments + Outcome(entry);
}

std::string CommandData(const LogEntry& e) {
  switch (e.direction) {
    case Direction::None:
      return "";
    case Direction::In: {
      std::string text = Format("in %u", e.length);
      // " got N" is shown only for an answered short read; the digest appears only when some bytes
      // arrived.
      if (e.transferred != e.length && Answered(e)) text += Format(" got %u", e.transferred);
      if (e.transferred > 0) text += Format(" fnv %08x", e.digest);
      return text;
    }
    case Direction::Out:
      return e.transferred > 0 ? Format("out %u fnv %08x", e.length, e.digest)
                               : Format("out %u", e.length);
  }
  // Reached only for a Direction value outside the three cases above.
  return "";
}

std::vector<std::string> FoldedTranscript(const std::vector<LogEntry>& log, bool withData) {
  std::vector<std::string> keys;
  // Keys leave out the arguments, so "memory FF:000000" and "memory FF:001380" count as alike and
  // fold together.
  for (const LogEntry& e : log) keys.push_back(CommandName(e) + Outcome(e));
  const auto sameGroup = [&keys](std::size_t a, std::size_t b, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
      if (keys[a + k] != keys[b + k]) return false;
    }
    return true;
  };
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < log.size()) {
    std::size_t group = 1;
    std::size_t times = 1;
    // Tries each group size from 1 to 4 that fits at least twice, and counts how often the first
    // group repeats back to back. A result is kept only if it repeats at least twice and covers
    // strictly more commands than the best so far, so a tie keeps the smaller size. For A A A A,
    // size 1 covers 4 and size 2 also covers 4, so size 1 wins. For A B A B A B, size 2 with 3
    // repetitions wins.
    for (std::size_t size = 1; size <= kLongestGroup && i + 2 * size <= log.size(); ++size) {
      std::size_t n = 1;
      while (i + (n + 1) * size <= log.size() && sameGroup(i, i + n * size, size)) ++n;
      if (n >= 2 && n * size > group * times) {
        group = size;
        times = n;
      }
    }
    const std::size_t end = i + group * times;
    // When nothing repeats, the command gets its own full line and the scan moves on by one.
    if (times == 1) {
      std::string line = CommandLine(log[i]);
      const std::string data = CommandData(log[i]);
      if (withData && !data.empty()) line += " [" + data + "]";
      lines.push_back(line);
      ++i;
      continue;
    }
    const auto linesOf = [&log, group](std::size_t from) {
      std::string text;
      for (std::size_t k = from; k < from + group; ++k) {
        if (k > from) text += "; ";
        text += CommandLine(log[k]);
      }
      return text;
    };
    const std::string first = linesOf(i);
    const std::string last = linesOf(end - group);
    std::string line = first;
    // When the first and last repetitions read the same, the line is just "LINE (N times)".
    if (last != first) line += " .. " + last;
    line += Format(" (%zu times)", times);
    if (withData) {
      const std::string data = RunData(log, i, end);
      if (!data.empty()) line += " [" + data + "]";
    }
    lines.push_back(line);
    i = end;
  }
  return lines;
}

std::vector<std::string> CommandNames(const std::vector<LogEntry>& log, std::size_t from) {
  std::vector<std::string> names;
  for (std::size_t i = from; i < log.size(); ++i) names.push_back(CommandName(log[i]));
  return names;
}

std::vector<std::string> Transcript(const std::vector<LogEntry>& log, std::size_t from,
                                    const std::function<bool(const LogEntry&)>& keep) {
  std::vector<std::string> lines;
  for (std::size_t i = from; i < log.size(); ++i) {
    // An empty keep keeps every command.
    if (!keep || keep(log[i])) lines.push_back(CommandLine(log[i]));
  }
  return lines;
}

std::function<bool(const LogEntry&)> Named(std::string name) {
  return [name = std::move(name)](const LogEntry& e) { return CommandName(e) == name; };
}

bool DownloadChannel(const LogEntry& e) {
  // This matches both WRITE BUFFER and READ BUFFER with mode byte 2 = 01, so flash reads (byte 2 =
  // F0) are left out.
  return (e.cdb[0] == 0x3B || e.cdb[0] == 0x3C) && e.cdb[1] != 0x00 && e.cdb[2] == 0x01;
}

bool IsCommit(const LogEntry& e) {
  // Only the operation code and byte 9 are tested; bytes 1 and 2 are not checked here, unlike in
  // Describe.
  return e.cdb[0] == 0x3B && (e.cdb[9] == 0x80 || e.cdb[9] == 0xA0);
}

bool IsProfile(const LogEntry& e) {
  return e.cdb[0] == 0x3B && e.cdb[9] == 0x7F;
}

bool IsWriteBuffer(const LogEntry& e) {
  return e.cdb[0] == 0x3B;
}

bool IsEject(const LogEntry& e) {
  // Byte 4 must equal exactly 02: LoEj set, Start clear, and every other bit zero.
  return e.cdb[0] == 0x1B && e.cdb[4] == 0x02;
}

bool IsVendorCommand(const LogEntry& e) {
  return e.cdb[0] == 0xDF;
}

}  // namespace ternavox::sim
