/*
 * Prepares and starts a packaged program inside this process. LoadProgramForRun reads the
 * program's package, InstallProgram resets program state and then copies the package over the
 * process-wide globals, and RunProgramMain calls Main.
 */
#include "tools/pack/program_run.h"

#include <cstring>

#include "crypto/digest.h"
#include "driver/entry.h"
#include "driveupdate/profiles.h"
#include "package/package.h"
#include "tools/pack/error.h"

namespace ternavox::pack {

ProgramPackage LoadProgramForRun(const std::string& programPath) {
  ProgramPackage pp = ReadProgramPackage(programPath);
  // A package that passed its check but was not unsealed cannot run, so it is refused here.
  if (pp.check.fault == PackageFault::kNone && pp.unsealed == false) {
    Fail(programPath, "libcrypto refused to unseal the images");
  }
  return pp;
}

void InstallProgram(const ProgramPackage& pp) {
  ResetProgramState();
  std::memcpy(&gPackage, pp.stored.get(), sizeof gPackage);
  std::memcpy(&gProfiles, pp.profiles.get(), sizeof gProfiles);
  std::memcpy(&gDigest, pp.digest.get(), sizeof gDigest);
}

int RunProgramMain(const std::vector<std::string>& programArgs) {
  std::vector<std::string> args = {"ternavox"};
  args.insert(args.end(), programArgs.begin(), programArgs.end());
  std::vector<char*> argv;
  // argv points into the strings of args, which stay alive until Main returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return Main(static_cast<int>(args.size()), argv.data());
}

}  // namespace ternavox::pack
