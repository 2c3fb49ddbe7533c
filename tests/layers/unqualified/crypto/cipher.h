// A header named without its folder.
#pragma once
#include "engine.h"
