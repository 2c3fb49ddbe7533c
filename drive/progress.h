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

// Removes standard output's own progress row (a line ended by a carriage return) before the line
// that takes its place, when standard error is a terminal: shorter text over it would leave the
// rest of the old row standing.
void ClearOutputRow();

// What a failure left in the drive's flash, for the advice of the failure line.
enum class FirmwareState {
  kUnchanged,       // nothing of the new firmware was written
  kPartlyWritten,   // the drive may hold part of the new firmware: no power-off before a new try
  kWrittenDiffers,  // written, but what the drive reads back is not the image
};

// The drive the next failure lines are about (its node and model), named at the head of each;
// null forgets it.
void SetReportedDrive(const char* node, const char* model);

// Reports a failed step in one line: the drive (when one is set), the step, reason (the last
// command's answer when reason is null) and what to do, according to state.
void ReportFailure(const char* step, const char* reason, FirmwareState state);
// The same; firmwareTouched tells whether the drive may already hold part of the new firmware.
void ReportFailure(const char* step, const char* reason, bool firmwareTouched);

}  // namespace ternavox
