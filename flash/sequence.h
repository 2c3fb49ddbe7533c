// The flash sequence: prepares the selected drive and sends the chosen image (iWhichBin,
// lBinSize, lBinStartAddr, bCVTFile) with the vendor update commands, bank by bank.
#pragma once

namespace ternavox {

// Flashes the chosen image into the selected drive; 1 on success, 0 on failure.
int StartFlash();

}  // namespace ternavox
