// Soak runs: the flash sequence and the verification, or a whole run, against a drive with seeded
// random faults, checked against what must never break: no failure reported as success, every run
// ends, nothing crashes. Everything of a case follows from its seed, so a case that breaks can be
// run again from the seed alone. Two further modes: every extended INQUIRY answer cut by an
// adapter (no image chunk may follow a cut answer), and guard cases whose model guards' reads fail
// or come cut (no drive may receive the image of another variant).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/drive.h"

namespace ternavox::testing {

// The model guard a guard case sets its drive and package up for: two images of one drive model,
// one for the guard's variant and one for the others, and a drive of one of them.
enum class GuardCheck {
  kNone,
  kLoaderTag,     // the identification block's loader tag (variant P)
  kModelTag,      // the identification block's model tag (variant E)
  kExtension,     // byte 4 of the firmware extension (variant S)
  kRegisterProbe  // the status register probe of a flash chip 00 16 (variant L)
};

// cutExtended: every extended INQUIRY answer reaches the host cut at this many bytes (an adapter
// that caps INQUIRY data), or at a length drawn from the seed.
inline constexpr int kNoCut = -1;
inline constexpr int kCutFromSeed = -2;

struct SoakCase {
  uint64_t seed = 1;
  bool protectedDrive = false;  // the drive demands enciphered transfers with their MAC
  bool bankWise = false;        // the drive asks for the image bank by bank
  bool wholeRun = false;        // the whole program (select, flash, verify) instead of the calls
  // INQUIRY answers may come short too. The program takes an answer without its residual count,
  // so a capability block cut short passes for one whose cut-off bytes (cipher capability, key,
  // IV) are zero, and a protected bank can go wrongly enciphered or plain: such cases break.
  bool shortInquiry = false;
  int cutExtended = kNoCut;
  // A guard case instead: a whole run whose drive needs the image of its own variant, with the
  // guards' reads (firmware extension, identification block, the guard's capability INQUIRY,
  // flash identification, registers, memory) failed or cut as the seed says. protectedDrive
  // applies; bankWise and wholeRun do not.
  GuardCheck guard = GuardCheck::kNone;
};

struct SoakOutcome {
  int flashResult = 0;    // StartFlash's result, or the run's status
  int verifyResult = -1;  // VerifyFW's result (not run on whole runs)
  bool holdsImage = false;
  bool commitLiedTo = false;      // the drive acknowledged a commit it did not carry out
  int guardFaultsHit = 0;         // guard cases: scripted guard-read faults that took effect
  bool otherVariantSent = false;  // guard cases: the drive received the other variant's image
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

// The guard cases a soak goes through for each seed with guard faults.
struct GuardKind {
  const char* name;
  GuardCheck guard;
  bool protectedDrive;
};
extern const std::vector<GuardKind> kGuardKinds;

// Runs one case with the program's state put back to program start before and after it, its own
// emulated host bound, and stdout captured. The program's package is restored afterwards.
SoakOutcome RunSoakCase(const SoakCase& c);

// "seed 12 protected bank-wise whole-run cut-extended 96", for messages.
std::string Describe(const SoakCase& c);

}  // namespace ternavox::testing
