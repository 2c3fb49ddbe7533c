// The emulated drive plugs into the seam, but reads no builder of the program.
#pragma once
#include "drive/vendor.h"
#include "platform/platform.h"
#include "sim/bytes.h"
