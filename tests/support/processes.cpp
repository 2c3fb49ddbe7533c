/*
 * Runs the program's Main in a forked child while the parent waits on it, signals it and reads its
 * output afterwards. Parent and child share one ChildReport through an anonymous shared mapping,
 * which the child rewrites after each drive request and at its end. The child's output goes to
 * unnamed temporary files whose descriptors both processes hold. Also provides a scoped temporary
 * directory and a helper process that takes a real drive lock and keeps it until its release pipe
 * closes.
 */
#include "tests/support/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "driver/entry.h"
#include "platform/signals.h"

namespace ternavox::testing {
namespace {

// An unnamed file for one of the child's output streams.
int OutputFile() {
  FILE* f = std::tmpfile();
  if (f == nullptr) return -1;
  // The duplicate keeps the unnamed file open after fclose, and fork hands it to the child.
  const int fd = dup(fileno(f));
  std::fclose(f);
  return fd;
}

std::string ReadWhole(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  // pread from offset 0 leaves the shared file offset untouched, so the child's writes keep
  // appending and each Out or Err call returns everything written so far.
  while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

[[noreturn]] void RunChild(sim::Host& host, std::vector<std::string> args,
                           const std::function<bool()>& updated,
                           const std::function<void()>& setup, ChildReport* report, int outFd,
                           int errFd) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  for (int i = 0; i < platform::UpdateSignalCount(); ++i) {
    signal(platform::UpdateSignal(i), SIG_DFL);
  }
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  close(null);
  dup2(outFd, STDOUT_FILENO);
  dup2(errFd, STDERR_FILENO);
  if (setup) setup();
  setpgid(0, 0);  // already so when setup made the child a session leader
  // The hook captures host and report by reference; it exists only in the child, where both stay
  // valid until _exit.
  host.afterRequest = [&](const sim::LogEntry&) {
    report->requests = static_cast<int>(host.log.size());
    report->updated = updated();
  };
  args.insert(args.begin(), "ternavox");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = Main(static_cast<int>(args.size()), argv.data());
  fflush(stdout);
  fflush(stderr);
  report->updated = updated();
  report->finished = true;
  // _exit skips the atexit handlers and static destructors copied from the test process; the
  // flushes above make sure printed output still reaches the files.
  _exit(status);
}

}  // namespace

ForkedRun::ForkedRun(sim::Host& host, std::vector<std::string> args,
                     std::function<bool()> updated, std::function<void()> setup) {
  void* shared = mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw std::runtime_error("mmap failed");
  report_ = new (shared) ChildReport;
  outFd_ = OutputFile();
  errFd_ = OutputFile();
  if (outFd_ < 0 || errFd_ < 0) throw std::runtime_error("no output file");
  fflush(nullptr);  // nothing buffered is printed twice
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) RunChild(host, std::move(args), updated, setup, report_, outFd_, errFd_);
}

ForkedRun::~ForkedRun() {
  // A child that Wait only saw stopped is not reaped, so it is killed here too.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
  if (report_ != nullptr) munmap(report_, sizeof(ChildReport));
}

ChildEnd ForkedRun::Wait() {
  ChildEnd end;
  int st = 0;
  // WUNTRACED makes a stop return as well; a stopped child stays unreaped, so Wait can be called
  // again after it is continued.
  if (waitpid(pid_, &st, WUNTRACED) != pid_) return end;
  if (WIFSTOPPED(st)) {
    end.stopped = true;
    end.stopSignal = WSTOPSIG(st);
    return end;
  }
  reaped_ = true;
  if (WIFEXITED(st)) {
    end.exited = true;
    end.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    end.signal = WTERMSIG(st);
  }
  return end;
}

void ForkedRun::Send(int sig) const {
  kill(pid_, sig);
}

ChildReport ForkedRun::Report() const {
  return *report_;
}

std::string ForkedRun::Out() const {
  return ReadWhole(outFd_);
}

std::string ForkedRun::Err() const {
  return ReadWhole(errFd_);
}

TempDirectory::TempDirectory() {
  std::string pattern = ::testing::TempDir() + "ternavox-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

LockHolder::LockHolder(int host, int channel, int id, int lun) {
  int held[2], release[2];
  if (pipe(held) != 0) return;
  if (pipe(release) != 0) {
    close(held[0]);
    close(held[1]);
    return;
  }
  fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(held[0]);
    close(release[1]);
    int other = 0;
    const char ok = platform::Linux().LockDrive(host, channel, id, lun, &other) >= 0 ? 'y' : 'n';
    if (write(held[1], &ok, 1) != 1) _exit(1);
    char any;
    // The child holds the lock until every write end of the release pipe is closed, which read
    // reports as end of file.
    while (read(release[0], &any, 1) > 0) {
    }
    _exit(0);
  }
  close(held[1]);
  close(release[0]);
  release_ = release[1];
  char ok = 0;
  // The parent blocks for the child's single byte. If fork failed or the child exited without
  // writing, holding_ stays false.
  holding_ = pid_ > 0 && read(held[0], &ok, 1) == 1 && ok == 'y';
  close(held[0]);
}

void LockHolder::Release() {
  // Closing the write end ends the child's read loop; waitpid then reaps it, and its lock ends
  // with the process.
  if (release_ >= 0) close(release_);
  release_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
  holding_ = false;
}

}  // namespace ternavox::testing
