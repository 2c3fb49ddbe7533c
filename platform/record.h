// Recordings of a run: with TERNAVOX_RECORD=FILE in its environment the program writes, as JSON
// Lines, every call it makes of the OS seam (device nodes, the four ioctls with every byte the
// pass-through moved, console keys and lines, drive locks, the user id) and every update signal
// held during it, so that the run can be replayed without the drive (sim/replay). Each object is
// written with one write(2) as it happens: a run that crashes keeps what came before.
//
// The recording holds what the drive sent, its capability block and transfer key among it.
#pragma once

namespace ternavox::platform {

// Version of the recording format, in the first object of each recording.
constexpr int kRecordingFormat = 1;

// Starts recording when TERNAVOX_RECORD names a file; an empty or missing value records nothing.
// The file is created mode 0600 without following a symbolic link; an existing regular file of
// this user with no other name is emptied and made 0600; anything else (a symbolic link, a
// directory, a device, another user's file, a hard link) is refused. From here on the Os that is
// bound now is reached through the recorder. False, after one line on standard error naming the
// file and why, when the file cannot be written; nothing else is touched then.
bool StartRecording(int argc, char** argv);
// Writes the run's status as the last object, binds back the Os from before StartRecording and
// closes the file. Nothing happens when not recording.
void StopRecording(int status);
// Back to program start after a run that did not return (a test host or a replay that gave up by
// throwing): a recording in progress is closed as it stands, without an end, and when the
// recorder is still bound the Os from before it is bound again.
void ResetRecording();

}  // namespace ternavox::platform
