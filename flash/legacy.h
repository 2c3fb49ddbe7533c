// Legacy-protocol flash: images in the legacy format, tested against their two sums and sent in
// blocks through the drive's service command group.
#pragma once

namespace ternavox {

// Sends the legacy image of size bytes at image; 1 when all blocks were sent, 0 on a checksum
// mismatch or a failed command.
int TN_KWFlash(unsigned char* image, unsigned size);

}  // namespace ternavox
