// The Linux console input: single keys only from a terminal, lines cut to the buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace ternavox::platform {
namespace {

// Puts text behind standard input for the life of the object.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& text) {
    saved_ = dup(STDIN_FILENO);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    clearerr(stdin);
  }
  ~StdinFrom() {
    while (getchar() != EOF) {
    }  // drop what stdio still holds of the pipe
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
  }

 private:
  int saved_ = -1;
};

TEST(LinuxConsole, KeysNeedATerminal) {
  StdinFrom input("y\nrest\n");
  // Standard input is a pipe: no key is taken from it and nothing of it is consumed.
  EXPECT_EQ(Linux().ReadKey(), EOF);
  EXPECT_EQ(Linux().ReadKey(), EOF);
  char line[16];
  EXPECT_TRUE(Linux().ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "y");
}

TEST(LinuxConsole, LinesAreCutToTheBufferAndTheRestDropped) {
  StdinFrom input("00000000000000123456\n2\nlast");
  char line[16];
  line[15] = 'X';
  EXPECT_TRUE(Linux().ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "000000000000001");
  EXPECT_TRUE(Linux().ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "2");
  EXPECT_TRUE(Linux().ReadLine(line, sizeof line));  // a last line without its newline
  EXPECT_STREQ(line, "last");
  EXPECT_FALSE(Linux().ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "");
}

}  // namespace
}  // namespace ternavox::platform
