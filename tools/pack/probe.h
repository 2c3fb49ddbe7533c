// The package maker's probe: asks one real drive, read-only, what ternavox asks a drive before it
// changes anything, with the program's own command builders (so the command blocks are the
// program's byte for byte), and writes the answers as a try scenario: the drive's identification,
// its capability, flash chip and tray as the emulated drive's model, and every answer canned per
// command block. man/ternavox-pack.1 lists the commands; man/ternavox-package.5 the answers.
#pragma once

#include <string>

namespace ternavox::pack {

// Statuses of probe other than 0 (the scenario was written).
constexpr int kProbeRefused = 1;      // not root, the node cannot be used, the drive is held, ...
constexpr int kProbeNotOptical = 3;   // the node's device is no optical drive, or does not answer

// Probes node and writes the scenario to out. Goes through the bound platform (Linux, or a test's
// emulated host). Returns 0, kProbeRefused or kProbeNotOptical, one line on standard error
// saying why; throws PackError when out cannot be written.
int Probe(const std::string& node, const std::string& out);

}  // namespace ternavox::pack
