// Fakes of the functions that later issues build: the flash sequence, verification and the
// maintenance writes. The program carries weak placeholders for them; these strong definitions
// take their place in the test binary, so tests choose each result and see each call. Remove each
// fake when its real function arrives: the real definition is strong too and would clash with it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ternavox::testing {

// StartFlash as the fake saw it: the selected drive's model and the chosen image's rows.
struct FlashCall {
  std::string model;  // first 24 characters of the identification
  int image = 0;
  long size = 0;
  long start = 0;
  int cvt = 0;
};

struct PendingFakes {
  // Result of the i-th call; past the end of a list StartFlash and VerifyFW fail (0), like the
  // placeholders.
  std::vector<int> startFlashResults;
  std::vector<int> verifyResults;
  // Runs inside StartFlash, e.g. to make the drive vanish during the flash.
  std::function<void()> duringStartFlash;

  // Names of the faked functions in the order they were called.
  std::vector<std::string> calls;
  std::vector<FlashCall> flashes;
  int Count(const std::string& name) const;
};

extern PendingFakes gFakes;

// Back to no scripted results and no calls; the ProgramTest fixture calls it around each test.
void ResetPendingFakes();

}  // namespace ternavox::testing
