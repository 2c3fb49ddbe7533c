// ternavox_soak: runs many soak cases (the flash sequence, verification and whole runs against
// drives with seeded random faults) and prints figures. Every broken case is printed with its seed.
//   ternavox_soak [--seed N] [--runs M] [--short-inquiry] [--cut-extended LENGTH|random]
//   ternavox_soak [--seed N] [--runs M] --guard-faults
// runs seeds N .. N+M-1, each on every kind of drive; the exit status is 1 when a case broke.
// --short-inquiry lets INQUIRY answers come short too (see SoakCase::shortInquiry).
// --cut-extended cuts every extended INQUIRY answer at LENGTH bytes, or at a length drawn from
// each case's seed, as an adapter that caps INQUIRY data would; no image chunk may follow a cut
// answer.
// --guard-faults runs the guard cases instead: whole runs with two images of one model, one per
// variant, whose model guards' reads fail or come cut as each seed says; no drive may receive the
// image of the other variant.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/soak.h"

namespace {

struct Figures {
  long runs = 0, flashed = 0, verified = 0, violations = 0;
  long failed = 0, shortened = 0, lied = 0, corrupted = 0, late = 0, busy = 0;
  long guardFaultsHit = 0, otherVariant = 0;
  uint64_t maxClockUs = 0;
  std::size_t maxCommands = 0;
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  uint64_t runs = 100;
  bool shortInquiry = false;
  bool guardFaults = false;
  int cutExtended = ternavox::testing::kNoCut;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--short-inquiry") == 0) {
      shortInquiry = true;
    } else if (std::strcmp(argv[i], "--guard-faults") == 0) {
      guardFaults = true;
    } else if (std::strcmp(argv[i], "--cut-extended") == 0 && i + 1 < argc) {
      ++i;
      if (std::strcmp(argv[i], "random") == 0) {
        cutExtended = ternavox::testing::kCutFromSeed;
      } else {
        char* end = nullptr;
        const long n = std::strtol(argv[i], &end, 10);
        if (*end != '\0' || n < 0 || n > 65535) {
          std::fprintf(stderr, "%s: --cut-extended takes a length or \"random\"\n", argv[0]);
          return 2;
        }
        cutExtended = static_cast<int>(n);
      }
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seed N] [--runs M] [--short-inquiry] "
                   "[--cut-extended LENGTH|random] [--guard-faults]\n",
                   argv[0]);
      return 2;
    }
  }
  if (guardFaults && (shortInquiry || cutExtended != ternavox::testing::kNoCut)) {
    std::fprintf(stderr, "%s: --guard-faults runs the guard cases alone\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  Figures all;
  using ternavox::testing::GuardCheck;
  std::vector<ternavox::testing::SoakKind> kinds;
  std::vector<GuardCheck> guards;
  if (guardFaults) {
    for (const ternavox::testing::GuardKind& g : ternavox::testing::kGuardKinds) {
      kinds.push_back({g.name, g.protectedDrive, false, true});
      guards.push_back(g.guard);
    }
  } else {
    kinds = ternavox::testing::kSoakKinds;
    guards.assign(kinds.size(), GuardCheck::kNone);
  }
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    const ternavox::testing::SoakKind& k = kinds[kind];
    Figures f;
    for (uint64_t s = seed; s < seed + runs; ++s) {
      ternavox::testing::SoakCase c{s, k.protectedDrive, k.bankWise, k.wholeRun, shortInquiry};
      c.cutExtended = cutExtended;
      c.guard = guards[kind];
      const ternavox::testing::SoakOutcome o = ternavox::testing::RunSoakCase(c);
      ++f.runs;
      if (k.wholeRun ? o.flashResult == 0 && o.holdsImage : o.flashResult == 1) ++f.flashed;
      // A whole run verifies on its own: its status 0 says the verification went through.
      if (k.wholeRun ? o.flashResult == 0 : o.verifyResult == 1) ++f.verified;
      f.guardFaultsHit += o.guardFaultsHit;
      if (o.otherVariantSent) ++f.otherVariant;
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
    if (guardFaults) {
      std::printf("%-40s guard-read faults hit %ld  other variant's image sent %ld\n", "",
                  f.guardFaultsHit, f.otherVariant);
    }
    all.runs += f.runs;
    all.violations += f.violations;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld runs in %.1f s (%.1f ms a run), %ld broken\n", all.runs, seconds,
              1000 * seconds / static_cast<double>(all.runs), all.violations);
  return all.violations == 0 ? 0 : 1;
}
