// The lowest folder includes only itself.
#pragma once
#include "platform/signals.h"
