// The program's entry and exit: title, root check, command line, drive scan, result messages.
#pragma once

#include "driver/state.h"

namespace ternavox {

// Result codes of a run; each is also the exit status.
constexpr int kResultOk = 0;
constexpr int kResultUsage = 1;     // command line or package refused (no message)
constexpr int kResultNoMemory = 1;  // "MEMORY ALLOCATION ERROR !": the cipher library failed
constexpr int kResultNoDevice = 2;
constexpr int kResultNoMatch = 3;
constexpr int kResultDeviceError = 4;
constexpr int kResultFlashFailed = 5;
constexpr int kResultCompareError = 7;
constexpr int kResultNotRoot = 8;

// Command-line state shared with the run and the drive scan.
inline constexpr auto& bShowAllDrives = gDriverState.commandLine.bShowAllDrives;

// The whole program: returns the exit status.
int Main(int argc, char** argv);

void PrintTitle();
void PrintUsage();
// Parses the command line; returns -1 to go on, or the status to exit with.
int CheckUsage(int argc, char** argv);
void ShowErrorMessage(int code);

// Puts all process-wide state of the program back to how it is at program start (the package
// contents aside), by calling the one reset of every folder that keeps state.
void ResetProgramState();

}  // namespace ternavox
