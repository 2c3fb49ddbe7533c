#include "flash/sequence.h"

#include <cstring>

namespace ternavox {

unsigned char sFWExt[kFWFieldLength];
unsigned char sFWBootCode[kFWFieldLength];

// Placeholder until the flash sequence is built: it flashes nothing and so reports failure. Weak so
// that tests can put a fake in its place (tests/support/pending_fakes.cpp); the real sequence
// replaces this definition, and the fake then goes.
__attribute__((weak)) int StartFlash() {
  return 0;
}

// Placeholder: nothing is sent.
int WriteBinToDrive(int /*bank*/) {
  return 0;
}

void ResetSequenceState() {
  std::memset(sFWExt, 0, sizeof sFWExt);
  std::memset(sFWBootCode, 0, sizeof sFWBootCode);
}

}  // namespace ternavox
