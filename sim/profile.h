// Profile receipt of the emulated drive: the block that arrives on the download channel (WRITE
// BUFFER mode 5, buffer 1) with control value 0x7F. The 0x3B handler hands such commands here.
#pragma once

#include <cstdint>

#include "sim/drive.h"
#include "sim/protocol.h"

namespace ternavox::sim {

// Answer to a protected profile whose MAC does not match or whose length is not whole cipher
// blocks plus the MAC: ILLEGAL REQUEST, invalid field in parameter list.
inline constexpr Sense kProfileRefused{0x05, 0x26, 0x00};

// Takes the profile block of cmd. Without data (the channel's bare 0x7F command) it only
// acknowledges. A drive that demands protection (and has not asked for the empty profile) checks
// the AES-CMAC under its transfer key appended to the block and deciphers the block
// (AES-128-CBC from its IV); a wrong MAC is refused. A block against the update flags the drive
// announced (one at all under no-profile, the chip's where the empty one was asked for, the empty
// one where the chip's was) is a violation. The plain block is kept in vendor.profiles.
Sense ReceiveProfile(Drive& drive, const Command& cmd);

}  // namespace ternavox::sim
