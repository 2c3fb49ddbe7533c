#include "driveupdate/maintenance.h"

namespace ternavox {

// Placeholders until the maintenance writes are built: nothing is written, so both report failure.
// Weak so that tests can put fakes in their place (tests/support/pending_fakes.cpp); the real
// writes replace these definitions, and the fakes then go.
__attribute__((weak)) int WriteMTBF() {
  return 0;
}

__attribute__((weak)) int LS2NLS() {
  return 0;
}

}  // namespace ternavox
