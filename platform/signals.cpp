#include "platform/signals.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ternavox::platform {
namespace {

// Dispositions from before the hold.
SavedDispositions gBeforeHold;
bool gHolding = false;
// Standard error is a terminal, where a progress line may stand on the current row.
bool gStderrTerminal = false;
// Written by the handler: the first terminating signal, and whether SIGTSTP came.
volatile sig_atomic_t gHeldTerminating = 0;
volatile sig_atomic_t gHeldStop = 0;

const char* NameOf(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "SIGTSTP";
  }
}

// Notes the signal and says so on standard error; only async-signal-safe calls.
void NoteSignal(int sig) {
  const int savedErrno = errno;
  if (sig == SIGTSTP) {
    gHeldStop = 1;
  } else if (gHeldTerminating == 0) {
    gHeldTerminating = sig;
  }
  static const char kClearRow[] = "\r\033[K";  // the line takes the progress line's place
  static const char kRest[] =
      " received: the update goes on; the program will stop as soon as the drive is safe.\n";
  const char* name = NameOf(sig);
  iovec line[3] = {{const_cast<char*>(kClearRow), gStderrTerminal ? sizeof kClearRow - 1 : 0},
                   {const_cast<char*>(name), std::strlen(name)},
                   {const_cast<char*>(kRest), sizeof kRest - 1}};
  const ssize_t written = writev(STDERR_FILENO, line, 3);
  (void)written;  // nothing better to do when standard error is gone
  errno = savedErrno;
}

void UpdateSignalSet(sigset_t* set) {
  sigemptyset(set);
  for (int sig : kUpdateSignals) sigaddset(set, sig);
}

void EndHold() {
  RestoreDispositions(&gBeforeHold);
  gHolding = false;
}

void FlushStandardStreams() {
  fflush(stdout);
  fflush(stderr);
}

}  // namespace

void IgnoreBrokenPipe() {
  signal(SIGPIPE, SIG_IGN);
}

void CatchUpdateSignals(void (*handler)(int), SavedDispositions* saved) {
  struct sigaction caught {};
  caught.sa_handler = handler;
  UpdateSignalSet(&caught.sa_mask);
  // Interrupted calls go on (console writes, key reads); drive commands run with the signals
  // blocked anyway.
  caught.sa_flags = SA_RESTART;
  for (int i = 0; i < kUpdateSignalCount; ++i) {
    saved->replaced[i] = false;
    if (sigaction(kUpdateSignals[i], nullptr, &saved->before[i]) != 0) continue;
    if (saved->before[i].sa_handler == SIG_IGN) continue;  // nohup and the like
    saved->replaced[i] = sigaction(kUpdateSignals[i], &caught, nullptr) == 0;
  }
}

void RestoreDispositions(SavedDispositions* saved) {
  for (int i = 0; i < kUpdateSignalCount; ++i) {
    if (saved->replaced[i]) sigaction(kUpdateSignals[i], &saved->before[i], nullptr);
    saved->replaced[i] = false;
  }
}

int UpdateSignalIndex(int sig) {
  for (int i = 0; i < kUpdateSignalCount; ++i) {
    if (kUpdateSignals[i] == sig) return i;
  }
  return 0;
}

void HoldSignals() {
  if (gHolding) return;
  gStderrTerminal = StderrIsTerminal();
  CatchUpdateSignals(NoteSignal, &gBeforeHold);
  gHolding = true;
}

void EndSignalHold() {
  if (!gHolding) return;
  EndHold();
  if (gHeldStop != 0) {
    gHeldStop = 0;
    if (gHeldTerminating == 0) {
      FlushStandardStreams();
      raise(SIGTSTP);
    }
  }
}

int HeldSignal() {
  return gHeldTerminating;
}

void DeliverHeldSignal() {
  const int sig = gHeldTerminating;
  if (sig == 0) return;
  gHeldTerminating = 0;
  FlushStandardStreams();
  raise(sig);
}

void BlockUpdateSignals(sigset_t* previous) {
  sigset_t set;
  UpdateSignalSet(&set);
  sigprocmask(SIG_BLOCK, &set, previous);
}

void RestoreSignalMask(const sigset_t* previous) {
  sigprocmask(SIG_SETMASK, previous, nullptr);
}

void ResetSignalState() {
  if (gHolding) EndHold();
  gHeldTerminating = 0;
  gHeldStop = 0;
}

}  // namespace ternavox::platform
