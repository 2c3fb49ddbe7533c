#include "flash/verify.h"

namespace ternavox {

// Placeholder until verification is built: nothing was compared, so it reports a compare failure
// rather than a match. Weak so that tests can put a fake in its place
// (tests/support/pending_fakes.cpp); the real verification replaces this definition, and the fake
// then goes.
__attribute__((weak)) int VerifyFW() {
  return 0;
}

}  // namespace ternavox
