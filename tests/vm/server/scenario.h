// The drive server's scenario: emulated drives described in TOML, in the packing tool's scenario
// format (one [[drive]] table per drive: node and SCSI address, identification, capability block
// and protection, transfer key and IV, tray and disc, flash chip, faults). The server serves one
// of them; the kernel gives it its node and address, so those keys are read and not used.
//
// Keys this reader knows beyond that format, for what the VM cases need of a drive:
//   [drive.flash]            corrupt_at = N      a commit that programs flash offset N stores
//                                                that byte inverted
//   [drive.tray]             spin_up_us = N      how long a loaded disc takes to become ready
//   [drive.microcontroller]  present = true      the drive carries the microcontroller
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "sim/drive.h"

namespace ternavox::vmtest {

// A scenario the reader refuses: "PATH:LINE: what".
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the scenario at path and sets up its drive number index (counting from 0, in the order
// the file names them). Throws ScenarioError.
std::shared_ptr<sim::Drive> LoadScenario(const std::string& path, int index);

}  // namespace ternavox::vmtest
