// State of the emulated drive behind the standard MMC commands (readiness, tray and disc,
// configuration, events, mode pages).
#pragma once

namespace ternavox::sim {

struct MmcState {};

}  // namespace ternavox::sim
