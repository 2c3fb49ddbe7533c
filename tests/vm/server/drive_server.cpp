// ternavox-drive-server: serves one emulated drive of sim/ on a TCMU device, so that the kernel
// presents it as a real SCSI device (sg and sr nodes through tcm_loop) and every command a program
// sends to those nodes reaches the emulated drive through the kernel's SCSI stack.
//
// ternavox-drive-server --uio /dev/uioN --scenario FILE [--drive N] --report FILE
//                       [--ready FILE] [--stop-file FILE]
//
// The drive is drive N (from 0) of the scenario. The server creates the ready file once it serves
// (commands already posted are answered first). It stops on SIGTERM or SIGINT, or once the stop
// file exists, and then writes the report: the commands it answered, in the transcript language
// (runs of alike commands folded, with their data), and the drive's final state. The drive's clock
// is real time from the start of the server.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/drive.h"
#include "tests/vm/server/drive_report.h"
#include "tests/vm/server/tcmu.h"
#include "tools/pack/error.h"
#include "tools/pack/scenario/scenario.h"

namespace ternavox::vmtest {
namespace {

constexpr int kPollMs = 50;
constexpr std::size_t kFixedSenseSize = 18;

std::atomic<bool> gStopSignalled{false};

void OnStopSignal(int) {
  gStopSignalled = true;
}

struct Options {
  std::string uio;
  std::string scenario;
  int drive = 0;
  std::string report;
  std::string ready;
  std::string stopFile;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (a == "--uio") {
      o.uio = value;
    } else if (a == "--scenario") {
      o.scenario = value;
    } else if (a == "--drive") {
      o.drive = std::atoi(value.c_str());
    } else if (a == "--report") {
      o.report = value;
    } else if (a == "--ready") {
      o.ready = value;
    } else if (a == "--stop-file") {
      o.stopFile = value;
    } else {
      return false;
    }
  }
  return !o.uio.empty() && !o.scenario.empty() && !o.report.empty();
}

// Drive index of the scenario at path, as the server takes it: the kernel gives the drive its node
// and address, so those keys are read and not used; an open error belongs to an emulated host.
std::shared_ptr<sim::Drive> ServedDrive(const std::string& path, int index) {
  const std::vector<pack::ScenarioDrive> drives = pack::ReadScenario(path);
  if (index < 0 || static_cast<std::size_t>(index) >= drives.size()) {
    pack::Fail(path, "no drive " + std::to_string(index) + " (it describes " +
                         std::to_string(drives.size()) + ")");
  }
  const pack::ScenarioDrive& sd = drives[static_cast<std::size_t>(index)];
  if (sd.openErrno != 0) {
    pack::Fail(path, sd.line, "open_error is a fault of the emulated host, not of a served drive");
  }
  return sd.drive;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Runs one command on the drive, as the drive's clock stands now.
RingAnswer Execute(sim::Drive& drive, uint64_t& clockUs, uint64_t startUs, RingCommand& rc,
                   sim::Command& cmd, sim::Sense& sense) {
  clockUs = MonotonicUs() - startUs;
  std::copy_n(rc.cdb.begin(), cmd.cdb.size(), cmd.cdb.begin());
  cmd.direction = rc.direction == DataDirection::In    ? sim::Direction::In
                  : rc.direction == DataDirection::Out ? sim::Direction::Out
                                                       : sim::Direction::None;
  cmd.data = rc.data.empty() ? nullptr : rc.data.data();
  cmd.length = static_cast<uint32_t>(rc.data.size());
  cmd.transferred = cmd.direction == sim::Direction::Out ? cmd.length : 0;
  sense = drive.Execute(cmd);

  RingAnswer answer;
  answer.lateUs = cmd.lateUs;
  if (!sense.Good()) {
    answer.checkCondition = true;
    answer.sense[0] = 0x70;  // current error, fixed format
    answer.sense[2] = sense.key;
    answer.sense[7] = kFixedSenseSize - 8;
    answer.sense[12] = sense.asc;
    answer.sense[13] = sense.ascq;
  } else {
    answer.transferred = cmd.transferred;
  }
  return answer;
}

int Serve(const Options& o) {
  std::shared_ptr<sim::Drive> drive;
  try {
    drive = ServedDrive(o.scenario, o.drive);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "drive-server: %s\n", e.what());
    return 2;
  }
  uint64_t clockUs = 0;
  drive->clock = &clockUs;
  const uint64_t startUs = MonotonicUs();

  TcmuRing ring;
  std::string error;
  if (!ring.Open(o.uio, error)) {
    std::fprintf(stderr, "drive-server: %s\n", error.c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  std::vector<sim::LogEntry> log;
  std::vector<std::string> marks;
  // Commands whose answer is still pending in the ring, by ring id: the command as the drive saw
  // it (its data buffer belongs to the ring command) and its sense.
  std::map<uint16_t, std::pair<sim::Command, sim::Sense>> answered;
  const auto handle = [&](RingCommand& rc) {
    sim::Command cmd;
    sim::Sense sense;
    const RingAnswer answer = Execute(*drive, clockUs, startUs, rc, cmd, sense);
    answered[rc.id] = {cmd, sense};
    return answer;
  };
  const auto finished = [&](const RingCommand& rc, const RingAnswer&, Completion c) {
    auto it = answered.find(rc.id);
    if (it == answered.end()) return;
    sim::Command& cmd = it->second.first;
    cmd.data = rc.data.empty() ? nullptr : const_cast<uint8_t*>(rc.data.data());
    log.push_back(EntryOf(cmd, it->second.second));
    marks.push_back(Marks(cmd, c == Completion::Aborted));
    answered.erase(it);
  };
  bool readyMade = o.ready.empty();
  const auto stop = [&] {
    if (!readyMade) {
      // Made after the first drain, so whoever waits for it knows the posted commands are served.
      std::ofstream(o.ready).put('\n');
      readyMade = true;
    }
    return gStopSignalled.load() || Exists(o.stopFile);
  };
  const bool ok = ring.Serve(handle, finished, stop, kPollMs, error);
  if (!ok) std::fprintf(stderr, "drive-server: %s\n", error.c_str());

  std::ofstream report(o.report, std::ios::binary);
  report << "commands: " << log.size() << "\n";
  for (const std::string& line : CommandLines(log, marks)) report << "  " << line << "\n";
  report << "state:\n" << FinalState(*drive);
  if (!ok) report << "  the ring broke: " << error << "\n";
  report.close();
  return ok && report ? 0 : 1;
}

}  // namespace
}  // namespace ternavox::vmtest

int main(int argc, char** argv) {
  ternavox::vmtest::Options o;
  if (!ternavox::vmtest::ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: ternavox-drive-server --uio /dev/uioN --scenario FILE [--drive N] "
                 "--report FILE [--ready FILE] [--stop-file FILE]\n");
    return 2;
  }
  return ternavox::vmtest::Serve(o);
}
