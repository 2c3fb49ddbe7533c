/*
 * Turns logged command blocks into short labels by matching the operation code and, for some
 * codes, a second byte. Tests can then compare a slice of the log as a plain list of strings.
 */
#include "tests/support/command_log.h"

#include <cstdio>

namespace ternavox::testing {

std::string CommandName(const sim::LogEntry& entry) {
  const auto& cdb = entry.cdb;
  switch (cdb[0]) {
    case 0x12:
      return cdb[5] == 0x40 ? "capability" : "inquiry";
    case 0xF3:
      return "extension";
    case 0x3C:
      return cdb[2] == 0xF0 ? "read flash" : "read buffer";
    case 0x3B:
      return "write buffer";
    case 0xDF:
      switch (cdb[1]) {
        case 0x03:
          return "read xbyte";
        case 0x04:
          return "write xbyte";
        case 0x11:
          return "flash id";
        case 0x83:
          return "memory";
        default:
          break;
      }
      break;
    default:
      break;
  }
  char name[16];
  std::snprintf(name, sizeof name, "op %02x", cdb[0]);
  return name;
}

std::vector<std::string> CommandNames(const std::vector<sim::LogEntry>& log, std::size_t from) {
  std::vector<std::string> names;
  // Starting at from lets a test skip the commands sent before the step it checks; a from at or
  // past the end gives an empty list.
  for (std::size_t i = from; i < log.size(); ++i) names.push_back(CommandName(log[i]));
  return names;
}

}  // namespace ternavox::testing
