#include "eligibility/guards.h"

namespace ternavox {

// Placeholders: the guards' drive checks are not built yet, so each lets every row stand. They are
// weak so that tests can put recording fakes in their place (tests/support/pending_fakes.cpp);
// the real guards replace these definitions, and the fakes then go.

__attribute__((weak)) int Chk61C8P() {
  return 1;
}

__attribute__((weak)) int Chk5E3K() {
  return 1;
}

__attribute__((weak)) int Chk9T2W_P(int /*require*/) {
  return 1;
}

__attribute__((weak)) int Chk37F6_VK803N(int /*require*/) {
  return 1;
}

}  // namespace ternavox
