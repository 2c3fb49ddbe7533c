/*
 * Handles the drive's maintenance commands by checking their fixed bytes and appending one text
 * entry per accepted command to vendor.maintenance, so the accepted commands can be read back in
 * order. Only the EEPROM write also changes drive state.
 */
#include "sim/maintenance.h"

#include <cstdio>

#include "sim/bytes.h"

namespace ternavox::sim {
namespace {

constexpr uint8_t kCloseByte2 = 0x40;
constexpr uint8_t kLs2NlsByte4 = 0xF0;
constexpr uint8_t kLs2NlsByte10 = 0xEE;
constexpr uint8_t kLs2NlsByte11 = 0xFA;

}  // namespace

Sense WriteEeprom(Drive& d, Command& cmd) {
  const std::size_t address = GetBe16(&cmd.cdb[7]);
  const uint8_t value = cmd.cdb[9];
  // The EEPROM grows zero-filled until it reaches the address: address 0x0010 on an empty EEPROM
  // gives 17 bytes.
  if (d.vendor.eeprom.size() <= address) d.vendor.eeprom.resize(address + 1, 0);
  d.vendor.eeprom[address] = value;
  char entry[32];
  std::snprintf(entry, sizeof entry, "eeprom %04zX=%02X", address, value);
  d.vendor.maintenance.push_back(entry);
  return kGood;
}

Sense CloseMaintenance(Drive& d, Command& cmd) {
  if (cmd.cdb[2] != kCloseByte2) return kInvalidField;
  d.vendor.maintenance.push_back("close");
  return kGood;
}

Sense Ls2Nls(Drive& d, Command& cmd) {
  if (cmd.cdb[4] != kLs2NlsByte4 || cmd.cdb[10] != kLs2NlsByte10 || cmd.cdb[11] != kLs2NlsByte11) {
    return kInvalidField;
  }
  d.vendor.maintenance.push_back("ls2nls");
  return kGood;
}

}  // namespace ternavox::sim
