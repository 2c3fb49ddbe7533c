// The Linux implementation of the OS seam: plain system calls.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace ternavox::platform {
namespace {

class LinuxOs final : public Os {
 public:
  int Open(const char* path, int flags) override { return ::open(path, flags); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }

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
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return EOF;
    fflush(stdout);
    int c = getchar();
    tcsetattr(STDIN_FILENO, TCSANOW, &kept);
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

}  // namespace ternavox::platform
