// State of the emulated drive behind the vendor command set (extended INQUIRY block, flash
// identification, memory, EEPROM, download buffer, flash contents).
#pragma once

namespace ternavox::sim {

struct VendorState {};

}  // namespace ternavox::sim
