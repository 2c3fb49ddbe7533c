// Eligibility: whether the package applies to the selected drive, which image it takes, and
// whether the drive's firmware is older than, equal to or newer than that image. The verdict of
// each drive lands in devStatus (same index as devtbl) and the chosen image in iWhichBin.
#pragma once

#include <cstdint>

#include "drive/discovery.h"
#include "eligibility/state.h"

namespace ternavox {

// The verdicts and the reason of the last match (see EligibilityState).
inline constexpr auto& devStatus = gEligibilityState.devStatus;
inline constexpr auto& gMatchReason = gEligibilityState.matchReason;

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

}  // namespace ternavox
