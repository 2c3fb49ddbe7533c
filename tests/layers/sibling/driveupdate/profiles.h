#pragma once
#include "drive/vendor.h"
