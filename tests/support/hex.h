// Byte strings written as hex text in tests (published vectors); blanks are skipped.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ternavox::testing {

// Reads two hex digits per byte, high digit first, in either case, skipping only spaces, so "0A
// 1b" gives {0x0A, 0x1B}. Any other character, or a digit left without its partner, throws
// std::invalid_argument naming the text.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (v < 0) throw std::invalid_argument("not hex: " + text);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex: " + text);
  return out;
}

}  // namespace ternavox::testing
