// The driver's process-wide state: what the command line set, the run's index line and the drive
// lock held now. Each member's start value is its initialiser; ResetDriverState puts them all
// back.
#pragma once

#include "drive/state.h"

namespace ternavox {

constexpr int kIndexLineSize = 16;

// Set from the command line, shared with the run and the drive scan.
struct CommandLine {
  int bShowAllDrives = 1;
  // The program's name as it was called (the base name of argv[0]), for hints that show a command.
  char programName[kNodePathSize] = "ternavox";
  bool operator==(const CommandLine&) const = default;
};

// The run's interactive input.
struct RunState {
  char gfname[kIndexLineSize] = {};  // the line typed at the index prompt (at most 15 characters)
  bool operator==(const RunState&) const = default;
};

// The drive lock held now.
struct GuardState {
  int gDriveLock = -1;  // handle of the lock (platform::Os::LockDrive), -1 when none
  bool operator==(const GuardState&) const = default;
};

struct DriverState {
  CommandLine commandLine;
  RunState run;
  GuardState guard;
  bool operator==(const DriverState&) const = default;
};

extern DriverState gDriverState;

// Puts the driver's state back to program start; the drive lock is forgotten without asking the OS
// (the OS bound may have changed).
void ResetDriverState();

}  // namespace ternavox
