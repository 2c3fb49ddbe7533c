// Tests beside the code may include any folder.
#include "driver/entry.h"
#include "tests/support/harness.h"
