// replay: the packaged program's own run, in a child of this process, against a drive that
// answers from a recording of a real run (TERNAVOX_RECORD, sim/replay), with the recorded console
// input; and the recording shown for people in the transcript language.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/replay.h"
#include "tools/pack/packer.h"

namespace ternavox::pack {

// Status of replay when the program sent something other than the recording holds (the program's
// own statuses are 0 to 8, those of a run ended by a signal 128 and above).
constexpr int kReplayDiffers = 124;
// Status of replay when the recording or the program cannot be read: the run did not take place
// (as try's).
constexpr int kReplayNotRun = 125;

// Runs PROGRAM with args (the recorded ones when none are given) against the recording. Returns
// the program's status, 128+N when the run ended by signal N (a held signal delivered at its end),
// or kReplayDiffers after one line on standard error at the first difference; the run's end before
// the recording's counts as one. Throws PackError (or sim::RecordingError) before the run when the
// program or the recording cannot be read.
int ReplayRun(const std::string& recordingPath, const std::string& programPath,
              const std::optional<std::vector<std::string>>& args);
// The same with the recording and the program's package read already.
int ReplayProgram(const sim::Recording& recording, const ProgramPackage& pp,
                  const std::vector<std::string>& args);

// Prints the recording for people (sim::ShowRecording). Throws sim::RecordingError when it
// cannot be read.
int ShowRecordingFile(const std::string& recordingPath);

}  // namespace ternavox::pack
