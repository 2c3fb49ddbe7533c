// The failure line on standard error: for a failed step the drive, the step, the drive's answer
// in words and what to do next.
#pragma once

#include <cstddef>

namespace ternavox {

// The outcome of the last command in words: the sense key and additional sense the drive answered
// (decoded by sg3_utils), or why no answer came.
void DescribeLastAnswer(char* buf, std::size_t size);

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
