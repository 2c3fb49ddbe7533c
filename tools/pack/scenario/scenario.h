// Scenarios: emulated drives described in TOML (node and SCSI address, identification, capability
// block and protection, transfer key and IV, tray and disc, flash chip, microcontroller, faults),
// set up as drives of sim/. man/ternavox-package.5 documents the format. It is written from the
// drive's side: the dry run of ternavox-pack puts the drives on an emulated host, the drive server
// of the VM tests serves one of them behind a real SCSI device. This library depends on sim/ and
// toml++ only, never on the program's modules, so that server can link it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/host.h"

namespace ternavox::pack {

struct ScenarioDrive {
  std::string node;
  std::shared_ptr<sim::Drive> drive;
  int host = 0;  // the SCSI address that the identification ioctls report
  int channel = 0;
  int id = 0;
  int lun = 0;
  int openErrno = 0;  // opening the node fails with this error (0: it opens)
  int line = 0;       // where the drive's [[drive]] table stands in the file
};

// Reads a scenario; returns its drives in the order the file names them. Throws PackError naming
// the file and line.
std::vector<ScenarioDrive> ReadScenario(const std::string& path);
std::vector<ScenarioDrive> ReadScenarioText(const std::string& text, const std::string& path);

// Reads a scenario and adds its drives to host, each on its node with its address and open error.
std::vector<ScenarioDrive> LoadScenario(const std::string& path, sim::Host& host);
std::vector<ScenarioDrive> LoadScenarioText(const std::string& text, const std::string& path,
                                            sim::Host& host);

}  // namespace ternavox::pack
