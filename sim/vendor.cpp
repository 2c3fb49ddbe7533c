// Vendor command set of the emulated drive.
#include "sim/drive.h"

namespace ternavox::sim {

void InstallVendorCommands(Drive&) {}

}  // namespace ternavox::sim
