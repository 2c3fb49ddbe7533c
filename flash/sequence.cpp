#include "flash/sequence.h"

namespace ternavox {

// Placeholder until the flash sequence is built: it flashes nothing and so reports failure. Weak so
// that tests can put a fake in its place (tests/support/pending_fakes.cpp); the real sequence
// replaces this definition, and the fake then goes.
__attribute__((weak)) int StartFlash() {
  return 0;
}

}  // namespace ternavox
