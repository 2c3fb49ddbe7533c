// Eligibility: whether the package applies to the selected drive, which image it takes, and
// whether the drive's firmware is older than, equal to or newer than that image. The verdict of
// each drive lands in devStatus (same index as devtbl) and the chosen image in iWhichBin.
#pragma once

#include <cstdint>

#include "drive/discovery.h"

namespace ternavox {

// Verdict for one drive.
struct DriveStatus {
  int32_t iBin;        // image that matched (0..3)
  int32_t bMatched;    // an image of the package applies to the drive
  int32_t bNeedFlash;  // the drive should receive the image
  int32_t bSameFW;     // revisions equal and bNFlashEq on
};

extern DriveStatus devStatus[kMaxDrives];

// Why the last ChkConstraint found no image for its drive, or how the drive's revision stands to
// the chosen image's, for the line that tells the owner why a drive is not updated.
enum class NoMatch {
  kNone,             // an image matched
  kNoRule,           // no rule of the package names the drive's maker and model
  kOutsideWindows,   // rules name them, but the revision lies outside each one's window
  kOemVariant,       // the image for them is for the other OEM variant
  kGuardRefused,     // a model guard refused the image (guard says which and why)
  kGuardCannotTell,  // a model guard could not read what its verdict rests on (guard says what)
};
enum class RevisionOrder { kOtherLine, kOlder, kEqual, kNewer };
struct MatchReason {
  NoMatch noMatch;
  char revision[8];     // the drive's revision as matching compares it
  char windows[256];    // the windows of the rules for the drive's maker and model, "7Q00..7QZZ, ..."
  bool oemTag;          // the drive carries the OEM tag (kOemVariant)
  char guard[256];      // the guard's refusal, or what it could not read
  RevisionOrder order;  // the drive's revision against the matched image's
};
extern MatchReason gMatchReason;

// Judges entry drive of devtbl, which must be the selected drive (InquiryString holds its
// identification). On a match fills its devStatus record and iWhichBin and returns 1; otherwise
// leaves the record as it was and returns 0.
int ChkConstraint(int drive);

// Why a flash-control row that holds a rule can never match a drive, as matching reads it in the
// normal or the extended revision form: a vendor or product text shorter than the drive's field
// (matching compares the whole field, trailing blanks included), or revision bounds that no
// revision passes both of.
enum class RuleProblem { kNone, kVendorNotWhole, kProductNotWhole, kEmptyWindow };
RuleProblem CheckRuleRow(const char* row, bool extendedForm);

void ResetEligibilityState();

}  // namespace ternavox
