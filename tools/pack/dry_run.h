// The package maker's dry run (try): the program's own run, unchanged and in-process, with a
// program's package, profile tables and digests, against emulated drives on a virtual clock. The
// console (index line and keys) is the real terminal; no device node is ever opened. Afterwards it
// sums up what each emulated drive received and whether its flash now holds an image of the
// package.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ternavox::pack {

// Status of try when the run could not start (the program's own statuses are 0 to 8).
constexpr int kTryNotRun = 125;

// Runs the dry run; returns the program's exit status. Without a scenario one drive is made that
// the first rule of the package fits, and that reports the image's revision once the image is
// committed. After the program's own output comes a summary per drive: commands by kind, banks
// committed, MAC checks, whether the flash holds an image of the package, virtual time; with
// withCommands also every command received. Throws PackError before the run when the program or
// the scenario cannot be read.
int DryRun(const std::string& programPath, const std::optional<std::string>& scenarioPath,
           const std::vector<std::string>& programArgs, bool withCommands = false);

}  // namespace ternavox::pack
