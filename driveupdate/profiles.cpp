#include "driveupdate/profiles.h"

namespace ternavox {

// Placeholder until the profile tables are built: nothing is sent.
int WriteProfileToDrive(int /*empty*/) {
  return 0;
}

}  // namespace ternavox
