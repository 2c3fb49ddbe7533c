#include "sim/transcript.h"

#include <cstdio>

namespace ternavox::sim {
namespace {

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
  char text[96];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string Hex(const Cdb& c) {
  std::string s;
  for (uint8_t b : c) s += Format(" %02x", b);
  return s;
}

// Name and arguments of the command; withMac tells a commit that carried 16 bytes.
std::pair<std::string, std::string> Describe(const Cdb& c, bool withMac) {
  switch (c[0]) {
    case 0x00:
      return {"test unit ready", ""};
    case 0x12:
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
      if (c[1] != 0x05 || c[2] != 0x01) break;
      switch (c[9]) {
        case 0x00:
          return {"write", Format(" %u+%u b%u", Be24(c, 3), Be24(c, 6), c[10])};
        case 0x7F:
          return {"profile", Format(" %u", Be24(c, 6))};
        case 0x80:
        case 0xA0:
          return {"commit", Format(" %02X b%u%s", c[9], c[10], withMac ? " mac" : "")};
        default:
          break;
      }
      break;
    case 0x3C:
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
  return {Format("op %02x", c[0]), Hex(c)};
}

bool CarriesMac(const LogEntry& e) {
  return e.direction == Direction::Out && e.length == 16;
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
  const auto [name, arguments] = Describe(entry.cdb, CarriesMac(entry));
  std::string line = name + arguments;
  if (entry.ioctlFailed) {
    line += " -> ioctl failed";
  } else if (!entry.sense.Good()) {
    line += Format(" -> %02X/%02X/%02X", entry.sense.key, entry.sense.asc, entry.sense.ascq);
  }
  return line;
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
    if (!keep || keep(log[i])) lines.push_back(CommandLine(log[i]));
  }
  return lines;
}

bool DownloadChannel(const LogEntry& e) {
  return (e.cdb[0] == 0x3B || e.cdb[0] == 0x3C) && e.cdb[1] != 0x00 && e.cdb[2] == 0x01;
}

bool IsCommit(const LogEntry& e) {
  return e.cdb[0] == 0x3B && (e.cdb[9] == 0x80 || e.cdb[9] == 0xA0);
}

bool IsVendorCommand(const LogEntry& e) {
  return e.cdb[0] == 0xDF;
}

}  // namespace ternavox::sim
