// Test-only profile tables for the shell tests, and the check of a tables blob.
//
// ternavox_make_profiles OUT         writes made-up tables in the delivered shape (never for a
//                                    drive), to be put into a built program with
//                                    objcopy --update-section .ternavox_profiles=OUT ternavox copy
// ternavox_make_profiles --check IN  checks the tables in IN (e.g. a section taken out of a built
//                                    program); prints the reason and exits 1 when they break.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driveupdate/profiles.h"
#include "tests/support/profile_builder.h"

namespace {

int Usage() {
  fprintf(stderr, "usage: ternavox_make_profiles OUT | --check IN\n");
  return 2;
}

int Check(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    perror(path);
    return 1;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
  if (bytes.size() != ternavox::kProfileSectionSize) {
    fprintf(stderr, "%s: %zu bytes, expected %zu\n", path, bytes.size(),
            ternavox::kProfileSectionSize);
    return 1;
  }
  auto tables = std::make_unique<ternavox::ProfileSection>();
  std::memcpy(tables.get(), bytes.data(), bytes.size());
  char reason[128] = "";
  if (!ternavox::CheckProfileTables(*tables, reason, sizeof reason)) {
    fprintf(stderr, "%s: %s\n", path, reason);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]);
  if (argc != 2 || argv[1][0] == '-') return Usage();
  const std::vector<uint8_t> blob = ternavox::testing::ProfileBuilder::Delivered().Build();
  std::ofstream f(argv[1], std::ios::binary);
  f.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  return f ? 0 : 1;
}
