// Writes the vendor commands that QEMU's drives received (run-case.sh reads them from QEMU's
// trace) in the transcript language of sim/transcript, so that a case's .drive file reads the
// same way for QEMU's drives as for the served ones. Reads lines
//   WHERE HEXBYTE... -> ANSWER        ("scsi 0:0 3b 05 01 00 00 00 00 40 00 00 -> 05/20/00")
// on standard input and writes "WHERE LINE" with the command's line (sim::CommandLine of the
// block; bytes the trace does not show are taken as zero), followed by " -> ANSWER" unless the
// answer was GOOD. A line whose block the trace does not show (the operation code alone) stays
// as it came. Runs of equal lines become one line, "LINE (N times)", as in a folded transcript.
#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/transcript.h"

namespace {

bool IsHexByte(const std::string& word) {
  return word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
         std::isxdigit(static_cast<unsigned char>(word[1]));
}

std::string Translate(const std::string& line) {
  const std::size_t arrow = line.find(" -> ");
  if (arrow == std::string::npos) return line;
  const std::string answer = line.substr(arrow + 4);
  std::istringstream words(line.substr(0, arrow));
  std::vector<std::string> all;
  for (std::string w; words >> w;) all.push_back(w);
  std::size_t first = all.size();
  while (first > 0 && IsHexByte(all[first - 1])) --first;
  const std::size_t count = all.size() - first;
  if (count < 2 || count > 12) return line;
  ternavox::sim::Cdb cdb{};
  for (std::size_t i = 0; i < count; ++i) {
    cdb[i] = static_cast<uint8_t>(std::stoul(all[first + i], nullptr, 16));
  }
  std::string out;
  for (std::size_t i = 0; i < first; ++i) out += all[i] + " ";
  out += ternavox::sim::CommandLine(cdb);
  if (answer != "GOOD") out += " -> " + answer;
  return out;
}

}  // namespace

int main() {
  std::string previous;
  std::size_t times = 0;
  const auto put = [&] {
    if (times == 0) return;
    std::cout << previous;
    if (times > 1) std::cout << " (" << times << " times)";
    std::cout << "\n";
  };
  for (std::string line; std::getline(std::cin, line);) {
    const std::string translated = Translate(line);
    if (times > 0 && translated == previous) {
      ++times;
      continue;
    }
    put();
    previous = translated;
    times = 1;
  }
  put();
  return std::cout ? 0 : 1;
}
