// Scenarios of the dry run: emulated drives described in TOML (node and SCSI address,
// identification, capability block and protection, transfer key and IV, tray and disc, flash chip,
// faults), set up on an emulated host of sim/. man/ternavox-package.5 documents the format; it is
// written from the drive's side, so a drive server can take the same files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/host.h"

namespace ternavox::pack {

struct ScenarioDrive {
  std::string node;
  std::shared_ptr<sim::Drive> drive;
};

// Reads a scenario and adds its drives to host; returns them in the order the file names them.
// Throws PackError naming the file and line.
std::vector<ScenarioDrive> LoadScenario(const std::string& path, sim::Host& host);
std::vector<ScenarioDrive> LoadScenarioText(const std::string& text, const std::string& path,
                                            sim::Host& host);

}  // namespace ternavox::pack
