// The signals an update holds, in this process: which ones, their names, the mask around a drive
// command, and the one line they print. Whole runs that end or stop by a held signal are in
// tests/e2e/signals_test.cpp.
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace ternavox::platform {
namespace {

// Every catchable signal whose usual effect ends or stops the program, apart from the faults and
// SIGABRT.
std::vector<int> SignalsToHold() {
  std::vector<int> held = {SIGINT,    SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                           SIGALRM,   SIGVTALRM, SIGPROF, SIGPWR,  SIGXCPU, SIGXFSZ,
                           SIGSTKFLT, SIGIO,     SIGPOLL, SIGTSTP, SIGTTIN, SIGTTOU};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) held.push_back(sig);
  return held;
}

// Faults the program raises on itself, SIGABRT, those that cannot be caught, SIGPIPE (ignored
// instead) and those whose usual effect is none.
const int kNotHeld[] = {SIGSEGV, SIGBUS,  SIGILL,  SIGFPE,  SIGTRAP, SIGSYS, SIGABRT,
                        SIGKILL, SIGSTOP, SIGPIPE, SIGCHLD, SIGCONT, SIGURG, SIGWINCH};

sigset_t CurrentMask() {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

void (*Handler(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

bool Caught(int sig) {
  return Handler(sig) != SIG_DFL && Handler(sig) != SIG_IGN;
}

TEST(UpdateSignals, TheSetHoldsWhatEndsOrStopsAndNothingElse) {
  sigset_t set;
  UpdateSignalSet(&set);
  for (int sig : SignalsToHold()) EXPECT_EQ(sigismember(&set, sig), 1) << sig;
  for (int sig : kNotHeld) EXPECT_EQ(sigismember(&set, sig), 0) << sig;
  for (int sig = 1; sig < NSIG; ++sig) {
    bool listed = false;
    for (int i = 0; i < UpdateSignalCount(); ++i) listed = listed || UpdateSignal(i) == sig;
    EXPECT_EQ(listed, sigismember(&set, sig) == 1) << sig;
  }
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) EXPECT_TRUE(IsStopSignal(sig)) << sig;
  for (int sig : {SIGINT, SIGUSR1, SIGXCPU}) EXPECT_FALSE(IsStopSignal(sig)) << sig;
}

// Around a drive command the whole set is blocked, and only it; the mask comes back after.
TEST(UpdateSignals, BlockedAroundADriveCommand) {
  const sigset_t before = CurrentMask();
  sigset_t previous;
  BlockUpdateSignals(&previous);
  const sigset_t during = CurrentMask();
  for (int sig : SignalsToHold()) EXPECT_EQ(sigismember(&during, sig), 1) << sig;
  for (int sig : kNotHeld) EXPECT_EQ(sigismember(&during, sig), sigismember(&before, sig)) << sig;
  RestoreSignalMask(&previous);
  const sigset_t after = CurrentMask();
  for (int sig = 1; sig < NSIG; ++sig) {
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  }
}

// The hold catches every signal of the set, except one ignored before it, and leaves the others
// alone; its end puts every disposition back.
TEST(UpdateSignals, HoldCatchesTheWholeSet) {
  signal(SIGUSR2, SIG_IGN);
  std::vector<void (*)(int)> others;  // the sanitizers catch some faults themselves
  for (int sig : kNotHeld) others.push_back(Handler(sig));
  HoldSignals();
  for (int sig : SignalsToHold()) EXPECT_EQ(Caught(sig), sig != SIGUSR2) << sig;
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_EQ(Handler(kNotHeld[i]), others[i]) << kNotHeld[i];
  }
  EXPECT_EQ(Handler(SIGUSR2), SIG_IGN);
  ResetSignalState();
  for (int sig : SignalsToHold()) EXPECT_FALSE(Caught(sig)) << sig;
  signal(SIGUSR2, SIG_DFL);
}

TEST(UpdateSignals, NamesAsPeopleKnowThem) {
  struct Case {
    int sig;
    std::string name;
  };
  const int mid = (SIGRTMIN + SIGRTMAX) / 2;
  const Case cases[] = {
      {SIGINT, "SIGINT"},
      {SIGUSR1, "SIGUSR1"},
      {SIGVTALRM, "SIGVTALRM"},
      {SIGSTKFLT, "SIGSTKFLT"},
      {SIGPOLL, "SIGIO"},
      {SIGTTOU, "SIGTTOU"},
      {SIGRTMIN, "SIGRTMIN"},
      {SIGRTMIN + 3, "SIGRTMIN+3"},
      {mid, "SIGRTMIN+" + std::to_string(mid - SIGRTMIN)},
      {mid + 1, "SIGRTMAX-" + std::to_string(SIGRTMAX - mid - 1)},
      {SIGRTMAX - 2, "SIGRTMAX-2"},
      {SIGRTMAX, "SIGRTMAX"},
      {SIGSEGV, "SIG?"},
  };
  for (const Case& c : cases) {
    char name[16];
    UpdateSignalName(c.sig, name, sizeof name);
    EXPECT_EQ(name, c.name) << c.sig;
  }
  char shortBuf[6];
  UpdateSignalName(SIGRTMIN + 12, shortBuf, sizeof shortBuf);
  EXPECT_STREQ(shortBuf, "SIGRT");
}

std::string HeldLine(const std::string& name) {
  return name +
         " received: the update goes on; the program will stop as soon as the drive is "
         "safe.\n";
}

// Several signals: one line, for the first, also across holds while a signal is still noted;
// the first terminating one is the one to deliver. Once nothing is noted, a signal is announced
// again.
TEST(UpdateSignals, OneLineForTheFirstSignal) {
  ::testing::internal::CaptureStderr();
  HoldSignals();
  for (int sig : {SIGTSTP, SIGRTMIN + 3, SIGUSR1, SIGTERM, SIGTTIN}) raise(sig);
  EndSignalHold();  // a terminating signal is noted: no stop
  HoldSignals();
  raise(SIGINT);
  EndSignalHold();
  const int held = HeldSignal();
  ResetSignalState();
  HoldSignals();
  raise(SIGHUP);
  ResetSignalState();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, HeldLine("SIGTSTP") + HeldLine("SIGHUP"));
  EXPECT_EQ(held, SIGRTMIN + 3);
}

}  // namespace
}  // namespace ternavox::platform
