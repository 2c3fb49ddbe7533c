// A built ternavox program as a file: its bytes and the named sections the packing tool reads and
// writes (package, profile tables, image digests). Only 64-bit little-endian ELF files are taken.
// A section is replaced byte for byte in place, so the copy keeps every other byte of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ternavox::pack {

struct ProgramFile {
  std::string path;
  std::vector<uint8_t> bytes;
  unsigned mode = 0755;  // permission bits of the input, given to the copy
};

// Reads the program; throws PackError when it cannot be read or is no 64-bit little-endian ELF.
ProgramFile LoadProgram(const std::string& path);
// True when the program has the section with file contents of exactly size bytes; throws when it
// has the section with another size or without contents.
bool HasSection(const ProgramFile& program, const char* name, std::size_t size);
// Copies the section (exactly size bytes) to out; throws when it is missing or of another size.
void ReadSection(const ProgramFile& program, const char* name, void* out, std::size_t size);
// Replaces the section's contents (exactly size bytes).
void WriteSection(ProgramFile& program, const char* name, const void* data, std::size_t size);
// Writes the program to path through a temporary file beside it, so a failure leaves no file
// there; throws PackError on failure. Never writes over the input file itself.
void SaveProgram(const ProgramFile& program, const std::string& path);

// Whole file; throws PackError naming it when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Writes a file through a temporary beside it; throws PackError on failure.
void WriteFileBytes(const std::string& path, const void* data, std::size_t size,
                    unsigned mode = 0644);

}  // namespace ternavox::pack
