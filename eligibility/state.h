// The eligibility layer's process-wide state: each drive's verdict, the reason of the last match
// and what the last guard could not read. Each member's start value is its initialiser;
// ResetEligibilityState puts them all back.
#pragma once

#include <cstdint>

#include "drive/state.h"

namespace ternavox {

// Verdict for one drive.
struct DriveStatus {
  int32_t iBin = 0;        // image that matched (0..3)
  int32_t bMatched = 0;    // an image of the package applies to the drive
  int32_t bNeedFlash = 0;  // the drive should receive the image
  int32_t bSameFW = 0;     // revisions equal and bNFlashEq on
  bool operator==(const DriveStatus&) const = default;
};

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
  NoMatch noMatch = NoMatch::kNone;
  char revision[8] = {};  // the drive's revision as matching compares it
  // The windows of the rules for the drive's maker and model, "7Q00..7QZZ, ...".
  char windows[256] = {};
  bool oemTag = false;   // the drive carries the OEM tag (kOemVariant)
  char guard[256] = {};  // the guard's refusal, or what it could not read
  // The drive's revision against the matched image's.
  RevisionOrder order = RevisionOrder::kOtherLine;
  bool operator==(const MatchReason&) const = default;
};

struct EligibilityState {
  DriveStatus devStatus[kMaxDrives] = {};  // same index as devtbl
  MatchReason matchReason;
  // Why the last guard that refused a row could not tell the drive's variant; empty when none did.
  char cannotTell[128] = {};
  bool operator==(const EligibilityState&) const = default;
};

extern EligibilityState gEligibilityState;

// Puts every verdict, the last match's reason and the guards' verdicts back to program start.
void ResetEligibilityState();

}  // namespace ternavox
