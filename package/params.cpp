/*
 * Decodes the package's option slot, author slot and flash-control table into the shared package
 * state, and copies one image's rows into the chosen image. InitVar runs at start: it clears the
 * drive layer's buffers and reads each option as its digit value. It takes three flags from the
 * bit byte and the handshake mark from the author slot, then scans the rows, terminating their
 * revision fields in place. TakeImageRows later fills the chosen image, and
 * UsesExtendedRevisionForm repeats the scan's test on any section without writing.
 */
#include "package/params.h"

#include <cstring>
#include <string_view>

#include "drive/discovery.h"
#include "drive/microcontroller.h"
#include "drive/passthrough.h"
#include "package/package.h"

namespace ternavox {

PackageState gPackageState;

namespace {

constexpr int kRevisionFormLength = 4;  // a lowest bound longer than this is the extended form

// Walks every image block whatever the package's count and stops at the first match, so rows after
// it keep their bytes. It never clears bUseFWExt.
void ScanForExtendedRevisions() {
  for (int n = 0; n < kMaxImages; ++n) {
    for (int r = 0; r < kRowsPerImage; ++r) {
      char* row = FlashControlRow(n, r);
      row[kFcLowRevOffset + kFcRevFieldSize - 1] = '\0';
      row[kFcHighRevOffset + kFcRevFieldSize - 1] = '\0';
      if (LowBoundSelectsExtendedForm(row)) {
        bUseFWExt = 1;
        return;
      }
    }
  }
}

}  // namespace

// Copies the 7 characters into its own terminated buffer, so a row without terminators is read no
// further than its field. "7Q2S" gives false and "7Q2SA" true.
bool LowBoundSelectsExtendedForm(const char* row) {
  char low[kFcRevFieldSize];
  std::memcpy(low, row + kFcLowRevOffset, kFcRevFieldSize - 1);
  low[kFcRevFieldSize - 1] = '\0';
  const std::string_view emptyRowMark(kEmptyRowLabel, kEmptyRowMarkLength);
  return std::strlen(low) > kRevisionFormLength &&
         std::string_view(low).find(emptyRowMark) == std::string_view::npos;
}

bool UsesExtendedRevisionForm(const PackageSection& p) {
  for (int n = 0; n < kMaxImages; ++n) {
    for (int r = 0; r < kRowsPerImage; ++r) {
      if (LowBoundSelectsExtendedForm(FlashControlRow(p, n, r))) return true;
    }
  }
  return false;
}

int InitVar() {
  gsg_fd = 0;
  gRnsasBuf = nullptr;
  std::memset(fname, 0, sizeof fname);
  std::memset(CDB, 0, sizeof CDB);
  std::memset(gSenseKey, 0, sizeof gSenseKey);
  std::memset(gSenseBuf, 0, sizeof gSenseBuf);
  std::memset(InquiryString, 0, sizeof InquiryString);

  bN2OMessage = GetParaStrOfPos(_ParaOptions, kPosN2OMessage);
  bCheckDisc = GetParaStrOfPos(_ParaOptions, kPosCheckDisc);
  bFlashAll = GetParaStrOfPos(_ParaOptions, kPosFlashAll);
  bAutoMode = GetParaStrOfPos(_ParaOptions, kPosAutoMode);
  lHowManyBin = GetParaStrOfPos(_ParaOptions, kPosHowManyBin);
  do_numeric = GetParaStrOfPos(_ParaOptions, kPosNumeric);
  bN2NMessage = GetParaStrOfPos(_ParaOptions, kPosN2NMessage);
  bNFlashEq = GetParaStrOfPos(_ParaOptions, kPosNFlashEq);
  bCompare = GetParaStrOfPos(_ParaOptions, kPosCompare);
  bTarn582Or3 = GetParaStrOfPos(_ParaOptions, kPosTarn582Or3);
  bEncrypt = GetParaStrOfPos(_ParaOptions, kPosEncrypt);
  bUnChk61C8 = GetParaStrOfPos(_ParaOptions, kPosUnChk61C8);

  const unsigned char bits = static_cast<unsigned char>(_ParaOptions[kOptionBitByte]);
  bMTBF = (bits & kBitMTBF) ? 1 : 0;
  bLS2NLS = (bits & kBitLS2NLS) ? 1 : 0;
  bTrayoutBefore = (bits & kBitTrayoutBefore) ? 1 : 0;

  lBinSize = 0;
  lBinStartAddr = 0;
  iWhichBin = 0;

  bDoReg = _AUTHOR[kAuthorHandshakeIndex] == '*' ? 1 : 0;
  ScanForExtendedRevisions();
  return 0;
}

// A start equal to the area size still yields a pointer, one past the area. A negative or larger
// start yields null, and the size is not checked here.
void TakeImageRows(int n) {
  lBinSize = ImageSize(n);
  lBinStartAddr = ImageStart(n);
  const long area = static_cast<long>(kImageAreaSize);
  pBin = lBinStartAddr >= 0 && lBinStartAddr <= area ? BinBuf + lBinStartAddr : nullptr;
}

void ResetPackageState() {
  gPackageState = PackageState{};
}

}  // namespace ternavox
