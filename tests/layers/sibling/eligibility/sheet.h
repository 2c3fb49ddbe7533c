// Eligibility and driveupdate stand side by side.
#pragma once
#include "crypto/protection.h"
#include "driveupdate/profiles.h"
