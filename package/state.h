// The package layer's process-wide state: the package options as InitVar decodes them, and the
// image the run has chosen with its rows. Each member's start value is its initialiser;
// ResetPackageState puts both back to them. The package section itself (gPackage) is the
// program's data, not run state: the packing tool writes it, and nothing resets it.
#pragma once

namespace ternavox {

// Decoded once at start-up from the option slot, the author slot and the flash-control table.
struct PackageOptions {
  int bN2OMessage = 0;
  int bCheckDisc = 0;
  int bFlashAll = 0;
  int bAutoMode = 0;
  int lHowManyBin = 0;
  int bN2NMessage = 0;
  int bNFlashEq = 0;
  int bCompare = 0;
  int bTarn582Or3 = 0;
  int bEncrypt = 0;
  int bUnChk61C8 = 0;
  int bMTBF = 0;
  int bLS2NLS = 0;
  int bTrayoutBefore = 0;
  int bDoReg = 0;
  int bUseFWExt = 0;
  bool operator==(const PackageOptions&) const = default;
};

// The chosen image: its number, its rows (start and size in the image area), its format and
// where it lies in the image area.
struct ChosenImage {
  int iWhichBin = 0;
  long lBinSize = 0;
  long lBinStartAddr = 0;
  int bCVTFile = 0;
  unsigned char* pBin = nullptr;
  bool operator==(const ChosenImage&) const = default;
};

struct PackageState {
  PackageOptions options;
  ChosenImage chosen;
  bool operator==(const PackageState&) const = default;
};

extern PackageState gPackageState;

// Puts the package options and the chosen image back to program start, as before InitVar.
void ResetPackageState();

}  // namespace ternavox
