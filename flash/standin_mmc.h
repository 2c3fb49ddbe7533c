// Stand-in for the readiness query that the standard-command module provides; the vendor commands
// need it before that module is merged. Remove this file and its .cpp once drive/mmc.h declares
// ClearUnitAttention, and include drive/mmc.h instead.
#pragma once

namespace ternavox {

// Consumes pending unit-attention conditions with TEST UNIT READY; always returns 1.
int ClearUnitAttention();

}  // namespace ternavox
