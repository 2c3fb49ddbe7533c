// Soak runs: the flash sequence and the verification, or a whole run, against a drive with seeded
// random faults, checked against what must never break: no failure reported as success, every run
// ends, nothing crashes. Everything of a case follows from its seed, so a case that breaks can be
// run again from the seed alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/drive.h"

namespace ternavox::testing {

struct SoakCase {
  uint64_t seed = 1;
  bool protectedDrive = false;  // the drive demands enciphered transfers with their MAC
  bool bankWise = false;        // the drive asks for the image bank by bank
  bool wholeRun = false;        // the whole program (select, flash, verify) instead of the calls
  // INQUIRY answers may come short too. The program takes an answer without its residual count,
  // so a capability block cut short passes for one whose cut-off bytes (cipher capability, key,
  // IV) are zero, and a protected bank can go wrongly enciphered or plain: such cases break.
  bool shortInquiry = false;
};

struct SoakOutcome {
  int flashResult = 0;    // StartFlash's result, or the run's status
  int verifyResult = -1;  // VerifyFW's result (not run on whole runs)
  bool holdsImage = false;
  bool commitLiedTo = false;  // the drive acknowledged a commit it did not carry out
  uint64_t clockUs = 0;
  std::size_t commands = 0;
  sim::InjectedFaults injected;
  // What broke, each with the case's description; empty when everything held.
  std::vector<std::string> violations;
};

// The kinds of drive and run a soak goes through for each seed.
struct SoakKind {
  const char* name;
  bool protectedDrive;
  bool bankWise;
  bool wholeRun;
};
extern const std::vector<SoakKind> kSoakKinds;

// Runs one case with the program's state put back to program start before and after it, its own
// emulated host bound, and stdout captured. The program's package is restored afterwards.
SoakOutcome RunSoakCase(const SoakCase& c);

// "seed 12 protected bank-wise whole-run", for messages.
std::string Describe(const SoakCase& c);

}  // namespace ternavox::testing
