#include "crypto/handshake.h"

namespace ternavox {

// Placeholder until the exchange is built: nothing is sent, so it reports failure.
int RegCommand() {
  return 0;
}

}  // namespace ternavox
