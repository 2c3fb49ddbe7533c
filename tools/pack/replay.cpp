/*
 * Replays a packaged program against a recording by forking. The child installs the package, binds
 * a sim::Replay as the platform and runs Main. The parent waits for the child and turns the way it
 * ended into a status.
 */
#include "tools/pack/replay.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "sim/replay.h"
#include "tools/pack/error.h"
#include "tools/pack/program_run.h"

namespace ternavox::pack {
namespace {

// The child's part: the program's run against the recording; never returns.
[[noreturn]] void ReplayChild(const sim::Recording& recording, const ProgramPackage& pp,
                              const std::vector<std::string>& args) {
  // A replay is not recorded: the file could be the very recording being replayed.
  unsetenv("TERNAVOX_RECORD");
  InstallProgram(pp);
  sim::Replay os(recording);
  platform::Bind(&os);
  int status = kReplayNotRun;
  try {
    status = RunProgramMain(args);
    // A run that ends while recorded events remain counts as a difference.
    if (!os.AtEnd()) {
      throw sim::ReplayDiffers("the program ended (status " + std::to_string(status) +
                               ") where the recording holds " + os.Pending());
    }
  } catch (const sim::ReplayDiffers& e) {
    // _exit skips stdio flushing, so both streams are flushed by hand first.
    fflush(stdout);
    fprintf(stderr, "ternavox-pack replay: %s\n", e.what());
    fflush(stderr);
    _exit(kReplayDiffers);
  } catch (const std::exception& e) {
    fflush(stdout);
    fprintf(stderr, "ternavox-pack replay: %s\n", e.what());
    fflush(stderr);
    _exit(kReplayNotRun);
  }
  fflush(stdout);
  // A recorded status that differs is only reported; the child still exits with the status of this
  // run.
  if (os.RecordedStatus() >= 0 && os.RecordedStatus() != status) {
    fprintf(stderr, "ternavox-pack replay: the recorded run ended with status %d\n",
            os.RecordedStatus());
  }
  fflush(stderr);
  _exit(status);
}

}  // namespace

int ReplayRun(const std::string& recordingPath, const std::string& programPath,
              const std::optional<std::vector<std::string>>& args) {
  const sim::Recording recording = sim::LoadRecording(recordingPath);
  const ProgramPackage pp = LoadProgramForRun(programPath);
  return ReplayProgram(recording, pp, args ? *args : recording.args);
}

int ReplayProgram(const sim::Recording& recording, const ProgramPackage& pp,
                  const std::vector<std::string>& args) {
  // Buffered output is flushed before fork so that the child does not write a second copy of it.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) Fail(pp.path, std::string("cannot start the run: ") + std::strerror(errno));
  if (pid == 0) ReplayChild(recording, pp, args);

  for (;;) {
    int wstatus = 0;
    // WUNTRACED also reports stops, so a stopped child is continued instead of leaving the wait
    // blocked.
    if (waitpid(pid, &wstatus, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      Fail(pp.path, std::string("lost the run: ") + std::strerror(errno));
    }
    // A held stop that the recorded run took: the replay goes on at once.
    if (WIFSTOPPED(wstatus)) {
      kill(pid, SIGCONT);
      continue;
    }
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    // A signal maps to 128 plus its number; for example, SIGKILL (9) gives 137.
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  }
}

int ShowRecordingFile(const std::string& recordingPath) {
  const sim::Recording recording = sim::LoadRecording(recordingPath);
  for (const std::string& line : sim::ShowRecording(recording)) printf("%s\n", line.c_str());
  return 0;
}

}  // namespace ternavox::pack
