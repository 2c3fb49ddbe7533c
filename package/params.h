// Package parameters: decoded from the option slot, the author slot and the flash-control table
// once at start-up by InitVar, then only read.
#pragma once

#include "package/package.h"
#include "package/state.h"

namespace ternavox {

// Option digit positions (byte = position + 8 of the option slot).
constexpr int kPosN2OMessage = 4;
constexpr int kPosCheckDisc = 5;
constexpr int kPosFlashAll = 6;
constexpr int kPosAutoMode = 8;
constexpr int kPosHowManyBin = 11;
constexpr int kPosNumeric = 16;
constexpr int kPosN2NMessage = 17;
constexpr int kPosNFlashEq = 18;
constexpr int kPosCompare = 19;
constexpr int kPosTarn582Or3 = 22;
constexpr int kPosEncrypt = 30;
constexpr int kPosUnChk61C8 = 31;

// Bits of the option bit byte.
constexpr int kBitMTBF = 0x01;
constexpr int kBitLS2NLS = 0x02;
constexpr int kBitTrayoutBefore = 0x80;

// The package options (see PackageOptions).
inline constexpr auto& bN2OMessage = gPackageState.options.bN2OMessage;
inline constexpr auto& bCheckDisc = gPackageState.options.bCheckDisc;
inline constexpr auto& bFlashAll = gPackageState.options.bFlashAll;
inline constexpr auto& bAutoMode = gPackageState.options.bAutoMode;
inline constexpr auto& lHowManyBin = gPackageState.options.lHowManyBin;
inline constexpr auto& bN2NMessage = gPackageState.options.bN2NMessage;
inline constexpr auto& bNFlashEq = gPackageState.options.bNFlashEq;
inline constexpr auto& bCompare = gPackageState.options.bCompare;
inline constexpr auto& bTarn582Or3 = gPackageState.options.bTarn582Or3;
inline constexpr auto& bEncrypt = gPackageState.options.bEncrypt;
inline constexpr auto& bUnChk61C8 = gPackageState.options.bUnChk61C8;
inline constexpr auto& bMTBF = gPackageState.options.bMTBF;
inline constexpr auto& bLS2NLS = gPackageState.options.bLS2NLS;
inline constexpr auto& bTrayoutBefore = gPackageState.options.bTrayoutBefore;
inline constexpr auto& bDoReg = gPackageState.options.bDoReg;
inline constexpr auto& bUseFWExt = gPackageState.options.bUseFWExt;

// The chosen image (see ChosenImage).
inline constexpr auto& iWhichBin = gPackageState.chosen.iWhichBin;
inline constexpr auto& lBinSize = gPackageState.chosen.lBinSize;
inline constexpr auto& lBinStartAddr = gPackageState.chosen.lBinStartAddr;
inline constexpr auto& bCVTFile = gPackageState.chosen.bCVTFile;
inline constexpr auto& pBin = gPackageState.chosen.pBin;

// Takes the rows of image n (0..3) of the program's package as the chosen image's: lBinSize,
// lBinStartAddr, and pBin where the image starts in the image area (null when its start lies
// outside the area). iWhichBin and bCVTFile are left as they are.
void TakeImageRows(int n);

// Resets the shared state of the drive layer (no drive open, no staging buffer, cleared node path,
// command block, sense and identification), decodes the package parameters and scans the
// flash-control table for the extended revision form. The run's index line, kept above the
// package, is reset by the run itself (ResetRunState).
int InitVar();

// Whether the lowest bound of a flash-control row (its first 7 characters) selects the extended
// revision form: longer than 4 characters and not an empty row's label.
bool LowBoundSelectsExtendedForm(const char* row);
// Whether any row of the section's four image blocks selects the extended form (what InitVar
// finds for the program's own package, without changing the rows).
bool UsesExtendedRevisionForm(const PackageSection& p);


}  // namespace ternavox
