// The flash sequence, the verification and whole runs against drives with seeded random faults
// (failed, short, lied-to, corrupted, late and busy commands, a flash that keeps a wrong byte, a
// node that is lost): whatever the drive does, a failure is never reported as success and every run
// ends. A broken case names its seed; ternavox_soak runs it again, or many more.
#include "tests/support/soak.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ternavox::testing {
namespace {

constexpr uint64_t kFirstSeed = 1;
constexpr uint64_t kSeeds = 25;

// For each kind of drive, every seed keeps the honesty of the results; across the seeds the kind
// sees flashes that went through and were verified as well as flashes or verifications that
// failed, so the faults neither stop everything nor miss everything.
TEST(SoakTest, FailureIsNeverReportedAsSuccess) {
  for (const SoakKind& k : kSoakKinds) {
    SCOPED_TRACE(k.name);
    bool succeeded = false, failed = false;
    for (uint64_t seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
      const SoakCase c{seed, k.protectedDrive, k.bankWise, k.wholeRun};
      const SoakOutcome o = RunSoakCase(c);
      for (const std::string& v : o.violations) ADD_FAILURE() << v;
      const bool verified = k.wholeRun ? o.flashResult == 0 && o.holdsImage
                                       : o.flashResult == 1 && o.verifyResult == 1;
      succeeded = succeeded || verified;
      failed =
          failed || (k.wholeRun ? o.flashResult != 0 : o.flashResult == 0 || o.verifyResult == 0);
    }
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(failed);
  }
}

}  // namespace
}  // namespace ternavox::testing
