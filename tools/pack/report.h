// What inspect prints about a program's package, as text for people or as JSON.
#pragma once

#include <string>

#include "tools/pack/packer.h"

namespace ternavox::pack {

std::string InspectText(const ProgramPackage& program);
std::string InspectJson(const ProgramPackage& program);

}  // namespace ternavox::pack
