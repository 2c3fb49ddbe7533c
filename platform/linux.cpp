// The Linux implementation of the OS seam: plain system calls.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/signals.h"

namespace ternavox::platform {
namespace {

constexpr const char* kLockDirectory = "/run/lock";
std::string gLockDirectory = kLockDirectory;
// A lock released between the refusal and the question who holds it is tried again this often.
constexpr int kLockAttempts = 3;

// The key read in progress, for its signal handler: the settings to put back and the ones the
// read runs in, and the dispositions the read replaced.
termios gKeptTerminal;
termios gKeyTerminal;
SavedDispositions gBeforeKeyRead;

// A signal that ends or stops the program while it waits for a key: the terminal gets its
// settings back first, then the signal takes the effect it had before the key read. Continued
// after a stop, the read goes on in its own settings. Only async-signal-safe calls.
void LeaveKeyRead(int sig) {
  const int savedErrno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &gKeptTerminal);
  struct sigaction mine {};
  sigaction(sig, &gBeforeKeyRead.before[UpdateSignalIndex(sig)], &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);                                // pending while this handler runs,
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // it takes its effect here
  sigaction(sig, &mine, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &gKeyTerminal);
  errno = savedErrno;
}

// A lock file that is ours to write: a regular file of this user with no other name. Anything
// else (placed there by someone else, or a hard link to another file) is not touched.
bool IsOwnLockFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         st.st_nlink == 1;
}

// The holder's process id in the file, as the lock directory's convention has it (ten
// characters and a newline), for people who look; the lock itself tells the program.
void WriteOwnPid(int fd) {
  char line[16];
  const int n = snprintf(line, sizeof line, "%10d\n", static_cast<int>(getpid()));
  if (ftruncate(fd, 0) == 0 && n > 0) {
    const ssize_t written = pwrite(fd, line, static_cast<std::size_t>(n), 0);
    (void)written;
  }
}

int CloseKeepingErrno(int fd, int result) {
  const int err = errno;
  ::close(fd);
  errno = err;
  return result;
}

class LinuxOs final : public Os {
 public:
  int Open(const char* path, int flags) override { return ::open(path, flags); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request != SG_IO) return ::ioctl(fd, request, arg);
    sigset_t previous;
    BlockUpdateSignals(&previous);
    const int result = ::ioctl(fd, request, arg);
    const int err = errno;
    RestoreSignalMask(&previous);
    errno = err;
    return result;
  }

  void SleepMicroseconds(unsigned long usec) override {
    timespec ts{static_cast<time_t>(usec / 1000000), static_cast<long>((usec % 1000000) * 1000)};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
  }

  unsigned long long NowMicroseconds() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000ULL +
           static_cast<unsigned long long>(ts.tv_nsec) / 1000ULL;
  }

  unsigned RealUserId() override { return getuid(); }

  int ReadKey() override {
    // Only a terminal can give single keys; anything else counts as ended input, so the terminal
    // settings are never touched when they cannot be read and restored.
    termios kept{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &kept) != 0) return EOF;
    termios raw = kept;
    raw.c_lflag &=
        ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOPRT | ECHOKE);
    gKeptTerminal = kept;
    gKeyTerminal = raw;
    CatchUpdateSignals(LeaveKeyRead, &gBeforeKeyRead);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      RestoreDispositions(&gBeforeKeyRead);
      return EOF;
    }
    // The prompt shows once the terminal is ready for the key.
    fflush(stdout);
    const int c = getchar();
    tcsetattr(STDIN_FILENO, TCSANOW, &kept);
    RestoreDispositions(&gBeforeKeyRead);
    return c;
  }

  bool ReadLine(char* buf, std::size_t size) override {
    fflush(stdout);
    std::size_t n = 0;
    int c;
    bool any = false;
    while ((c = getchar()) != EOF) {
      any = true;
      if (c == '\n') break;
      if (n + 1 < size) buf[n++] = static_cast<char>(c);
    }
    if (size > 0) buf[n] = '\0';
    return any;
  }

  int LockDrive(int host, int channel, int id, int lun, int* holder) override {
    *holder = 0;
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/ternavox-%d:%d:%d:%d.lock", gLockDirectory.c_str(), host, channel,
             id, lun);
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return errno == ENOENT || errno == EROFS ? kLockUnavailable : kLockFailed;
    if (!IsOwnLockFile(fd)) {
      errno = EPERM;
      return CloseKeepingErrno(fd, kLockFailed);
    }
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (fcntl(fd, F_SETLK, &whole) == 0) {
        WriteOwnPid(fd);
        return fd;
      }
      if (errno != EACCES && errno != EAGAIN) return CloseKeepingErrno(fd, kLockFailed);
      if (fcntl(fd, F_GETLK, &whole) == 0 && whole.l_type != F_UNLCK) {
        *holder = static_cast<int>(whole.l_pid);
        break;
      }
    }
    ::close(fd);
    return kLockBusy;
  }

  void UnlockDrive(int handle) override {
    // The file stays: removing it would let a process that opened it meanwhile lock a name that
    // no longer exists while a third one locks a new file of the same name.
    ::close(handle);
  }
};

Os* bound = nullptr;

}  // namespace

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

Os& Linux() {
  static LinuxOs os;
  return os;
}

Os& Current() {
  return bound ? *bound : Linux();
}

void Bind(Os* os) {
  bound = os;
}

void SetLockDirectory(const char* dir) {
  gLockDirectory = dir != nullptr ? dir : kLockDirectory;
}

}  // namespace ternavox::platform
