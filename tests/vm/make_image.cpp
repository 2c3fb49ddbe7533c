// ternavox_make_image: writes a firmware image for the VM cases to pack with ternavox-pack, and
// beside it what a drive holds once that image is flashed, to compare with the drive's report.
//
// ternavox_make_image plain SIZE IMAGE HELD    SIZE patterned bytes; a drive holds them all
// ternavox_make_image legacy SIZE IMAGE HELD   a legacy image around a payload of SIZE patterned
//                                              bytes; a drive holds the payload
// ternavox_make_image micro IMAGE HELD         a microcontroller main form; a drive holds its main
//                                              code
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/firmware_images.h"
#include "tests/support/package_builder.h"

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) std::fprintf(stderr, "ternavox_make_image: cannot write %s\n", path.c_str());
  return static_cast<bool>(f);
}

int Usage() {
  std::fprintf(stderr,
               "usage: ternavox_make_image plain|legacy SIZE IMAGE HELD\n"
               "       ternavox_make_image micro IMAGE HELD\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace t = ternavox::testing;
  if (argc < 2) return Usage();
  const std::string form = argv[1];
  std::vector<uint8_t> image;
  std::vector<uint8_t> held;
  if ((form == "plain" || form == "legacy") && argc == 5) {
    char* end = nullptr;
    const unsigned long size = std::strtoul(argv[2], &end, 0);
    if (*end != '\0' || size == 0 || size > (64ul << 20)) return Usage();
    held = t::PatternBytes(size);
    image = form == "plain" ? held : t::LegacyImage(held);
  } else if (form == "micro" && argc == 4) {
    image = t::MicroMainForm();
    held.assign(image.begin(), image.begin() + t::kMicroMainCodeSize);
  } else {
    return Usage();
  }
  return Write(argv[argc - 2], image) && Write(argv[argc - 1], held) ? 0 : 1;
}
