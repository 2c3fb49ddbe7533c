// ternavox_soak: runs many soak cases (the flash sequence, verification and whole runs against
// drives with seeded random faults) and prints figures. Every broken case is printed with its seed.
//   ternavox_soak [--seed N] [--runs M] [--short-inquiry]
// runs seeds N .. N+M-1, each on every kind of drive; the exit status is 1 when a case broke.
// --short-inquiry lets INQUIRY answers come short too (see SoakCase::shortInquiry).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/soak.h"

namespace {

struct Figures {
  long runs = 0, flashed = 0, verified = 0, violations = 0;
  long failed = 0, shortened = 0, lied = 0, corrupted = 0, late = 0, busy = 0;
  uint64_t maxClockUs = 0;
  std::size_t maxCommands = 0;
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  uint64_t runs = 100;
  bool shortInquiry = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--short-inquiry") == 0) {
      shortInquiry = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seed N] [--runs M] [--short-inquiry]\n", argv[0]);
      return 2;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  Figures all;
  for (const ternavox::testing::SoakKind& k : ternavox::testing::kSoakKinds) {
    Figures f;
    for (uint64_t s = seed; s < seed + runs; ++s) {
      const ternavox::testing::SoakCase c{s, k.protectedDrive, k.bankWise, k.wholeRun,
                                          shortInquiry};
      const ternavox::testing::SoakOutcome o = ternavox::testing::RunSoakCase(c);
      ++f.runs;
      if (k.wholeRun ? o.flashResult == 0 && o.holdsImage : o.flashResult == 1) ++f.flashed;
      // A whole run verifies on its own: its status 0 says the verification went through.
      if (k.wholeRun ? o.flashResult == 0 : o.verifyResult == 1) ++f.verified;
      for (const std::string& v : o.violations) std::fprintf(stderr, "BROKEN: %s\n", v.c_str());
      f.violations += static_cast<long>(o.violations.size());
      f.failed += o.injected.failed;
      f.shortened += o.injected.shortened;
      f.lied += o.injected.lied;
      f.corrupted += o.injected.corrupted;
      f.late += o.injected.late;
      f.busy += o.injected.busy;
      f.maxClockUs = std::max(f.maxClockUs, o.clockUs);
      f.maxCommands = std::max(f.maxCommands, o.commands);
    }
    std::printf(
        "%-40s runs %5ld  flash ok %5ld  verify ok %5ld  broken %ld  faults: failed %ld short %ld "
        "lied %ld corrupted %ld late %ld busy %ld  max clock %.0f s  max commands %zu\n",
        k.name, f.runs, f.flashed, f.verified, f.violations, f.failed, f.shortened, f.lied,
        f.corrupted, f.late, f.busy, static_cast<double>(f.maxClockUs) / 1e6, f.maxCommands);
    all.runs += f.runs;
    all.violations += f.violations;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld runs in %.1f s (%.1f ms a run), %ld broken\n", all.runs, seconds,
              1000 * seconds / static_cast<double>(all.runs), all.violations);
  return all.violations == 0 ? 0 : 1;
}
