// Why a drive was not updated: one line on standard error for each drive the run leaves as it
// was, naming its node, model and revision and the reason. The run decides and calls these; the
// matching's own reason comes from ChkConstraint's record (eligibility/constraint.h).
#pragma once

#include <cstddef>

namespace ternavox {

// The selected drive's model as people read it: vendor and product without their padding, joined
// by a blank ("TERNA DVD-RW TV8A4S").
void SelectedModel(char* buf, std::size_t size);

}  // namespace ternavox
