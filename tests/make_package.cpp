// Writes a package section for shell and VM tests, to be put into a built program with
//   objcopy --update-section .ternavox_package=OUT ternavox packaged
//
// ternavox_make_package OUT [--images N] [--image-size BYTES] [--new-fw REV]
//                           [--rule VENDOR PRODUCT LOW HIGH]... [--option POS=DIGIT]...
//                           [--bits BYTE] [--form plain|legacy|micro] [--image-out FILE]
// Images are patterned bytes placed back to back; every --rule is a flash-control row of image 1.
// --form legacy makes image 1 a legacy image (format letter K) around a payload of --image-size
// patterned bytes; --form micro makes it a microcontroller main form. --image-out writes what a
// drive holds once image 1 is flashed: the image, the legacy payload or the main code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/firmware_images.h"
#include "tests/support/package_builder.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: ternavox_make_package OUT [--images N] [--image-size BYTES] [--new-fw REV]\n"
          "       [--rule VENDOR PRODUCT LOW HIGH]... [--option POS=DIGIT]... [--bits BYTE]\n"
          "       [--form plain|legacy|micro] [--image-out FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using ternavox::testing::PackageBuilder;
  if (argc < 2) return Usage();
  const std::string out = argv[1];
  int images = 1;
  long imageSize = 65536;
  std::string newFw = "1.10";
  std::string form = "plain";
  std::string imageOut;
  PackageBuilder b;
  std::vector<ternavox::testing::FcRowSpec> rules;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto need = [&](int n) { return i + n < argc; };
    if (a == "--images" && need(1)) {
      images = std::atoi(argv[++i]);
    } else if (a == "--image-size" && need(1)) {
      imageSize = std::atol(argv[++i]);
    } else if (a == "--new-fw" && need(1)) {
      newFw = argv[++i];
    } else if (a == "--rule" && need(4)) {
      rules.push_back({argv[i + 3], argv[i + 4], argv[i + 1], argv[i + 2]});
      i += 4;
    } else if (a == "--option" && need(1)) {
      const std::string v = argv[++i];
      const auto eq = v.find('=');
      if (eq == std::string::npos) return Usage();
      b.Option(std::atoi(v.substr(0, eq).c_str()), std::atoi(v.substr(eq + 1).c_str()));
    } else if (a == "--form" && need(1)) {
      form = argv[++i];
      if (form != "plain" && form != "legacy" && form != "micro") return Usage();
    } else if (a == "--image-out" && need(1)) {
      imageOut = argv[++i];
    } else if (a == "--bits" && need(1)) {
      b.bitByte = static_cast<uint8_t>(std::strtoul(argv[++i], nullptr, 0));
    } else {
      return Usage();
    }
  }
  namespace t = ternavox::testing;
  std::vector<uint8_t> held;  // what a drive holds once image 1 is flashed
  long start = 0;
  for (int n = 0; n < images; ++n) {
    std::vector<uint8_t> bytes =
        t::PatternBytes(static_cast<std::size_t>(imageSize), static_cast<uint32_t>(n + 1));
    if (n == 0) {
      held = bytes;
      if (form == "legacy") {
        bytes = t::LegacyImage(held);
      } else if (form == "micro") {
        bytes = t::MicroMainForm();
        held.assign(bytes.begin(), bytes.begin() + t::kMicroMainCodeSize);
      }
    }
    const long size = static_cast<long>(bytes.size());
    t::ImageSpec& image = b.AddImage(std::move(bytes), start, newFw);
    if (n == 0 && form == "legacy") image.format = 'K';
    start += size;
  }
  if (!b.images.empty()) b.images[0].rows = rules;
  if (!imageOut.empty()) {
    std::ofstream f(imageOut, std::ios::binary);
    f.write(reinterpret_cast<const char*>(held.data()), static_cast<std::streamsize>(held.size()));
    if (!f) return 1;
  }
  const std::vector<uint8_t> blob = b.Build();
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  return f ? 0 : 1;
}
