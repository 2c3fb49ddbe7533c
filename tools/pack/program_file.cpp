/*
 * Loads a program file whole into memory, checks that it is a 64-bit little-endian ELF file, and
 * reads or overwrites named sections in those bytes by finding them through the ELF section header
 * table. HasSection, ReadSection and WriteSection all go through Required and FindSection, and
 * every header read is bounds-checked by At. WriteSection changes only the bytes in memory.
 * Nothing reaches disk until SaveProgram, which refuses the input's own path and writes through a
 * temporary file that is then renamed into place.
 */
#include "tools/pack/program_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/pack/error.h"

namespace ternavox::pack {
namespace {

struct Section {
  std::size_t offset = 0;
  std::size_t size = 0;
  bool contents = false;
};

// Reads a T by copying from the file's bytes at offset, so no alignment is needed. The check tests
// offset first so that the subtraction cannot wrap: with 100 bytes, offset 90 and a 64-byte T, 64
// > 10 fails.
template <typename T>
T At(const ProgramFile& p, std::size_t offset) {
  if (offset > p.bytes.size() || sizeof(T) > p.bytes.size() - offset) {
    Fail(p.path, "truncated ELF file");
  }
  T value;
  std::memcpy(&value, p.bytes.data() + offset, sizeof value);
  return value;
}

// The section named name, or none (offset 0, size 0, no contents) with found false.
bool FindSection(const ProgramFile& p, const char* name, Section& out) {
  const auto eh = At<Elf64_Ehdr>(p, 0);
  // Each header is read as a fixed Elf64_Shdr, so a table with any other entry size is refused.
  // The index of the names section must also lie inside the table.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) {
    Fail(p.path, "ELF file without a usable section table");
  }
  const auto names =
      At<Elf64_Shdr>(p, eh.e_shoff + std::size_t{eh.e_shstrndx} * sizeof(Elf64_Shdr));
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const auto sh = At<Elf64_Shdr>(p, eh.e_shoff + i * sizeof(Elf64_Shdr));
    const std::size_t at = names.sh_offset + sh.sh_name;
    // A name must start inside both the names section and the file, and must end with a NUL before
    // the file's end; otherwise the header is skipped. The first header whose name matches is the
    // one used.
    if (sh.sh_name >= names.sh_size || at >= p.bytes.size()) continue;
    const char* candidate = reinterpret_cast<const char*>(p.bytes.data() + at);
    const std::size_t room = p.bytes.size() - at;
    if (strnlen(candidate, room) == room || std::strcmp(candidate, name) != 0) continue;
    out.offset = sh.sh_offset;
    out.size = sh.sh_size;
    // SHT_NOBITS sections take up no file bytes, so only sections with contents are bounds-checked
    // against the file.
    out.contents = sh.sh_type != SHT_NOBITS;
    if (out.contents && (out.offset > p.bytes.size() || out.size > p.bytes.size() - out.offset)) {
      Fail(p.path, std::string("section ") + name + " runs past the end of the file");
    }
    return true;
  }
  return false;
}

Section Required(const ProgramFile& p, const char* name, std::size_t size) {
  Section s;
  if (!FindSection(p, name, s)) {
    Fail(p.path, std::string("no section ") + name + " (not a ternavox program, or an older one)");
  }
  if (!s.contents || s.size != size) {
    Fail(p.path, std::string("section ") + name + " has " + std::to_string(s.size) +
                     " bytes, expected " + std::to_string(size));
  }
  return s;
}

std::string ErrnoText() {
  return std::strerror(errno);
}

// Writes all of data to fd.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fail(path, ErrnoText());
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  // fread returns 0 both at end of file and on error, so ferror tells the two apart.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) Fail(path, "read error");
  return bytes;
}

void WriteFileBytes(const std::string& path, const void* data, std::size_t size, unsigned mode) {
  const std::string temporary = path + ".tmp-XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) Fail(path, "cannot create: " + ErrnoText());
  const bool ok = WriteAll(fd, data, size) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // The errno of the failed step is kept here, before close can replace it.
  const std::string reason = ok ? "" : ErrnoText();
  // On any failure the temporary file is removed, so nothing is left beside path and path itself
  // is not touched.
  if (::close(fd) != 0 || !ok || ::rename(name.data(), path.c_str()) != 0) {
    const std::string why = reason.empty() ? ErrnoText() : reason;
    ::unlink(name.data());
    Fail(path, "cannot write: " + why);
  }
}

ProgramFile LoadProgram(const std::string& path) {
  ProgramFile p;
  p.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail(path, ErrnoText());
  if (!S_ISREG(st.st_mode)) Fail(path, "not a regular file");
  // 07777 keeps the permission bits together with the setuid, setgid and sticky bits.
  p.mode = st.st_mode & 07777;
  p.bytes = ReadFileBytes(path);
  if (p.bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(p.bytes.data(), ELFMAG, SELFMAG) != 0) {
    Fail(path, "not an ELF file");
  }
  if (p.bytes[EI_CLASS] != ELFCLASS64 || p.bytes[EI_DATA] != ELFDATA2LSB) {
    Fail(path, "not a 64-bit little-endian ELF file");
  }
  return p;
}

bool HasSection(const ProgramFile& program, const char* name, std::size_t size) {
  Section s;
  if (!FindSection(program, name, s)) return false;
  // Required is called only so that it throws when the section found has no contents or has
  // another size.
  Required(program, name, size);
  return true;
}

void ReadSection(const ProgramFile& program, const char* name, void* out, std::size_t size) {
  const Section s = Required(program, name, size);
  std::memcpy(out, program.bytes.data() + s.offset, size);
}

void WriteSection(ProgramFile& program, const char* name, const void* data, std::size_t size) {
  const Section s = Required(program, name, size);
  std::memcpy(program.bytes.data() + s.offset, data, size);
}

void SaveProgram(const ProgramFile& program, const std::string& path) {
  std::error_code ec;
  // The equivalence test runs only when path exists. An error from either call leaves ec set and
  // the test false, so the write goes ahead.
  if (std::filesystem::exists(path, ec) && std::filesystem::equivalent(path, program.path, ec)) {
    Fail(path, "is the input program; the input is never changed");
  }
  WriteFileBytes(path, program.bytes.data(), program.bytes.size(), program.mode);
}

}  // namespace ternavox::pack
