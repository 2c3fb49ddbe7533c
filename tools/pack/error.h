// Errors of the packing tool: one line that names the file and, where there is one, the line.
#pragma once

#include <stdexcept>
#include <string>

namespace ternavox::pack {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "FILE:LINE: what", or "FILE: what" when line is 0.
[[noreturn]] void Fail(const std::string& file, int line, const std::string& what);
[[noreturn]] void Fail(const std::string& file, const std::string& what);

}  // namespace ternavox::pack
