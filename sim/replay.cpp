/*
 * Reads a recording, made of one JSON object per line with a header first, into a list of
 * RecordedCall, renders it as text, and plays it back. Each Replay entry point (open, close,
 * ioctl, SG_IO, user id, key, line, lock, unlock) takes the next recorded call through Next, which
 * demands the same call type. It then compares the program's arguments with the recorded ones and
 * hands back the recorded result, errno and kernel-written fields. Any difference throws
 * ReplayDiffers, naming the recorded call that was due. Signal records that follow a call are
 * raised right after it, and each exchange is logged with virtual time advanced by the recorded
 * durations.
 */
#include "sim/replay.h"

#include <scsi/scsi.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "sim/transcript.h"

namespace ternavox::sim {
namespace {

using nlohmann::json;

std::string At(std::size_t line) {
  return "line " + std::to_string(line) + ": ";
}

// Two digits per byte, high nibble first: "0A1b" gives {0x0A, 0x1B}. An odd count or a non-hex
// digit throws, and an empty string gives no bytes.
std::vector<uint8_t> FromHex(const std::string& hex, std::size_t line, const char* field) {
  if (hex.size() % 2 != 0) throw RecordingError(At(line) + field + " has an odd number of digits");
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  const auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw RecordingError(At(line) + field + " is not hex");
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return bytes;
}

// Field name of o, which must be there and of the type T asks.
template <typename T>
T Get(const json& o, const char* name, std::size_t line) {
  // A missing field and a value of the wrong JSON kind both become RecordingError carrying the
  // line number, so callers deal with one exception type.
  const auto it = o.find(name);
  if (it == o.end()) throw RecordingError(At(line) + "no \"" + name + "\"");
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    throw RecordingError(At(line) + "\"" + name + "\" is not of the right kind");
  }
}

// Each type requires its own set of fields, and a missing one throws; fields of other types stay
// at their defaults in c.
RecordedCall ParseCall(const json& o, const std::string& type, std::size_t line) {
  RecordedCall c;
  c.type = type;
  c.fileLine = line;
  if (type == "open") {
    c.path = Get<std::string>(o, "path", line);
    c.flags = Get<int>(o, "flags", line);
    c.result = Get<int>(o, "result", line);
    c.err = Get<int>(o, "errno", line);
  } else if (type == "close") {
    c.node = Get<std::string>(o, "node", line);
    c.fd = Get<int>(o, "fd", line);
    c.result = Get<int>(o, "result", line);
    c.err = Get<int>(o, "errno", line);
  } else if (type == "ioctl") {
    c.node = Get<std::string>(o, "node", line);
    c.fd = Get<int>(o, "fd", line);
    // The request is optional: a string is kept as is, and anything else is kept as its JSON text,
    // so a missing request becomes "null" and a number becomes its digits, which Ioctl compares
    // against.
    const json& request = o.contains("request") ? o["request"] : json();
    c.request = request.is_string() ? request.get<std::string>() : request.dump();
    c.values = Get<std::vector<long long>>(o, "values", line);
    c.result = Get<int>(o, "result", line);
    c.err = Get<int>(o, "errno", line);
  } else if (type == "sg_io") {
    c.node = Get<std::string>(o, "node", line);
    c.fd = Get<int>(o, "fd", line);
    c.cdb = FromHex(Get<std::string>(o, "cdb", line), line, "cdb");
    c.direction = Get<std::string>(o, "direction", line);
    c.dxferLen = Get<uint32_t>(o, "dxfer_len", line);
    c.timeoutMs = Get<unsigned>(o, "timeout_ms", line);
    c.mxSbLen = Get<unsigned>(o, "mx_sb_len", line);
    c.dataOut = FromHex(Get<std::string>(o, "data_out", line), line, "data_out");
    c.dataIn = FromHex(Get<std::string>(o, "data_in", line), line, "data_in");
    c.status = Get<unsigned>(o, "status", line);
    c.maskedStatus = Get<unsigned>(o, "masked_status", line);
    c.msgStatus = Get<unsigned>(o, "msg_status", line);
    c.hostStatus = Get<unsigned>(o, "host_status", line);
    c.driverStatus = Get<unsigned>(o, "driver_status", line);
    c.sbLenWr = Get<unsigned>(o, "sb_len_wr", line);
    c.sense = FromHex(Get<std::string>(o, "sense", line), line, "sense");
    c.resid = Get<int>(o, "resid", line);
    c.info = Get<unsigned>(o, "info", line);
    c.durationMs = Get<unsigned>(o, "duration_ms", line);
    c.result = Get<int>(o, "result", line);
    c.err = Get<int>(o, "errno", line);
    c.durationUs = Get<uint64_t>(o, "duration_us", line);
    // Checked after every field is read, so an exchange with no command block is refused even when
    // all other fields are valid.
    if (c.cdb.empty()) throw RecordingError(At(line) + "an empty command block");
  } else if (type == "uid") {
    c.uid = Get<unsigned>(o, "uid", line);
  } else if (type == "key") {
    c.key = Get<int>(o, "key", line);
  } else if (type == "line") {
    c.text = Get<std::string>(o, "text", line);
    c.ended = Get<bool>(o, "ended", line);
  } else if (type == "lock") {
    c.address = Get<std::array<int, 4>>(o, "address", line);
    c.result = Get<int>(o, "result", line);
    c.holder = Get<int>(o, "holder", line);
    c.err = Get<int>(o, "errno", line);
    c.problem = Get<std::string>(o, "problem", line);
  } else if (type == "unlock") {
    c.handle = Get<int>(o, "handle", line);
  } else if (type == "signal") {
    c.signal = Get<int>(o, "signal", line);
    c.signalName = Get<std::string>(o, "name", line);
    // A signal number must lie in 1 to NSIG-1, so RaiseSignals only raises numbers in that range.
    if (c.signal <= 0 || c.signal >= NSIG) throw RecordingError(At(line) + "no such signal");
  } else if (type == "end") {
    c.exitStatus = Get<int>(o, "status", line);
  } else {
    throw RecordingError(At(line) + "unknown type \"" + type + "\"");
  }
  return c;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  // Text longer than 159 characters is cut by snprintf.
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Descriptor-format sense (0x72 or 0x73) takes the key from the low nibble of byte 1 and ASC/ASCQ
// from bytes 2 and 3. Fixed format needs 14 bytes for ASC/ASCQ at 12 and 13, so 3 to 13 bytes give
// the key from byte 2 alone; no sense gives the default Sense.
Sense SenseOf(const std::vector<uint8_t>& s) {
  Sense sense;
  if (s.empty()) return sense;
  const uint8_t code = s[0] & 0x7F;
  if ((code == 0x72 || code == 0x73) && s.size() >= 4) {
    sense.key = s[1] & 0x0F;
    sense.asc = s[2];
    sense.ascq = s[3];
  } else if (s.size() >= 14) {
    sense.key = s[2];
    sense.asc = s[12];
    sense.ascq = s[13];
  } else if (s.size() >= 3) {
    sense.key = s[2];
  }
  return sense;
}

std::string Quote(const std::string& text) {
  // Dumping a JSON string gives a quoted, escaped copy of the text.
  return json(text).dump();
}

// A recorded call other than an exchange, for people.
std::string Describe(const RecordedCall& c) {
  // Adds the errno text only when the recorded result is negative.
  const auto failed = [&c]() -> std::string {
    return c.result < 0 ? Format(" -> errno %d (%s)", c.err, std::strerror(c.err)) : "";
  };
  if (c.type == "sg_io") return CommandLine(ExchangeEntry(c)) + " on " + c.node;
  if (c.type == "open") return "open " + c.path + failed();
  if (c.type == "close") return "close " + c.node + failed();
  if (c.type == "ioctl") {
    std::string values;
    for (long long v : c.values) values += " " + std::to_string(v);
    return "ioctl " + c.request + " " + c.node + (c.result < 0 ? failed() : " ->" + values);
  }
  if (c.type == "uid") return "user id " + std::to_string(c.uid);
  if (c.type == "key") {
    if (c.key < 0) return "key: end of input";
    // Printable ASCII is shown as the character itself; other codes are shown in hex, and a
    // negative key marks end of input.
    if (c.key >= 0x20 && c.key < 0x7F) return Format("key '%c'", c.key);
    return Format("key 0x%02X", c.key);
  }
  if (c.type == "line") return c.ended ? "line: end of input" : "line " + Quote(c.text);
  if (c.type == "lock") {
    std::string text = Format("lock %d:%d:%d:%d", c.address[0], c.address[1], c.address[2],
                              c.address[3]);
    if (c.result >= 0) return text;
    text += Format(" -> refused (%d", c.result);
    if (c.holder != 0) text += Format(", held by process %d", c.holder);
    if (!c.problem.empty()) text += ", " + c.problem;
    return text + ")";
  }
  if (c.type == "unlock") return "unlock";
  if (c.type == "signal") return "signal " + c.signalName + " (held)";
  if (c.type == "end") return "end, status " + std::to_string(c.exitStatus);
  return c.type;
}

}  // namespace

// Blank lines are skipped but still counted, so error positions match the file. The first
// non-blank line must be a header with the expected format; a later header reaches ParseCall and
// is refused as an unknown type.
Recording ParseRecording(std::istream& in) {
  Recording r;
  std::string text;
  std::size_t line = 0;
  bool header = false;
  while (std::getline(in, text)) {
    ++line;
    if (text.empty()) continue;
    json o;
    try {
      o = json::parse(text);
    } catch (const json::exception&) {
      throw RecordingError(At(line) + "not a JSON object");
    }
    if (!o.is_object()) throw RecordingError(At(line) + "not a JSON object");
    const std::string type = Get<std::string>(o, "type", line);
    if (!header) {
      if (type != "header") throw RecordingError(At(line) + "the recording has no header");
      r.format = Get<int>(o, "format", line);
      if (r.format != kRecordingFormat) {
        throw RecordingError(At(line) + "format " + std::to_string(r.format) + ", not " +
                             std::to_string(kRecordingFormat));
      }
      r.program = Get<std::string>(o, "program", line);
      r.argv0 = Get<std::string>(o, "argv0", line);
      r.args = Get<std::vector<std::string>>(o, "args", line);
      header = true;
      continue;
    }
    r.calls.push_back(ParseCall(o, type, line));
  }
  // A file that is empty or holds only blank lines has no header.
  if (!header) throw RecordingError("an empty recording");
  return r;
}

// Prefixes the path to every parse error, and to the open failure as well.
Recording LoadRecording(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RecordingError(path + ": " + std::strerror(errno));
  try {
    return ParseRecording(in);
  } catch (const RecordingError& e) {
    throw RecordingError(path + ": " + e.what());
  }
}

LogEntry ExchangeEntry(const RecordedCall& c, uint64_t timeUs) {
  LogEntry e;
  e.timeUs = timeUs;
  e.node = c.node;
  std::copy_n(c.cdb.begin(), std::min(c.cdb.size(), e.cdb.size()), e.cdb.begin());
  e.direction = c.direction == "out" ? Direction::Out
                : c.direction == "in" ? Direction::In
                                      : Direction::None;
  e.length = c.dxferLen;
  const std::vector<uint8_t>& moved = e.direction == Direction::Out ? c.dataOut : c.dataIn;
  // For data-out the count is dxfer_len minus the residue clamped to 0..dxfer_len: 4096 with resid
  // 512 gives 3584, and a negative resid counts as 0. For data-in it is the size of the recorded
  // data.
  e.transferred = e.direction == Direction::Out
                      ? static_cast<uint32_t>(c.dxferLen - std::min<uint32_t>(
                                                              c.dxferLen, std::max(c.resid, 0)))
                      : static_cast<uint32_t>(moved.size());
  // The digest covers only bytes that were both transferred and recorded; with none, it is 0.
  const std::size_t digested = std::min<std::size_t>(e.transferred, moved.size());
  e.digest = digested > 0 ? Fnv1a(moved.data(), digested) : 0;
  e.ioctlFailed = c.result < 0;
  // A failed ioctl has no device sense, so the recorded sense bytes are ignored.
  e.sense = e.ioctlFailed ? Sense{} : SenseOf(c.sense);
  e.timedOut = c.hostStatus == 0x03;  // DID_TIME_OUT
  e.cmdLen = static_cast<unsigned>(c.cdb.size());
  e.mxSbLen = c.mxSbLen;
  e.timeoutMs = c.timeoutMs;
  return e;
}

// Only exchanges go into the log; each is stamped with the sum of the durations of the exchanges
// before it, starting at 0.
std::vector<LogEntry> ExchangeLog(const Recording& r) {
  std::vector<LogEntry> log;
  uint64_t t = 0;
  for (const RecordedCall& c : r.calls) {
    if (c.type != "sg_io") continue;
    log.push_back(ExchangeEntry(c, t));
    t += c.durationUs;
  }
  return log;
}

// Consecutive exchanges on one node are folded together under a node heading. Any other call ends
// the run and is shown in brackets; the heading repeats only when the node differs from the last
// heading shown.
std::vector<std::string> ShowRecording(const Recording& r) {
  std::vector<std::string> lines;
  std::string args;
  for (const std::string& a : r.args) args += " " + a;
  lines.push_back("recording of " + r.program + " (format " + std::to_string(r.format) +
                  "), arguments:" + (args.empty() ? " none" : args));
  std::vector<LogEntry> run;  // exchanges of one node in a row
  std::string node;
  const auto flush = [&] {
    if (run.empty()) return;
    if (run.front().node != node) {
      node = run.front().node;
      lines.push_back(node + ":");
    }
    for (std::string& l : FoldedTranscript(run, true)) lines.push_back("  " + l);
    run.clear();
  };
  uint64_t t = 0;
  for (const RecordedCall& c : r.calls) {
    if (c.type == "sg_io") {
      if (!run.empty() && run.front().node != c.node) flush();
      run.push_back(ExchangeEntry(c, t));
      t += c.durationUs;
      continue;
    }
    flush();
    // Appended, not "[" + string&&: GCC 12 at -O3 takes that for an overlapping copy.
    std::string line = "[";
    line += Describe(c);
    line += ']';
    lines.push_back(std::move(line));
  }
  flush();
  return lines;
}

bool Replay::AtEnd() const {
  // Calls after an end record are never reached, so reaching one counts as the end.
  return next_ >= recording_.calls.size() || recording_.calls[next_].type == "end";
}

// The status of the first end record; -1 when the recording has none.
int Replay::RecordedStatus() const {
  for (const RecordedCall& c : recording_.calls) {
    if (c.type == "end") return c.exitStatus;
  }
  return -1;
}

std::string Replay::Pending() const {
  if (next_ >= recording_.calls.size()) return "the recording's end";
  const RecordedCall& c = recording_.calls[next_];
  if (c.type == "sg_io") {
    // exchanges_ counts completed exchanges, so the one due is number exchanges_ + 1.
    return "exchange " + std::to_string(exchanges_ + 1) + " \"" + CommandLine(ExchangeEntry(c)) +
           "\" on " + c.node;
  }
  return Describe(c);
}

void Replay::Differs(const std::string& what) const {
  throw ReplayDiffers(what);
}

// The cursor moves only when the type matches; otherwise Differs throws and next_ stays put.
const RecordedCall& Replay::Next(const char* type, const std::string& asked) {
  if (next_ >= recording_.calls.size() || recording_.calls[next_].type != type) {
    Differs("the program asked for " + asked + " where the recording holds " + Pending());
  }
  return recording_.calls[next_++];
}

// Raises every signal record directly following the call just replayed, in recorded order, and
// consumes them.
void Replay::RaiseSignals() {
  while (next_ < recording_.calls.size() && recording_.calls[next_].type == "signal") {
    const int sig = recording_.calls[next_++].signal;
    std::raise(sig);
  }
}

// An fd the replay never opened maps to an empty name.
std::string Replay::NodeOf(int fd) const {
  const auto it = nodes_.find(fd);
  return it == nodes_.end() ? "" : it->second;
}

// Path and flags must both match. The recorded result is returned as the fd, and it is mapped to
// the path only when the open succeeded, so later calls on that fd can be named.
int Replay::Open(const char* path, int flags) {
  const RecordedCall& c = Next("open", std::string("open ") + path);
  if (c.path != path || c.flags != flags) {
    Differs(Format("the program opened %s (flags 0x%X) where the recording opens %s (flags 0x%X)",
                   path, flags, c.path.c_str(), c.flags));
  }
  if (c.result >= 0) nodes_[c.result] = path;
  RaiseSignals();
  errno = c.err;
  return c.result;
}

// The mapping is dropped even when the recorded close failed.
int Replay::Close(int fd) {
  const RecordedCall& c = Next("close", "close " + NodeOf(fd));
  if (c.fd != fd) Differs("the program closed " + NodeOf(fd) + " where the recording closes " + c.node);
  nodes_.erase(fd);
  RaiseSignals();
  errno = c.err;
  return c.result;
}

int Replay::Ioctl(int fd, unsigned long request, void* arg) {
  if (request == SG_IO) {
    // errno is saved across RaiseSignals because a signal handler may change it.
    const int result = SgIo(fd, static_cast<sg_io_hdr*>(arg));
    const int err = errno;
    RaiseSignals();
    errno = err;
    return result;
  }
  // Known requests get names; any other request is named by its decimal value, matching how
  // ParseCall keeps a numeric request.
  const std::string name = request == SCSI_IOCTL_GET_IDLUN        ? "idlun"
                           : request == SCSI_IOCTL_GET_BUS_NUMBER ? "bus_number"
                           : request == SG_GET_VERSION_NUM        ? "version"
                                                                  : std::to_string(request);
  const RecordedCall& c = Next("ioctl", "ioctl " + name + " " + NodeOf(fd));
  if (c.request != name || c.node != NodeOf(fd)) {
    Differs("the program asked for ioctl " + name + " " + NodeOf(fd) +
            " where the recording holds ioctl " + c.request + " " + c.node);
  }
  // On success up to two recorded values are written into arg as ints, so arg must hold as many
  // ints as the recording gives, at most two.
  if (c.result >= 0) {
    int* out = static_cast<int*>(arg);
    for (std::size_t i = 0; i < c.values.size() && i < 2; ++i) out[i] = static_cast<int>(c.values[i]);
  }
  RaiseSignals();
  errno = c.err;
  return c.result;
}

int Replay::SgIo(int fd, sg_io_hdr* io) {
  const std::string node = NodeOf(fd);
  // The copy into Cdb, cut to its size, only serves the readable command line; the exact
  // comparison below uses cmd_len and the raw bytes.
  const Cdb sent = [io] {
    Cdb cdb{};
    std::copy_n(io->cmdp, std::min<std::size_t>(io->cmd_len, cdb.size()), cdb.begin());
    return cdb;
  }();
  const std::string sentLine = CommandLine(sent);
  const RecordedCall& c =
      Next("sg_io", "exchange " + std::to_string(exchanges_ + 1) + " \"" + sentLine + "\" on " + node);
  // Counted before the checks, so a difference names the exchange that caused it.
  const std::size_t index = ++exchanges_;
  const std::string recordedLine = CommandLine(ExchangeEntry(c).cdb);
  const std::string where = "exchange " + std::to_string(index) + ": ";
  if (c.node != node) {
    Differs(where + "recorded \"" + recordedLine + "\" on " + c.node + ", sent \"" + sentLine +
            "\" on " + node);
  }
  const bool cdbEqual = c.cdb.size() == io->cmd_len &&
                        std::equal(c.cdb.begin(), c.cdb.end(), io->cmdp);
  if (!cdbEqual) {
    std::string recordedHex, sentHex;
    for (uint8_t b : c.cdb) recordedHex += Format(" %02X", b);
    for (unsigned i = 0; i < io->cmd_len; ++i) sentHex += Format(" %02X", io->cmdp[i]);
    Differs(where + "recorded \"" + recordedLine + "\" (" + recordedHex.substr(1) + "), sent \"" +
            sentLine + "\" (" + sentHex.substr(1) + ") on " + node);
  }
  const bool out = io->dxfer_direction == SG_DXFER_TO_DEV ||
                   io->dxfer_direction == SG_DXFER_TO_FROM_DEV;
  const char* direction = io->dxfer_direction == SG_DXFER_NONE       ? "none"
                          : io->dxfer_direction == SG_DXFER_TO_DEV   ? "out"
                          : io->dxfer_direction == SG_DXFER_FROM_DEV ? "in"
                          : io->dxfer_direction == SG_DXFER_TO_FROM_DEV ? "in_out"
                                                                        : "other";
  if (c.direction != direction || c.dxferLen != io->dxfer_len) {
    Differs(where + "\"" + sentLine + "\" recorded " + c.direction + " " +
            std::to_string(c.dxferLen) + " bytes, sent " + direction + " " +
            std::to_string(io->dxfer_len) + " bytes");
  }
  // Outgoing data is compared only over the bytes both sides hold, min(recorded, dxfer_len); the
  // first differing byte throws.
  if (out) {
    const uint8_t* data = static_cast<const uint8_t*>(io->dxferp);
    const std::size_t n = std::min<std::size_t>(c.dataOut.size(), io->dxfer_len);
    for (std::size_t i = 0; i < n; ++i) {
      if (c.dataOut[i] != data[i]) {
        Differs(where + "\"" + sentLine + "\": the data sent differs from byte " +
                std::to_string(i) + Format(": recorded %02X, sent %02X", c.dataOut[i], data[i]));
      }
    }
  }

  // Logged before the result is looked at, so exchanges whose ioctl failed are logged too, and
  // their duration still advances nowUs.
  LogEntry entry = ExchangeEntry(c, nowUs);
  log.push_back(entry);
  nowUs += c.durationUs;
  // A failed ioctl leaves io untouched and returns the recorded errno.
  if (c.result < 0) {
    errno = c.err;
    return c.result;
  }
  // The kernel's answer, as recorded.
  if (io->dxferp != nullptr && !c.dataIn.empty()) {
    // Recorded data and sense are copied only up to the caller's buffer sizes, and sb_len_wr is
    // clamped to mx_sb_len, so it never claims more sense bytes than were written.
    std::memcpy(io->dxferp, c.dataIn.data(), std::min<std::size_t>(c.dataIn.size(), io->dxfer_len));
  }
  if (io->sbp != nullptr && !c.sense.empty()) {
    std::memcpy(io->sbp, c.sense.data(), std::min<std::size_t>(c.sense.size(), io->mx_sb_len));
  }
  io->status = static_cast<unsigned char>(c.status);
  io->masked_status = static_cast<unsigned char>(c.maskedStatus);
  io->msg_status = static_cast<unsigned char>(c.msgStatus);
  io->host_status = static_cast<unsigned short>(c.hostStatus);
  io->driver_status = static_cast<unsigned short>(c.driverStatus);
  io->sb_len_wr = static_cast<unsigned char>(std::min(c.sbLenWr, unsigned{io->mx_sb_len}));
  io->resid = c.resid;
  io->info = c.info;
  io->duration = c.durationMs;
  // A successful exchange clears errno.
  errno = 0;
  return c.result;
}

// Unlike the other calls, no signals are raised after the user id.
unsigned Replay::RealUserId() {
  return Next("uid", "the user id").uid;
}

int Replay::ReadKey() {
  const int key = Next("key", "a key").key;
  RaiseSignals();
  return key;
}

bool Replay::ReadLine(char* buf, std::size_t size) {
  const RecordedCall& c = Next("line", "a line");
  // The recorded text is cut to size-1 characters plus a terminator; false marks the recorded end
  // of input.
  if (size > 0) std::snprintf(buf, size, "%s", c.text.c_str());
  RaiseSignals();
  return !c.ended;
}

int Replay::LockDrive(int host, int channel, int id, int lun, int* holder) {
  const std::string asked = Format("lock %d:%d:%d:%d", host, channel, id, lun);
  const RecordedCall& c = Next("lock", asked);
  // The address must match exactly. The holder and problem_ are copied from the recording whether
  // or not the lock succeeded.
  if (c.address != std::array<int, 4>{host, channel, id, lun}) {
    Differs("the program asked for " + asked + " where the recording holds " + Describe(c));
  }
  *holder = c.holder;
  problem_ = c.problem;
  RaiseSignals();
  errno = c.err;
  return c.result;
}

void Replay::UnlockDrive(int handle) {
  const RecordedCall& c = Next("unlock", "unlock");
  // The program's handle must equal the recorded one.
  if (c.handle != handle) Differs("the program unlocked another lock than the recording");
  RaiseSignals();
}

}  // namespace ternavox::sim
