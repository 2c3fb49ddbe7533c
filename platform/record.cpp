/*
 * Wraps whichever Os is bound in a Recorder that forwards each call to it and appends one JSON
 * object per call to the recording file; sleeps and clock reads are forwarded without a record.
 * StartRecording opens the file through OpenRecordingFile, writes a header object and only then
 * binds the recorder. StopRecording writes any pending signals and an end object, binds back the
 * earlier Os and deletes the recorder; ResetRecording drops it without an end. Around each device,
 * console and lock call, signals the hold in signals.cpp noted since the last look are written, so
 * they sit in order among the calls. errno from the inner call is put back after writing, so
 * callers see it unchanged.
 */
#include "platform/record.h"

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/signals.h"

namespace ternavox::platform {
namespace {

// Read by StartRecording; its value is the recording's path.
constexpr const char* kRecordVariable = "TERNAVOX_RECORD";

// JSON text of a string: quoted, with quotes, backslashes and control characters escaped; other
// bytes go as they are.
std::string Quote(const char* s) {
  std::string out = "\"";
  for (; *s != '\0'; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// JSON string of lowercase hex, two digits per byte, high nibble first: bytes 0x12 0xAB give
// "12ab". A null data pointer gives "" whatever size says.
std::string Hex(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out = "\"";
  out.reserve(size * 2 + 2);
  for (std::size_t i = 0; p != nullptr && i < size; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0F];
  }
  return out + "\"";
}

// A JSON array of integers, "[0,0,1,0]". Built by appending: GCC 12 at -O3 takes a string made
// by "literal" + std::string&& for an overlapping copy (-Wrestrict).
std::string IntArray(std::initializer_list<int> values) {
  std::string out = "[";
  for (const int v : values) {
    if (out.size() > 1) out += ',';
    out += std::to_string(v);
  }
  out += ']';
  return out;
}

// One object under construction: {"type":"...", "field":value, ...}.
class Object {
 public:
  // The type goes first, so every recorded line starts with {"type":.
  explicit Object(const char* type) : text_("{\"type\":" + Quote(type)) {}
  Object& Num(const char* name, long long value) {
    return Raw(name, std::to_string(value));
  }
  Object& Str(const char* name, const char* value) { return Raw(name, Quote(value)); }
  Object& Bytes(const char* name, const void* data, std::size_t size) {
    return Raw(name, Hex(data, size));
  }
  // json is appended as it stands, so it must already be valid JSON text; Num, Str and Bytes all
  // pass through here.
  Object& Raw(const char* name, const std::string& json) {
    text_ += ",\"";
    text_ += name;
    text_ += "\":";
    text_ += json;
    return *this;
  }
  // The closing brace and newline make each object exactly one JSON Lines line.
  std::string Line() const { return text_ + "}\n"; }

 private:
  std::string text_;
};

const char* DirectionName(int direction) {
  switch (direction) {
    case SG_DXFER_NONE:
      return "none";
    case SG_DXFER_TO_DEV:
      return "out";
    case SG_DXFER_FROM_DEV:
      return "in";
    case SG_DXFER_TO_FROM_DEV:
      return "in_out";
    default:
      return "other";
  }
}

// The Os that was bound, reached through the recorder, which writes one object per call.
class Recorder final : public Os {
 public:
  // Counting starts at the signals already noted, so those from before recording began are never
  // written.
  Recorder(Os& inner, int fd, std::string path) : inner_(inner), fd_(fd), path_(std::move(path)) {
    signalsSeen_ = NotedSignalCount();
  }
  ~Recorder() override { ::close(fd_); }

  Os& inner() { return inner_; }

  // Loops over partial writes and retries on EINTR. A failed or zero-byte write sets broken_,
  // after which every later object is dropped; a zero-byte write is reported as ENOSPC. stdout is
  // flushed first so its pending text does not appear after the message.
  void Write(const Object& o) {
    if (broken_) return;
    const std::string line = o.Line();
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The run goes on as it would without a recording; people learn that it is cut short.
        const int err = n < 0 ? errno : ENOSPC;
        broken_ = true;
        fflush(stdout);
        fprintf(stderr, "ternavox: the recording %s stops here: %s\n", path_.c_str(),
                std::strerror(err));
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // Signals the hold noted since the last look, each as an object, in the order they came.
  void WriteNotedSignals() {
    const int count = NotedSignalCount();
    // When the noted count has fallen below what was seen (the signal state was reset to 0),
    // reading starts again from there: seen 3, count 0 gives seen 0.
    if (count < signalsSeen_) signalsSeen_ = count;
    for (; signalsSeen_ < count; ++signalsSeen_) {
      const int sig = NotedSignal(signalsSeen_);
      char name[24];
      UpdateSignalName(sig, name, sizeof name);
      Write(Object("signal").Num("signal", sig).Str("name", name));
    }
  }

  int Open(const char* path, int flags) override {
    WriteNotedSignals();
    const int fd = inner_.Open(path, flags);
    // errno is taken at once, before Write and the map can change it, and recorded as 0 on
    // success.
    const int err = fd < 0 ? errno : 0;
    // The path is kept per descriptor so later close and ioctl objects can name the node.
    if (fd >= 0) nodes_[fd] = path;
    Write(Object("open").Str("path", path).Num("flags", flags).Num("result", fd).Num("errno", err));
    WriteNotedSignals();
    errno = err;
    return fd;
  }

  int Close(int fd) override {
    WriteNotedSignals();
    const int result = inner_.Close(fd);
    const int err = result < 0 ? errno : 0;
    Write(Object("close").Str("node", Node(fd)).Num("fd", fd).Num("result", result).Num("errno",
                                                                                        err));
    // Erased only after the close object is written, so that object still carries the node's name.
    nodes_.erase(fd);
    WriteNotedSignals();
    errno = err;
    return result;
  }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    WriteNotedSignals();
    const int result = request == SG_IO ? SgIo(fd, static_cast<sg_io_hdr*>(arg))
                                        : OtherIoctl(fd, request, arg);
    // Both SgIo and OtherIoctl leave errno at their recorded value, 0 on success, and it must
    // survive the signal writes.
    const int err = errno;
    WriteNotedSignals();
    errno = err;
    return result;
  }

  void SleepMicroseconds(unsigned long usec) override { inner_.SleepMicroseconds(usec); }
  unsigned long long NowMicroseconds() override { return inner_.NowMicroseconds(); }

  unsigned RealUserId() override {
    const unsigned uid = inner_.RealUserId();
    Write(Object("uid").Num("uid", uid));
    return uid;
  }

  int ReadKey() override {
    WriteNotedSignals();
    const int key = inner_.ReadKey();
    Write(Object("key").Num("key", key));
    WriteNotedSignals();
    return key;
  }

  bool ReadLine(char* buf, std::size_t size) override {
    WriteNotedSignals();
    const bool got = inner_.ReadLine(buf, size);
    // With size 0 the buffer need not hold a string, so "" is recorded instead. "ended" is true
    // exactly when ReadLine returned false.
    Write(Object("line").Str("text", size > 0 ? buf : "").Raw("ended", got ? "false" : "true"));
    WriteNotedSignals();
    return got;
  }

  int LockDrive(int host, int channel, int id, int lun, int* holder) override {
    WriteNotedSignals();
    const int result = inner_.LockDrive(host, channel, id, lun, holder);
    const int err = result < 0 ? errno : 0;
    const std::string address = IntArray({host, channel, id, lun});
    Object o("lock");
    // holder is read unconditionally, so callers must always pass a valid pointer.
    o.Raw("address", address).Num("result", result).Num("holder", *holder).Num("errno", err);
    // The inner Os is asked for its problem text only after a negative result.
    o.Str("problem", result < 0 ? inner_.LockProblem() : "");
    Write(o);
    WriteNotedSignals();
    errno = err;
    return result;
  }

  void UnlockDrive(int handle) override {
    inner_.UnlockDrive(handle);
    Write(Object("unlock").Num("handle", handle));
  }

  const char* LockProblem() override { return inner_.LockProblem(); }

 private:
  // "" for descriptors not opened through the recorder, or already closed.
  const char* Node(int fd) const {
    const auto it = nodes_.find(fd);
    return it == nodes_.end() ? "" : it->second.c_str();
  }

  int SgIo(int fd, sg_io_hdr* io) {
    // What goes to the drive is taken before the call: the buffer may serve both ways.
    const bool out = io->dxfer_direction == SG_DXFER_TO_DEV ||
                     io->dxfer_direction == SG_DXFER_TO_FROM_DEV;
    // data_out stays "" for the none and in directions.
    const std::string dataOut = out ? Hex(io->dxferp, io->dxfer_len) : "\"\"";
    const std::string cdb = Hex(io->cmdp, io->cmd_len);
    const unsigned long long start = inner_.NowMicroseconds();
    const int result = inner_.Ioctl(fd, SG_IO, io);
    const int err = result < 0 ? errno : 0;
    // The elapsed time covers only the inner ioctl, read from the inner clock, so the recording's
    // own writes are not counted in duration_us.
    const unsigned long long end = inner_.NowMicroseconds();

    Object o("sg_io");
    o.Str("node", Node(fd)).Num("fd", fd).Raw("cdb", cdb);
    o.Str("direction", DirectionName(io->dxfer_direction)).Num("dxfer_len", io->dxfer_len);
    o.Num("timeout_ms", io->timeout).Num("mx_sb_len", io->mx_sb_len).Raw("data_out", dataOut);
    if (result < 0) {
      o.Raw("data_in", "\"\"");
    } else {
      const bool in = io->dxfer_direction == SG_DXFER_FROM_DEV ||
                      io->dxfer_direction == SG_DXFER_TO_FROM_DEV;
      const long resid = io->resid;
      const long len = static_cast<long>(io->dxfer_len);
      // Bytes that came in: a negative resid counts the whole length, a resid beyond the length
      // counts none; dxfer_len 36 with resid 4 records 32 bytes.
      const long arrived = resid < 0 ? len : resid > len ? 0 : len - resid;
      o.Bytes("data_in", io->dxferp, in ? static_cast<std::size_t>(arrived) : 0);
    }
    // Sense bytes are capped at the buffer size: sb_len_wr 32 with mx_sb_len 18 records 18 bytes.
    const unsigned senseLen = io->sb_len_wr < io->mx_sb_len ? io->sb_len_wr : io->mx_sb_len;
    o.Num("status", io->status).Num("masked_status", io->masked_status);
    o.Num("msg_status", io->msg_status).Num("host_status", io->host_status);
    o.Num("driver_status", io->driver_status).Num("sb_len_wr", io->sb_len_wr);
    // After a failed ioctl neither sense nor data-in bytes are recorded.
    o.Bytes("sense", io->sbp, result < 0 ? 0 : senseLen).Num("resid", io->resid);
    o.Num("info", io->info).Num("duration_ms", io->duration);
    o.Num("result", result).Num("errno", err).Num("duration_us", static_cast<long long>(end - start));
    Write(o);
    errno = err;
    return result;
  }

  int OtherIoctl(int fd, unsigned long request, void* arg) {
    const int result = inner_.Ioctl(fd, request, arg);
    const int err = result < 0 ? errno : 0;
    Object o("ioctl");
    o.Str("node", Node(fd)).Num("fd", fd);
    std::string values = "[]";
    // IDLUN fills two ints and is recorded as a two-element array; bus number and version fill one
    // each; any other request is recorded by number. Values are read from arg only after success.
    if (request == SCSI_IOCTL_GET_IDLUN) {
      o.Str("request", "idlun");
      const int* v = static_cast<const int*>(arg);
      if (result >= 0) values = IntArray({v[0], v[1]});
    } else if (request == SCSI_IOCTL_GET_BUS_NUMBER || request == SG_GET_VERSION_NUM) {
      o.Str("request", request == SG_GET_VERSION_NUM ? "version" : "bus_number");
      if (result >= 0) values = IntArray({*static_cast<const int*>(arg)});
    } else {
      o.Num("request", static_cast<long long>(request));
    }
    o.Raw("values", values).Num("result", result).Num("errno", err);
    Write(o);
    errno = err;
    return result;
  }

  Os& inner_;
  int fd_;
  std::string path_;
  bool broken_ = false;
  int signalsSeen_ = 0;
  std::map<int, std::string> nodes_;
};

// Non-null exactly while recording; gBoundBefore is the Os that was current when recording
// started.
Recorder* gRecorder = nullptr;
Os* gBoundBefore = nullptr;

// Opens path for the recording: a new file 0600, or this user's regular file with no other
// name, emptied and made 0600; never through a symbolic link, never anything else (opening a
// device or a FIFO could touch a drive or wait forever). -1 with why set otherwise.
int OpenRecordingFile(const char* path, std::string* why) {
  struct stat st {};
  // lstat refuses links and non-regular paths before anything is opened; only ENOENT lets a
  // missing path through to be created.
  if (lstat(path, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      *why = "it is a symbolic link";
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = "it exists and is not a regular file";
      return -1;
    }
  } else if (errno != ENOENT) {
    *why = std::strerror(errno);
    return -1;
  }
  // The process umask is swapped for 077 around the open and put back, so a new file gets exactly
  // 0600 whatever the umask was.
  const mode_t kept = umask(077);
  // O_NOFOLLOW makes a link that appeared after the lstat fail with ELOOP; O_NONBLOCK keeps an
  // open of a FIFO from waiting.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0600);
  const int err = errno;
  umask(kept);
  if (fd < 0) {
    *why = err == ELOOP ? "it is a symbolic link" : std::strerror(err);
    return -1;
  }
  const auto refuse = [fd, why](const std::string& reason) {
    ::close(fd);
    *why = reason;
    return -1;
  };
  // fstat checks what was actually opened, so the type, owner and link count are those of this
  // file and not of what lstat saw.
  if (fstat(fd, &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("it exists and is not a regular file");
  if (st.st_uid != geteuid()) {
    return refuse("it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
                  std::to_string(geteuid()));
  }
  if (st.st_nlink != 1) return refuse("it has other names (hard links)");
  // The file is emptied and its mode set only after every check has passed.
  if (ftruncate(fd, 0) != 0 || fchmod(fd, 0600) != 0) return refuse(std::strerror(errno));
  const int flags = fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed only for the open; writes then block as usual.
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(std::strerror(errno));
  return fd;
}

}  // namespace

bool StartRecording(int argc, char** argv) {
  const char* path = std::getenv(kRecordVariable);
  // Nothing to do, and success, when the variable is unset or empty or a recording is already
  // running, so a second call opens no second file.
  if (path == nullptr || path[0] == '\0' || gRecorder != nullptr) return true;
  std::string why;
  const int fd = OpenRecordingFile(path, &why);
  if (fd < 0) {
    fflush(stdout);
    fprintf(stderr, "ternavox: cannot record to %s (%s): %s\n", path, kRecordVariable,
            why.c_str());
    return false;
  }
  // Captured before Bind so the recorder forwards to the Os from before it.
  gBoundBefore = &Current();
  gRecorder = new Recorder(*gBoundBefore, fd, path);
  std::string args = "[";
  // Arguments from argv[1] on; argv[0] is recorded on its own, and null entries as "".
  for (int i = 1; i < argc; ++i) {
    if (i > 1) args += ",";
    args += Quote(argv[i] != nullptr ? argv[i] : "");
  }
  args += "]";
  // Written before the recorder is bound, so the header is always the first object.
  gRecorder->Write(Object("header")
                       .Num("format", kRecordingFormat)
                       .Str("program", "ternavox 1.78")
                       .Str("argv0", argc > 0 && argv[0] != nullptr ? argv[0] : "")
                       .Raw("args", args));
  Bind(gRecorder);
  return true;
}

void StopRecording(int status) {
  if (gRecorder == nullptr) return;
  gRecorder->WriteNotedSignals();
  gRecorder->Write(Object("end").Num("status", status));
  // When the earlier Os was Linux, nullptr is passed, which Bind takes as Linux again.
  Bind(gBoundBefore == &Linux() ? nullptr : gBoundBefore);
  // Deleting the recorder closes the recording file in its destructor.
  delete gRecorder;
  gRecorder = nullptr;
  gBoundBefore = nullptr;
}

void ResetRecording() {
  if (gRecorder == nullptr) return;
  // Rebinds only when the recorder is still current, so an Os bound after StartRecording is left
  // in place.
  if (&Current() == gRecorder) Bind(gBoundBefore == &Linux() ? nullptr : gBoundBefore);
  delete gRecorder;
  gRecorder = nullptr;
  gBoundBefore = nullptr;
}

}  // namespace ternavox::platform
