// Read-back verification: reads the flashed image back from the drive and compares it with the
// chosen image.
#pragma once

namespace ternavox {

// 1 when the drive holds the chosen image, 0 on a compare failure (or when it cannot be read).
int VerifyFW();

}  // namespace ternavox
