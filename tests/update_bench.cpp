// ternavox_update_bench: wall time and commands per second of a whole update against the
// in-process emulated drive: the program in automatic mode, a bank-wise drive, an image of
// --size bytes (4 MiB by default) flashed bank by bank, every chunk written and read back. The
// same update through the kernel of the test VM is what tests/vm/bench-update.sh measures beside
// it. Prints figures; never fails on them.
//   ternavox_update_bench [--size BYTES] [--runs N]
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/entry.h"
#include "package/params.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

struct Figures {
  int status = -1;
  std::size_t commands = 0;
  double seconds = 0;
  double slept = 0;  // what the program slept, in seconds of the emulated host's clock
  bool holdsImage = false;
};

// One whole update: the package that tests/vm/bench-update.sh packs (automatic mode, image 1 of
// size patterned bytes from offset 0), a drive that asks for the image bank by bank.
Figures UpdateOnce(std::size_t size) {
  SavedPackage saved;
  ResetProgramState();
  const std::vector<uint8_t> image = PatternBytes(size, 1);
  PackageBuilder pkg;
  pkg.AddImage(image, 0, "7Q2S").rows = {{"7Q2R", "7Q2R", "TERNA   ", "DVD-RW TV8A4S   "}};
  pkg.Option(kOptAutoMode, 1);
  pkg.Load();

  sim::Host host;
  auto drive = std::make_shared<sim::Drive>();
  drive->id.revision = "7Q2R";
  drive->vendor.updateFlags = 0x05;  // bank-wise, no profile
  host.AddNode("/dev/sg0", drive);
  platform::Bind(&host);

  Figures f;
  std::string name = "ternavox";
  char* argv[] = {name.data(), nullptr};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  f.status = Main(1, argv);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  f.commands = host.log.size();
  for (uint64_t us : host.sleeps) f.slept += static_cast<double>(us) / 1e6;
  f.holdsImage = drive->vendor.flash.size() >= size &&
                 std::equal(image.begin(), image.end(), drive->vendor.flash.begin());
  platform::Bind(nullptr);
  ResetProgramState();
  return f;
}

}  // namespace
}  // namespace ternavox::testing

int main(int argc, char** argv) {
  std::size_t size = 4u << 20;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 0);
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--size BYTES] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  std::printf("in-process emulated drive, %zu-byte image, bank by bank:\n", size);
  for (int r = 1; r <= runs; ++r) {
    const auto f = ternavox::testing::UpdateOnce(size);
    std::printf(
        "  run %d: status %d%s, %zu commands in %.3f s, %.0f commands/s (the program's sleeps, "
        "%.2f s, pass in no time on the emulated clock)\n",
        r, f.status, f.holdsImage ? ", flash holds the image" : ", FLASH DOES NOT HOLD THE IMAGE",
        f.commands, f.seconds, f.seconds > 0 ? f.commands / f.seconds : 0.0, f.slept);
  }
  return 0;
}
