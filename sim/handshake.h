// The drive's side of the post-flash handshake (0xDF, byte 1 = 0x00, byte 2 = 0x0A): byte 3 = 0x00
// hands out the challenge, byte 3 = 0x01 takes the reply and checks its answer.
#pragma once

#include "sim/drive.h"

namespace ternavox::sim {

// Runs one handshake command; the 0xDF dispatch calls it for byte 1 = 0x00 and byte 2 = 0x0A.
Sense HandshakeCommand(Drive& drive, Command& cmd);

}  // namespace ternavox::sim
