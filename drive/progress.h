// The progress line on standard error: rewritten in place while a long step runs, only when
// standard error is a terminal. A failure's own line is drive/failure_report.h's.
#pragma once

#include <cstddef>

namespace ternavox {

// Shows text as the progress line, in place of the one shown before; nothing when standard error
// is not a terminal.
void ShowProgress(const char* text);
// Removes the progress line, if one is shown, so that standard output prints on a clean line.
void ClearProgress();
// The progress line of a transfer: what is being written, then bytes done of total, the percentage,
// the time since startUs (platform clock) and an estimate of the time left.
void ShowTransferProgress(const char* what, long done, long total, unsigned long long startUs);
// "m:ss" (or "h:mm:ss") of a span of microseconds, into buf.
void FormatDuration(unsigned long long us, char* buf, std::size_t size);

// Removes standard output's own progress row (a line ended by a carriage return) before the line
// that takes its place, when standard error is a terminal: shorter text over it would leave the
// rest of the old row standing.
void ClearOutputRow();


}  // namespace ternavox
