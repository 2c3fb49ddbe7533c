// A command builder that reaches up into the flash sequence.
#pragma once
#include "drive/passthrough.h"
#include "flash/sequence.h"
#include "platform/platform.h"
