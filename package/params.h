// Package parameters: decoded from the option slot, the author slot and the flash-control table
// once at start-up by InitVar, then only read.
#pragma once

#include "package/package.h"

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

extern int bN2OMessage;
extern int bCheckDisc;
extern int bFlashAll;
extern int bAutoMode;
extern int lHowManyBin;
extern int bN2NMessage;
extern int bNFlashEq;
extern int bCompare;
extern int bTarn582Or3;
extern int bEncrypt;
extern int bUnChk61C8;
extern int bMTBF;
extern int bLS2NLS;
extern int bTrayoutBefore;
extern int bDoReg;
extern int bUseFWExt;

// The chosen image.
extern int iWhichBin;
extern long lBinSize;
extern long lBinStartAddr;
extern int bCVTFile;
extern unsigned char* pBin;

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

// Puts every parameter back to 0, as before InitVar.
void ResetPackageParams();

}  // namespace ternavox
