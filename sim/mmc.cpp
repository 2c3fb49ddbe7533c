// Standard MMC commands of the emulated drive.
#include "sim/drive.h"

namespace ternavox::sim {

void InstallMmcCommands(Drive&) {}

}  // namespace ternavox::sim
