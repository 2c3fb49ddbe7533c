// Signals that would cut an update short: every catchable signal whose usual effect ends or stops
// the program, apart from the faults the program raises on itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP, SIGSYS) and SIGABRT. SIGKILL and SIGSTOP cannot be held. They are held while a drive's
// firmware changes: each one that arrives is noted, the first one is announced on standard error,
// and they take their usual effect once the drive is safe. SIGPIPE is ignored for the whole run.
//
// These are facilities of the process, not of the OS seam: they stay real when a test binds the
// emulated host, so a signal raised while the emulated drive takes a bank is held as for a user.
#pragma once

#include <csignal>

namespace ternavox::platform {

// The signals held during an update (and around each drive command, see BlockUpdateSignals):
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGXCPU,
// SIGXFSZ, SIGSTKFLT, SIGIO (SIGPOLL) and the real-time signals SIGRTMIN..SIGRTMAX, which end the
// program, and SIGTSTP, SIGTTIN and SIGTTOU, which stop it. The real-time range is the C library's
// at run time. UpdateSignal(i) for i < UpdateSignalCount().
int UpdateSignalCount();
int UpdateSignal(int i);
// The update signals as a set.
void UpdateSignalSet(sigset_t* set);
// SIGTSTP, SIGTTIN, SIGTTOU: held, they stop the program when the hold ends.
bool IsStopSignal(int sig);
// The signal's name as people know it ("SIGUSR1", "SIGRTMIN+3", "SIGRTMAX-2") into buf, NUL
// included, at most size bytes; async-signal-safe. "SIG?" for a signal outside the set.
void UpdateSignalName(int sig, char* buf, unsigned size);

// SIGPIPE ignored: with standard output closed (ternavox | head -c1) a write fails instead of
// ending the program in the middle of an update.
void IgnoreBrokenPipe();

// Starts holding the update signals: from now on each one that arrives is noted instead of taking
// effect. The first one is announced by one line on standard error; later ones add none until a
// held stop has been taken and the program continued. A signal the program was started with
// ignored stays ignored. Nothing changes while already holding.
void HoldSignals();
// Ends the hold: the dispositions from before it come back. A stopping signal that arrived (the
// first of them) stops the program now (it goes on when continued) unless a terminating signal
// arrived too; a terminating signal stays noted for DeliverHeldSignal. Nothing happens when not
// holding.
void EndSignalHold();
// The terminating signal that arrived during a hold and was not delivered yet, or 0.
int HeldSignal();
// Gives the noted terminating signal its usual effect, standard streams flushed first: as a rule
// the program ends by it here. Nothing happens when none is noted.
void DeliverHeldSignal();

// The dispositions of the update signals from before they were caught, to put back; indexed by
// UpdateSignalIndex.
struct SavedDispositions {
  struct sigaction before[NSIG];
  bool replaced[NSIG];
};
// Catches the update signals with handler, except those ignored now, which stay ignored; while the
// handler runs the others wait, and calls it interrupted go on afterwards.
void CatchUpdateSignals(void (*handler)(int), SavedDispositions* saved);
// Puts back what CatchUpdateSignals replaced.
void RestoreDispositions(SavedDispositions* saved);
// Position of sig's disposition in SavedDispositions.
int UpdateSignalIndex(int sig);

// Blocks the update signals (previous mask into *previous) and puts the mask back. The pass-through
// request runs between the two: a signal must not cut a drive command short, since the kernel then
// leaves the command running in the drive and, restarting the call, sends it a second time.
void BlockUpdateSignals(sigset_t* previous);
void RestoreSignalMask(const sigset_t* previous);

// Every update signal the hold's handler noted since program start, in the order they came (the
// first kNotedSignalCapacity of them): a recording of the run writes each one after the call
// during which it came. Async-signal-safe; the count goes on past the capacity.
constexpr int kNotedSignalCapacity = 64;
int NotedSignalCount();
// The ith noted signal (i < NotedSignalCount() and i < kNotedSignalCapacity), else 0.
int NotedSignal(int i);

// Back to program start: a hold ends without anything delivered, nothing stays noted.
void ResetSignalState();

}  // namespace ternavox::platform
