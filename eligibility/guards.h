// Model guards: checks that look at the drive itself to confirm that the image under test
// (iWhichBin) suits a model variant that its flash-control row cannot tell apart. ChkConstraint
// calls them, in this order, for every row that has passed its text tests. The models' texts,
// revisions, tags and registers come from the model sheet (model_sheet.h).
#pragma once

namespace ternavox {

// Each guard returns nonzero to let the row stand and 0 to reject it.

// Variants of the WT61C8 models (firmware extension, revision lists, memory search).
int Chk61C8P();
// Variants of the QM5E3K models (flash identification, register probe).
int Chk5E3K();
// Loader tag "LD:MELK" in the identification block: require 1 wants it present, 0 absent.
int Chk9T2W_P(int require);
// Model tag "VK803N " in the identification block: require 1 wants it present, 0 absent.
int Chk37F6_VK803N(int require);

// A guard refuses the row when a read its verdict rests on fails or comes short twice: the drive's
// variant cannot be told. What could not be read, for the line that says why a drive does not
// fit; empty when no guard refused for that reason since the last ResetGuardVerdicts.
const char* GuardCannotTell();
void ResetGuardVerdicts();

}  // namespace ternavox
