// Writes a package section for shell and VM tests, to be put into a built program with
//   objcopy --update-section .ternavox_package=OUT ternavox packaged
//
// ternavox_make_package OUT [--images N] [--image-size BYTES] [--new-fw REV]
//                           [--rule VENDOR PRODUCT LOW HIGH]... [--option POS=DIGIT]...
//                           [--bits BYTE]
// Images are patterned bytes placed back to back; every --rule is a flash-control row of image 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/package_builder.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: ternavox_make_package OUT [--images N] [--image-size BYTES] [--new-fw REV]\n"
          "       [--rule VENDOR PRODUCT LOW HIGH]... [--option POS=DIGIT]... [--bits BYTE]\n");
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
    } else if (a == "--bits" && need(1)) {
      b.bitByte = static_cast<uint8_t>(std::strtoul(argv[++i], nullptr, 0));
    } else {
      return Usage();
    }
  }
  for (int n = 0; n < images; ++n) {
    b.AddImage(ternavox::testing::PatternBytes(static_cast<std::size_t>(imageSize),
                                                           static_cast<uint32_t>(n + 1)),
                           n * imageSize, newFw);
  }
  if (!b.images.empty()) b.images[0].rows = rules;
  const std::vector<uint8_t> blob = b.Build();
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  return f ? 0 : 1;
}
