/*
 * Each faked call is recorded by name in the shared gFakes and answered from a per-function script
 * indexed by how often that name was called before. StartFlash also records the flash parameters
 * it sees and runs an optional test hook.
 */
#include "tests/support/pending_fakes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "drive/discovery.h"
#include "driveupdate/maintenance.h"
#include "flash/sequence.h"
#include "flash/verify.h"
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
  // The count is taken before the push, so the first call reads script[0]. With script {1, 0},
  // successive calls return 1, then 0, then otherwise from then on.
  const std::size_t call = static_cast<std::size_t>(gFakes.Count(name));
  gFakes.calls.push_back(name);
  return call < script.size() ? script[call] : otherwise;
}

}  // namespace
}  // namespace ternavox::testing

namespace ternavox {

using testing::gFakes;

int StartFlash() {
  // strnlen stops at 24 bytes, so the model is read even when the identification has no terminator
  // within them.
  gFakes.flashes.push_back({std::string(InquiryString, strnlen(InquiryString, 24)), iWhichBin,
                            lBinSize, lBinStartAddr, bCVTFile});
  const int result = testing::NextResult("StartFlash", gFakes.startFlashResults, 0);
  // The hook runs after the call is recorded and its result chosen.
  if (gFakes.duringStartFlash) gFakes.duringStartFlash();
  return result;
}

int VerifyFW() {
  return testing::NextResult("VerifyFW", gFakes.verifyResults, 0);
}

int WriteMTBF() {
  // With an empty script every call returns 1; only the call itself is recorded.
  return testing::NextResult("WriteMTBF", {}, 1);
}

int LS2NLS() {
  return testing::NextResult("LS2NLS", {}, 1);
}

}  // namespace ternavox
