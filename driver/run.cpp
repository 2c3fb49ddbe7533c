#include "driver/run.h"

#include <cstring>

namespace ternavox {

char gfname[kIndexLineSize];

int RunSelection() { return 0; }

void ResetRunState() { std::memset(gfname, 0, sizeof gfname); }

}  // namespace ternavox
