// The replaying drive: an OS seam that answers the program from a recording of a real run
// (TERNAVOX_RECORD, JSON Lines). Every call must come in the recorded order; each pass-through
// request must equal the recorded one in node, command block, direction, length and data sent,
// and gets the recorded answer as the kernel gave it (data in, status bytes, sense, residual, or
// the ioctl's errno). Console keys and lines, locks and the user id come from the recording, the
// clock advances by the recorded durations and by the sleeps asked for, which cost nothing. An
// update signal that the recorded run noted is raised again after the call it followed. At the
// first difference the replay throws ReplayDiffers, which says where and what in the transcript
// language.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/host.h"

struct sg_io_hdr;

namespace ternavox::sim {

// The recording format this replay reads.
constexpr int kRecordingFormat = 1;

// One object of a recording after the header: type is "open", "close", "ioctl", "sg_io", "uid",
// "key", "line", "lock", "unlock", "signal" or "end"; the fields its type has are set.
struct RecordedCall {
  std::string type;
  std::size_t fileLine = 0;  // line of the recording, from 1
  std::string node;          // sg_io, ioctl, close: the node of the descriptor
  std::string path;          // open
  int flags = 0;
  int fd = -1;
  int result = 0;
  int err = 0;  // errno of a failed call
  std::string request;  // ioctl: "idlun", "bus_number", "version" or the request's number
  std::vector<long long> values;
  // sg_io
  std::vector<uint8_t> cdb;
  std::string direction;  // "none", "out", "in", "in_out", "other"
  uint32_t dxferLen = 0;
  unsigned timeoutMs = 0;
  unsigned mxSbLen = 0;
  std::vector<uint8_t> dataOut;
  std::vector<uint8_t> dataIn;  // the bytes that arrived (length minus residual)
  std::vector<uint8_t> sense;
  unsigned status = 0, maskedStatus = 0, msgStatus = 0, hostStatus = 0, driverStatus = 0;
  unsigned sbLenWr = 0, info = 0, durationMs = 0;
  int resid = 0;
  uint64_t durationUs = 0;
  // key, line, uid
  int key = -1;
  std::string text;
  bool ended = false;
  unsigned uid = 0;
  // lock, unlock
  std::array<int, 4> address{};
  int holder = 0;
  int handle = 0;
  std::string problem;
  // signal, end
  int signal = 0;
  std::string signalName;
  int exitStatus = 0;
};

struct Recording {
  int format = 0;
  std::string program;
  std::string argv0;
  std::vector<std::string> args;  // after argv[0]
  std::vector<RecordedCall> calls;
};

// A recording that cannot be read: the message names the line and what is wrong with it.
struct RecordingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The first difference between the program and the recording, in the transcript language.
struct ReplayDiffers : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Recording ParseRecording(std::istream& in);
Recording LoadRecording(const std::string& path);

// The recorded exchange as the drive's log has it (node, command block, direction, length, bytes
// moved and their digest, sense, ioctl failure, time from the first exchange).
LogEntry ExchangeEntry(const RecordedCall& call, uint64_t timeUs = 0);
// Every exchange of the recording, in order.
std::vector<LogEntry> ExchangeLog(const Recording& recording);
// The recording for people: its header, then the exchanges in the transcript language with a line
// naming the node whenever it changes, and between them, in brackets, what else the run did:
// opens and closes, the other ioctls, locks, console keys and lines, signals, its end.
std::vector<std::string> ShowRecording(const Recording& recording);

class Replay final : public platform::Os {
 public:
  explicit Replay(const Recording& recording) : recording_(recording) {}

  uint64_t nowUs = 0;
  // The requests answered, as the drive's log.
  std::vector<LogEntry> log;
  // Every call of the recording was asked for (what may follow is its end).
  bool AtEnd() const;
  // The recorded exit status, or -1 when the recording holds no end.
  int RecordedStatus() const;
  // What the recording still holds, for a message: "exchange 12 \"inquiry 96\" on /dev/sg0", ...
  std::string Pending() const;

  int Open(const char* path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void SleepMicroseconds(unsigned long usec) override { nowUs += usec; }
  unsigned long long NowMicroseconds() override { return nowUs; }
  unsigned RealUserId() override;
  int ReadKey() override;
  bool ReadLine(char* buf, std::size_t size) override;
  int LockDrive(int host, int channel, int id, int lun, int* holder) override;
  void UnlockDrive(int handle) override;
  const char* LockProblem() override { return problem_.c_str(); }

 private:
  // The next recorded call, which must be of type; asked says what the program asked, for the
  // message when it is not.
  const RecordedCall& Next(const char* type, const std::string& asked);
  // Raises the signals that the recording holds next, in order.
  void RaiseSignals();
  [[noreturn]] void Differs(const std::string& what) const;
  int SgIo(int fd, sg_io_hdr* io);
  std::string NodeOf(int fd) const;

  const Recording& recording_;
  std::size_t next_ = 0;
  std::size_t exchanges_ = 0;  // sg_io calls answered
  std::map<int, std::string> nodes_;
  std::string problem_;
};

}  // namespace ternavox::sim
