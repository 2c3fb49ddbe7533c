/*
 * Draws one status line on standard error that each call rewrites in place, and only when standard
 * error is a terminal. ShowProgress, which ShowTransferProgress ends in, flushes standard output
 * first and sets the shared shown flag. ClearProgress checks that flag, so it erases only a line
 * actually drawn. ClearOutputRow erases the row on a terminal without touching the flag.
 */
#include "drive/progress.h"

#include <cstdio>

#include "drive/state.h"
#include "platform/platform.h"

namespace ternavox {
namespace {

constexpr auto& gProgressShown = gDriveState.progress.shown;

constexpr unsigned long long kUsPerSecond = 1000000ULL;

}  // namespace

void ShowProgress(const char* text) {
  if (!platform::StderrIsTerminal()) return;
  fflush(stdout);
  // Back to the start of the line, the text, then the rest of the old line erased.
  fprintf(stderr, "\r%s\033[K", text);
  fflush(stderr);
  gProgressShown = true;
}

void ClearProgress() {
  if (!gProgressShown) return;
  fprintf(stderr, "\r\033[K");
  fflush(stderr);
  gProgressShown = false;
}

void ShowTransferProgress(const char* what, long done, long total, unsigned long long startUs) {
  if (!platform::StderrIsTerminal()) return;
  const unsigned long long elapsedUs = platform::Current().NowMicroseconds() - startUs;
  char elapsed[32];
  char left[32] = "?";
  FormatDuration(elapsedUs, elapsed, sizeof elapsed);
  // Scales the elapsed time by the share still to do: 30 s after 256 of 1024 KiB gives 30 × 768 /
  // 256 = 90 s left. With nothing done, or done past total, the estimate stays "?".
  if (done > 0 && total >= done) {
    FormatDuration(elapsedUs * static_cast<unsigned long long>(total - done) /
                       static_cast<unsigned long long>(done),
                   left, sizeof left);
  }
  char text[320];
  snprintf(text, sizeof text, "%s: %ld of %ld KiB (%ld%%), %s elapsed, about %s left", what,
           done / 1024, total / 1024, total > 0 ? done * 100 / total : 0, elapsed, left);
  ShowProgress(text);
}

void FormatDuration(unsigned long long us, char* buf, std::size_t size) {
  const unsigned long long s = us / kUsPerSecond;
  // 3725 s gives "1:02:05"; 125 s gives "2:05".
  if (s >= 3600) {
    snprintf(buf, size, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  } else {
    snprintf(buf, size, "%llu:%02llu", s / 60, s % 60);
  }
}

void ClearOutputRow() {
  if (!platform::StderrIsTerminal()) return;
  fflush(stdout);
  fprintf(stderr, "\r\033[K");
  fflush(stderr);
}


}  // namespace ternavox
