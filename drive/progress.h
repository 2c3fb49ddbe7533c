// What the person at the console is told besides the program's fixed texts, all on standard
// error: a progress line rewritten in place while a long step runs (only when standard error is a
// terminal), and for a failure the step, the drive's answer in words and what to do next.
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

// The outcome of the last command in words: the sense key and additional sense the drive answered
// (decoded by sg3_utils), or why no answer came.
void DescribeLastAnswer(char* buf, std::size_t size);

// Reports a failed step in one line: the step, reason (the last command's answer when reason is
// null) and what to do. firmwareTouched tells whether the drive may already hold part of the new
// firmware, so that it must not be powered off before a new attempt.
void ReportFailure(const char* step, const char* reason, bool firmwareTouched);

// Puts the console state back to program start (no progress line shown).
void ResetProgressState();

}  // namespace ternavox
