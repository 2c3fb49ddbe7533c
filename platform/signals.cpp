#include "platform/signals.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ternavox::platform {
namespace {

struct NamedSignal {
  int sig;
  const char* name;
};

// The update signals with fixed numbers, those that stop the program last.
constexpr NamedSignal kFixedSignals[] = {
    {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},
    {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
    {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
    {SIGIO, "SIGIO"},  // SIGPOLL on Linux
    {SIGTSTP, "SIGTSTP"},     {SIGTTIN, "SIGTTIN"},     {SIGTTOU, "SIGTTOU"},
};

// The whole set, the real-time range as the C library has it at run time (it keeps the first
// real-time signals for itself). Built once, before any handler can need it.
struct SignalTable {
  int rtMin;
  int rtMax;
  int count = 0;
  int signals[NSIG];
  SignalTable() : rtMin(SIGRTMIN), rtMax(SIGRTMAX) {
    for (const NamedSignal& s : kFixedSignals) signals[count++] = s.sig;
    for (int sig = rtMin; sig <= rtMax && count < NSIG; ++sig) signals[count++] = sig;
  }
};

const SignalTable& Table() {
  static const SignalTable table;
  return table;
}

// Dispositions from before the hold.
SavedDispositions gBeforeHold;
bool gHolding = false;
// Standard error is a terminal, where a progress line may stand on the current row.
bool gStderrTerminal = false;
// Written by the handler: the first terminating and the first stopping signal, and whether their
// line was written. One line tells of every signal until the program has stopped and gone on.
volatile sig_atomic_t gHeldTerminating = 0;
volatile sig_atomic_t gHeldStop = 0;
volatile sig_atomic_t gAnnounced = 0;
// Every signal noted, in order (for recordings).
volatile sig_atomic_t gNoted[kNotedSignalCapacity];
volatile sig_atomic_t gNotedCount = 0;

// Appends text to buf[*at..size-1), keeping room for the NUL.
void Append(char* buf, unsigned size, unsigned* at, const char* text) {
  while (*text != '\0' && *at + 1 < size) buf[(*at)++] = *text++;
}

void AppendNumber(char* buf, unsigned size, unsigned* at, int n) {
  char digits[12];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && k < 11);
  while (k > 0 && *at + 1 < size) buf[(*at)++] = digits[--k];
}

// Notes the signal and, for the first one, says so on standard error; only async-signal-safe
// calls.
void NoteSignal(int sig) {
  const int savedErrno = errno;
  if (gNotedCount < kNotedSignalCapacity) gNoted[gNotedCount] = sig;
  gNotedCount = gNotedCount + 1;
  if (IsStopSignal(sig)) {
    if (gHeldStop == 0) gHeldStop = sig;
  } else if (gHeldTerminating == 0) {
    gHeldTerminating = sig;
  }
  if (gAnnounced == 0) {
    gAnnounced = 1;
    static const char kClearRow[] = "\r\033[K";  // the line takes the progress line's place
    static const char kRest[] =
        " received: the update goes on; the program will stop as soon as the drive is safe.\n";
    char name[16];
    UpdateSignalName(sig, name, sizeof name);
    iovec line[3] = {{const_cast<char*>(kClearRow), gStderrTerminal ? sizeof kClearRow - 1 : 0},
                     {name, std::strlen(name)},
                     {const_cast<char*>(kRest), sizeof kRest - 1}};
    const ssize_t written = writev(STDERR_FILENO, line, 3);
    (void)written;  // nothing better to do when standard error is gone
  }
  errno = savedErrno;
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

int UpdateSignalCount() {
  return Table().count;
}

int UpdateSignal(int i) {
  return Table().signals[i];
}

void UpdateSignalSet(sigset_t* set) {
  sigemptyset(set);
  const SignalTable& table = Table();
  for (int i = 0; i < table.count; ++i) sigaddset(set, table.signals[i]);
}

bool IsStopSignal(int sig) {
  return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

void UpdateSignalName(int sig, char* buf, unsigned size) {
  if (size == 0) return;
  unsigned at = 0;
  const SignalTable& table = Table();
  const char* fixed = nullptr;
  for (const NamedSignal& s : kFixedSignals) {
    if (s.sig == sig) fixed = s.name;
  }
  if (fixed != nullptr) {
    Append(buf, size, &at, fixed);
  } else if (sig >= table.rtMin && sig <= table.rtMax) {
    // As kill -l names them: from SIGRTMIN up to the middle, from SIGRTMAX down beyond it.
    const int up = sig - table.rtMin;
    const int down = table.rtMax - sig;
    if (up <= down) {
      Append(buf, size, &at, "SIGRTMIN");
      if (up > 0) {
        Append(buf, size, &at, "+");
        AppendNumber(buf, size, &at, up);
      }
    } else {
      Append(buf, size, &at, "SIGRTMAX");
      if (down > 0) {
        Append(buf, size, &at, "-");
        AppendNumber(buf, size, &at, down);
      }
    }
  } else {
    Append(buf, size, &at, "SIG?");
  }
  buf[at] = '\0';
}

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
  for (bool& replaced : saved->replaced) replaced = false;
  const SignalTable& table = Table();
  for (int i = 0; i < table.count; ++i) {
    const int sig = table.signals[i];
    struct sigaction& before = saved->before[UpdateSignalIndex(sig)];
    if (sigaction(sig, nullptr, &before) != 0) continue;
    if (before.sa_handler == SIG_IGN) continue;  // nohup and the like
    saved->replaced[UpdateSignalIndex(sig)] = sigaction(sig, &caught, nullptr) == 0;
  }
}

void RestoreDispositions(SavedDispositions* saved) {
  const SignalTable& table = Table();
  for (int i = 0; i < table.count; ++i) {
    const int sig = table.signals[i];
    bool& replaced = saved->replaced[UpdateSignalIndex(sig)];
    if (replaced) sigaction(sig, &saved->before[UpdateSignalIndex(sig)], nullptr);
    replaced = false;
  }
}

int UpdateSignalIndex(int sig) {
  return sig > 0 && sig < NSIG ? sig : 0;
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
  const int stop = gHeldStop;
  if (stop != 0) {
    gHeldStop = 0;
    if (gHeldTerminating == 0) {
      FlushStandardStreams();
      raise(stop);
      gAnnounced = 0;  // continued: a new signal is news again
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

int NotedSignalCount() {
  return gNotedCount;
}

int NotedSignal(int i) {
  return i >= 0 && i < kNotedSignalCapacity && i < gNotedCount ? static_cast<int>(gNoted[i]) : 0;
}

void ResetSignalState() {
  if (gHolding) EndHold();
  gNotedCount = 0;
  gHeldTerminating = 0;
  gHeldStop = 0;
  gAnnounced = 0;
}

}  // namespace ternavox::platform
