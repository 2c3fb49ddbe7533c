#include "tests/support/pending_fakes.h"

#include <algorithm>
#include <string>

#include "eligibility/guards.h"
#include "package/params.h"

namespace ternavox::testing {

PendingFakes gFakes;

int PendingFakes::Count(const std::string& name) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

void ResetPendingFakes() {
  gFakes = PendingFakes{};
}

namespace {

// The scripted result of the call about to be made to name, or otherwise past the script.
int NextResult(const std::string& name, const std::vector<int>& script, int otherwise) {
  const std::size_t call = static_cast<std::size_t>(gFakes.Count(name));
  gFakes.calls.push_back(name);
  return call < script.size() ? script[call] : otherwise;
}

int Guard(const std::string& name, int argument) {
  gFakes.guardCalls.push_back({name, argument, iWhichBin});
  return NextResult(name, gFakes.guardResults[name], 1);
}

}  // namespace
}  // namespace ternavox::testing

namespace ternavox {

using testing::gFakes;

int Chk61C8P() {
  return testing::Guard("Chk61C8P", -1);
}

int Chk5E3K() {
  return testing::Guard("Chk5E3K", -1);
}

int Chk9T2W_P(int require) {
  return testing::Guard("Chk9T2W_P", require);
}

int Chk37F6_VK803N(int require) {
  return testing::Guard("Chk37F6_VK803N", require);
}

}  // namespace ternavox
