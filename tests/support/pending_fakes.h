// Fakes of the functions that later issues build: the model guards. The program carries weak
// placeholders for them; these strong definitions take their place in the test binary, so tests
// choose each result and see each call. Remove each fake when its real function arrives: the real definition is strong too
// and would clash with it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ternavox::testing {

// One guard call: which guard, its argument (-1 for none) and the image under test.
struct GuardCall {
  std::string name;
  int argument = -1;
  int image = 0;
  bool operator==(const GuardCall&) const = default;
};

struct PendingFakes {
  // Result of the i-th call; past the end of a list guards let the row stand (1).
  std::map<std::string, std::vector<int>> guardResults;

  // Names of the faked functions in the order they were called.
  std::vector<std::string> calls;
  std::vector<GuardCall> guardCalls;
  int Count(const std::string& name) const;
};

extern PendingFakes gFakes;

// Back to no scripted results and no calls; the ProgramTest fixture calls it around each test.
void ResetPendingFakes();

}  // namespace ternavox::testing
