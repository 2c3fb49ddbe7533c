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
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/signals.h"

namespace ternavox::platform {
namespace {

// Only root may enter it (see OpenLockDirectory).
constexpr const char* kLockDirectory = "/run/ternavox";
std::string gLockDirectory = kLockDirectory;
// A lock released between the refusal and the question who holds it is tried again this often.
constexpr int kLockAttempts = 3;

// The key read in progress, for its signal handler: the settings to put back and the ones the
// read runs in, and the dispositions the read replaced.
termios gKeptTerminal;
termios gKeyTerminal;
SavedDispositions gBeforeKeyRead;
void (*gKeyReadEndHook)() = nullptr;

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

// Why the last lock was refused or could not be taken, for people; "" when errno says it all.
char gLockProblem[PATH_MAX + 96];

// Keeps errno.
__attribute__((format(printf, 1, 2))) void SayLockProblem(const char* format, ...) {
  const int err = errno;
  va_list args;
  va_start(args, format);
  vsnprintf(gLockProblem, sizeof gLockProblem, format, args);
  va_end(args);
  errno = err;
}

// The lock directory and its files get exactly 0700 and 0600: the umask could take the owner's
// bits away (a umask of 0 would add none). The program is single-threaded, so the umask changes
// for the call alone.
int MakeDirectory(const char* dir) {
  const mode_t kept = umask(077);
  const int result = mkdir(dir, 0700);
  const int err = errno;
  umask(kept);
  errno = err;
  return result;
}

int CreateOrOpenFile(int dfd, const char* name) {
  const mode_t kept = umask(077);
  const int fd = openat(dfd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  const int err = errno;
  umask(kept);
  errno = err;
  return fd;
}

// The lock directory, opened: created 0700 when missing, and only when it is a directory of this
// user (root) that no one else may enter, since anyone who can create, open or lock a file in it
// can keep the program from every drive. Returns a descriptor, or kLockUnavailable (the directory
// cannot be made: its parent is missing or read-only) or kLockFailed with errno set.
int OpenLockDirectory(const char* dir) {
  int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0 && errno == ENOENT) {
    if (MakeDirectory(dir) != 0 && errno != EEXIST) {
      const int err = errno;
      SayLockProblem("%s: %s", dir, std::strerror(err));
      errno = err;
      return err == ENOENT || err == EROFS ? kLockUnavailable : kLockFailed;
    }
    dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (dfd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ENOTDIR && lstat(dir, &st) == 0 && S_ISLNK(st.st_mode)) {
      SayLockProblem("%s is a symbolic link", dir);
      errno = ELOOP;
    } else {
      SayLockProblem("%s: %s", dir, std::strerror(err));
      errno = err;
    }
    return kLockFailed;
  }
  struct stat st {};
  if (fstat(dfd, &st) != 0) {
    const int err = errno;
    SayLockProblem("%s: %s", dir, std::strerror(err));
    ::close(dfd);
    errno = err;
    return kLockFailed;
  }
  if (st.st_uid != geteuid()) {
    SayLockProblem("%s belongs to uid %u, not to uid %u", dir, static_cast<unsigned>(st.st_uid),
                   static_cast<unsigned>(geteuid()));
    ::close(dfd);
    errno = EPERM;
    return kLockFailed;
  }
  if ((st.st_mode & 077) != 0) {
    SayLockProblem("%s is open to group or others, mode %04o", dir,
                   static_cast<unsigned>(st.st_mode & 07777));
    ::close(dfd);
    errno = EPERM;
    return kLockFailed;
  }
  return dfd;
}

// A lock file that is ours to write: a regular file of this user with no other name, closed to
// group and others. Anything else (placed there by someone else, a hard link to another file) is
// not touched.
bool IsOwnLockFile(int fd, const char* path) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    SayLockProblem("%s is not this program's own lock file", path);
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    SayLockProblem("%s is open to group or others, mode %04o", path,
                   static_cast<unsigned>(st.st_mode & 07777));
    return false;
  }
  return true;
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
    // The signals wait from before the settings are put back until the handlers are gone: a stop
    // taken in between would go on in the key read's settings, and leave them behind.
    sigset_t previous;
    BlockUpdateSignals(&previous);
    tcsetattr(STDIN_FILENO, TCSANOW, &kept);
    if (gKeyReadEndHook != nullptr) gKeyReadEndHook();
    RestoreDispositions(&gBeforeKeyRead);
    RestoreSignalMask(&previous);  // one that came meanwhile takes its usual effect here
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
    gLockProblem[0] = '\0';
    const char* dir = gLockDirectory.c_str();
    const int dfd = OpenLockDirectory(dir);
    if (dfd < 0) return dfd;
    char name[64];
    snprintf(name, sizeof name, "ternavox-%d:%d:%d:%d.lock", host, channel, id, lun);
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    const int fd = CreateOrOpenFile(dfd, name);
    const int openErr = errno;
    ::close(dfd);
    if (fd < 0) {
      if (openErr == ELOOP) {
        SayLockProblem("%s is a symbolic link", path);
      } else {
        SayLockProblem("%s: %s", path, std::strerror(openErr));
      }
      errno = openErr;
      return openErr == EROFS ? kLockUnavailable : kLockFailed;
    }
    if (!IsOwnLockFile(fd, path)) {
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
      if (errno != EACCES && errno != EAGAIN) {
        SayLockProblem("%s: %s", path, std::strerror(errno));
        return CloseKeepingErrno(fd, kLockFailed);
      }
      if (fcntl(fd, F_GETLK, &whole) == 0 && whole.l_type != F_UNLCK) {
        *holder = static_cast<int>(whole.l_pid);
        break;
      }
    }
    ::close(fd);
    return kLockBusy;
  }

  const char* LockProblem() override { return gLockProblem; }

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

void SetKeyReadEndHook(void (*hook)()) {
  gKeyReadEndHook = hook;
}

void SetLockDirectory(const char* dir) {
  gLockDirectory = dir != nullptr ? dir : kLockDirectory;
}

}  // namespace ternavox::platform
