// Errors of the packing tool: one line that names the file and, where there is one, the line.
// Header only: the scenario library (tools/pack/scenario/), which the drive server of the VM tests
// links without the rest of the tool, refuses its files the same way.
#pragma once

#include <stdexcept>
#include <string>

namespace ternavox::pack {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "FILE:LINE: what", or "FILE: what" when line is 0.
[[noreturn]] inline void Fail(const std::string& file, int line, const std::string& what) {
  if (line > 0) throw PackError(file + ":" + std::to_string(line) + ": " + what);
  throw PackError(file + ": " + what);
}

[[noreturn]] inline void Fail(const std::string& file, const std::string& what) {
  Fail(file, 0, what);
}

}  // namespace ternavox::pack
