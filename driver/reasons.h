// Why a drive was not updated: one line on standard error for each drive the run leaves as it
// was, naming its node, model and revision and the reason. The run says which reason applies; the
// matching's own reason comes from ChkConstraint's record (gMatchReason, eligibility/constraint.h).
// A drive held by another process is told of by its lock line (driver/guard.h), and a failed
// update by its failure line (drive/failure_report.h); neither gets a second line here.
#pragma once

#include <cstddef>

namespace ternavox {

// Why the run leaves a drive as it was.
enum class NotUpdated {
  kNoMatch,        // no image of the package fits it: gMatchReason says why
  kCurrent,        // its revision is the image's or newer, and the package leaves it so
  kDeclined,       // the user answered no to the question
  kInputEnded,     // the input ended at the question, which counts as no
  kNotIdentified,  // it could not be selected: no identification
};

// The selected drive's model as people read it: vendor and product without their padding, joined
// by a blank ("TERNA DVD-RW TV8A4S").
void SelectedModel(char* buf, std::size_t size);

// One line on standard error: drive (an index of devtbl, the selected drive unless why is
// kNotIdentified) is not updated, and why. automatic tells the run's mode, which decides what a
// package would have to say for a current drive to be updated.
void ReportNotUpdated(int drive, NotUpdated why, bool automatic);

// One line on standard error: the typed line names no drive of the list, so none is updated.
void ReportNoSuchIndex(const char* line);

}  // namespace ternavox
