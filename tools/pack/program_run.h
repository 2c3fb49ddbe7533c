// The packaged program's own run, in this process: its package, profile tables and digests read
// from a program file and put in place of the tool's, then Main with the program's arguments.
// try and replay share it.
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packer.h"

namespace ternavox::pack {

// The program's package, tables and digests, read from programPath for a run. Throws PackError
// when the program cannot be read or libcrypto refused to unseal its images.
ProgramPackage LoadProgramForRun(const std::string& programPath);
// Puts the program's state back to start and installs pp's package, tables and digests.
void InstallProgram(const ProgramPackage& pp);
// Main with argv[0] "ternavox" and args; the OS seam that is bound answers it.
int RunProgramMain(const std::vector<std::string>& args);

}  // namespace ternavox::pack
