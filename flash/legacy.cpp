#include "flash/legacy.h"

namespace ternavox {

// Placeholder until the legacy flash is built: nothing is sent, so it reports failure.
int TN_KWFlash(unsigned char* /*image*/, unsigned /*size*/) {
  return 0;
}

}  // namespace ternavox
