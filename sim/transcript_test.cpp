// The folded transcript: which commands fold into one line, how the line reads, and that the data
// of a folded run still tells one command's data from another's.
#include "sim/transcript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ternavox::sim {
namespace {

using Log = std::vector<LogEntry>;

// Two sense triples; the expected lines print a sense after an arrow as three hex pairs, so
// kRefused shows as "-> 05/24/00" and kNoDisc as "-> 02/3A/01".
constexpr Sense kRefused{0x05, 0x24, 0x00};
constexpr Sense kNoDisc{0x02, 0x3A, 0x01};

// Sets transferred and digest only when data moves and the sense is good, so a refused or
// data-less entry keeps both at 0. The data tests rely on this: a refused read prints "[in 128]"
// with no fnv.
LogEntry Entry(const Cdb& cdb, Direction direction = Direction::None, uint32_t length = 0,
               uint32_t digest = 0, Sense sense = {}) {
  LogEntry e;
  e.cdb = cdb;
  e.direction = direction;
  e.length = length;
  e.sense = sense;
  if (direction != Direction::None && sense.Good()) {
    e.transferred = length;
    e.digest = digest;
  }
  return e;
}

// A 128-byte memory read of bank FF at address, answered with data of digest (refused with sense).
LogEntry Memory(unsigned address, uint32_t digest = 0x1111, Sense sense = {}) {
  // Byte 4 (0xFF) is the selector printed before the colon, and the address is split big-endian
  // into bytes 6-8. For example, 0x180 becomes 00 01 80 and prints as "memory FF:000180".
  return Entry(Cdb{0xDF, 0x83, 0, 0, 0xFF, 0, static_cast<uint8_t>(address >> 16),
                   static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)},
               Direction::In, 128, digest, sense);
}

// Offset goes big-endian into bytes 4-5, the length 4 into byte 8, control 0 into byte 9 and 1
// into byte 10. The expected lines show it as "write <offset>+4 b1".
LogEntry Chunk(unsigned offset, uint32_t digest = 0x2222) {
  return Entry(Cdb{0x3B, 0x05, 0x01, 0, static_cast<uint8_t>(offset >> 8),
                   static_cast<uint8_t>(offset), 0, 0, 4, 0x00, 1},
               Direction::Out, 4, digest);
}

// Same offset and length layout as Chunk, but data comes in; it prints as "read back <offset>+4".
LogEntry ReadBack(unsigned offset, uint32_t digest = 0x2222) {
  return Entry(Cdb{0x3C, 0x01, 0x01, 0, static_cast<uint8_t>(offset >> 8),
                   static_cast<uint8_t>(offset), 0, 0, 4},
               Direction::In, 4, digest);
}

// Carries no data, with 0x80 in byte 9 and 1 in byte 10; it prints as "commit 80 b1".
const LogEntry kCommit = Entry(Cdb{0x3B, 0x05, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 1});
// Asks for and moves 96 bytes; its digest 0xABCD appears in data lines as "fnv 0000abcd".
const LogEntry kInquiry = Entry(Cdb{0x12, 0, 0, 0, 96}, Direction::In, 96, 0xABCD);
// A command block of zeros with no data and the kNoDisc sense; it prints as "test unit ready ->
// 02/3A/01".
const LogEntry kNotReady = Entry(Cdb{}, Direction::None, 0, 0, kNoDisc);

// The digest of a run as documented: FNV-1a over each command's direction byte, length, bytes
// moved and digest, big-endian.
std::string RunDigest(const Log& log) {
  std::vector<uint8_t> bytes;
  for (const LogEntry& e : log) {
    // Direction code as hashed: None 0, In 1, Out 2.
    bytes.push_back(e.direction == Direction::None ? 0 : e.direction == Direction::In ? 1 : 2);
    for (uint32_t v : {e.length, e.transferred, e.digest}) {
      for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  // Eight hex digits plus the terminator fit with room to spare.
  char text[16];
  std::snprintf(text, sizeof text, "%08x", Fnv1a(bytes.data(), bytes.size()));
  return text;
}

// One table row: what labels the case in failure output, and lines is the exact transcript
// expected for log.
struct FoldCase {
  const char* what;
  Log log;
  std::vector<std::string> lines;
};

// The cases pin the folding rules. A group of one to four consecutive commands repeated back to
// back prints as "first .. last (n times)", and a different sense breaks a run. Among candidates,
// the run covering more commands wins: in NR NR INQ NR NR INQ, the three-command group covers 6
// against 2. When two groupings cover equally, the shorter group wins: four NR fold as one command
// 4 times, not a pair twice.
TEST(FoldedTranscriptTest, FoldsRunsOfAlikeCommandsIntoOneLine) {
  const FoldCase cases[] = {
      {"nothing", {}, {}},
      {"a single command keeps its line", {kInquiry}, {"inquiry 96"}},
      {"different commands stay apart",
       {kInquiry, kNotReady, kCommit},
       {"inquiry 96", "test unit ready -> 02/3A/01", "commit 80 b1"}},
      {"one command repeated",
       {Memory(0x0), Memory(0x80), Memory(0x100)},
       {"memory FF:000000 .. memory FF:000100 (3 times)"}},
      {"two alike commands fold",
       {Memory(0x0), Memory(0x80), kInquiry},
       {"memory FF:000000 .. memory FF:000080 (2 times)", "inquiry 96"}},
      {"the same line repeated",
       {kNotReady, kNotReady, kNotReady, kInquiry},
       {"test unit ready -> 02/3A/01 (3 times)", "inquiry 96"}},
      {"a chunk and its read-back repeated",
       {kInquiry, Chunk(0), ReadBack(0), Chunk(4), ReadBack(4), Chunk(8), ReadBack(8), kCommit},
       {"inquiry 96", "write 0+4 b1; read back 0+4 .. write 8+4 b1; read back 8+4 (3 times)",
        "commit 80 b1"}},
      {"a refused command breaks the run",
       {Memory(0x0), Memory(0x80), Memory(0x100, 0, kRefused), Memory(0x180), Memory(0x200)},
       {"memory FF:000000 .. memory FF:000080 (2 times)", "memory FF:000100 -> 05/24/00",
        "memory FF:000180 .. memory FF:000200 (2 times)"}},
      {"refused alike commands fold with their outcome",
       {Memory(0x0, 0, kRefused), Memory(0x80, 0, kRefused)},
       {"memory FF:000000 -> 05/24/00 .. memory FF:000080 -> 05/24/00 (2 times)"}},
      {"the shorter group when two cover as many",
       {kNotReady, kNotReady, kNotReady, kNotReady},
       {"test unit ready -> 02/3A/01 (4 times)"}},
      {"the run that covers more commands first",
       {kNotReady, kNotReady, kInquiry, kNotReady, kNotReady, kInquiry},
       {"test unit ready -> 02/3A/01; test unit ready -> 02/3A/01; inquiry 96 (2 times)"}},
      {"groups of more than four commands stay unfolded",
       {kInquiry, kNotReady, kCommit, Memory(0), Chunk(0), kInquiry, kNotReady, kCommit, Memory(0),
        Chunk(0)},
       {"inquiry 96", "test unit ready -> 02/3A/01", "commit 80 b1", "memory FF:000000",
        "write 0+4 b1", "inquiry 96", "test unit ready -> 02/3A/01", "commit 80 b1",
        "memory FF:000000", "write 0+4 b1"}},
  };
  // false asks for lines without the bracketed data part.
  for (const FoldCase& c : cases) {
    EXPECT_EQ(FoldedTranscript(c.log, false), c.lines) << c.what;
  }
}

// With data on, the bracket gives direction and requested length, adds "got N" only when fewer
// bytes moved, and adds the digest only when bytes moved.
TEST(FoldedTranscriptTest, DataOfSingleCommands) {
  LogEntry shortAnswer = kInquiry;
  shortAnswer.transferred = 36;
  // late keeps kInquiry's digest 0xABCD, yet its line has no fnv because transferred is 0; that
  // shows the digest is tied to bytes moved.
  LogEntry late = kInquiry;
  late.timedOut = true;
  late.transferred = 0;
  LogEntry failed = Memory(0);
  failed.ioctlFailed = true;
  failed.transferred = 0;
  const FoldCase cases[] = {
      {"data in", {kInquiry}, {"inquiry 96 [in 96 fnv 0000abcd]"}},
      {"fewer bytes than asked", {shortAnswer}, {"inquiry 96 [in 96 got 36 fnv 0000abcd]"}},
      {"refused: nothing arrived",
       {Memory(0, 0, kRefused)},
       {"memory FF:000000 -> 05/24/00 [in 128]"}},
      {"never reached the drive", {failed}, {"memory FF:000000 -> ioctl failed [in 128]"}},
      {"answered past the timeout", {late}, {"inquiry 96 -> timed out [in 96]"}},
      {"data out", {Chunk(0, 0x12345678)}, {"write 0+4 b1 [out 4 fnv 12345678]"}},
      {"no data", {kNotReady}, {"test unit ready -> 02/3A/01"}},
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(FoldedTranscript(c.log, true), c.lines) << c.what;
  }
}

TEST(FoldedTranscriptTest, FoldedRunCarriesTheDataOfAllItsCommands) {
  // Folded data is totalled (2 × 128 = 256); when every command has the same digest, that one
  // digest is printed with "each".
  EXPECT_EQ(FoldedTranscript({Memory(0x0, 0x77), Memory(0x80, 0x77)}, true),
            std::vector<std::string>{
                "memory FF:000000 .. memory FF:000080 (2 times) [in 256 fnv 00000077 each]"});
  // A refused run moved nothing, so the bracket holds only the requested total.
  const Log refused = {Memory(0x0, 0, kRefused), Memory(0x80, 0, kRefused)};
  EXPECT_EQ(FoldedTranscript(refused, true),
            std::vector<std::string>{"memory FF:000000 -> 05/24/00 .. memory FF:000080 -> "
                                     "05/24/00 (2 times) [in 256]"});

  // One command's data differs: the lines without data are the same, those with data are not.
  const Log sent = {Chunk(0, 1),    ReadBack(0, 1), Chunk(4, 2),
                    ReadBack(4, 2), Chunk(8, 3),    ReadBack(8, 3)};
  // Entry 3 is ReadBack(4). Changing only its digest must leave the data-less lines equal but the
  // data lines different.
  Log differs = sent;
  differs[3].digest = 9;
  EXPECT_EQ(FoldedTranscript(sent, false), FoldedTranscript(differs, false));
  const std::vector<std::string> lines = FoldedTranscript(sent, true);
  ASSERT_EQ(lines.size(), 1u);
  // Three chunks and three read-backs of 4 bytes give "in 12 out 12". Their digests differ, so the
  // run shows one combined RunDigest.
  EXPECT_EQ(lines[0],
            "write 0+4 b1; read back 0+4 .. write 8+4 b1; read back 8+4 (3 times) "
            "[in 12 out 12 fnv " +
                RunDigest(sent) + "]");
  EXPECT_NE(RunDigest(sent), RunDigest(differs));
  EXPECT_NE(lines, FoldedTranscript(differs, true));

  // A short answer inside a run shows in its totals.
  Log shortRun = {Memory(0x0), Memory(0x80)};
  // The second read moves 100 of 128, so the run got 128 + 100 = 228 of 256. Both keep the default
  // digest 0x1111, so it still prints "each".
  shortRun[1].transferred = 100;
  EXPECT_EQ(FoldedTranscript(shortRun, true),
            std::vector<std::string>{"memory FF:000000 .. memory FF:000080 (2 times) [in 256 got "
                                     "228 fnv 00001111 each]"});
}

}  // namespace
}  // namespace ternavox::sim
