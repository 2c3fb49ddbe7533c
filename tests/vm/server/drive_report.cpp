/*
 * Turns an emulated drive's exchange into report text. EntryOf condenses one command and its sense
 * into a log entry, with a digest of only the bytes that really moved. Marks notes lateness or an
 * abort. CommandLines then folds runs of unmarked entries into a compact transcript and gives each
 * marked one a line of its own. FinalState lists the drive's end state, using sha256 digests
 * instead of raw contents.
 */
#include "tests/vm/server/drive_report.h"

#include <openssl/evp.h>

#include <cstdio>

#include "sim/host.h"
#include "sim/transcript.h"

namespace ternavox::vmtest {
namespace {

// Writes each byte as two lowercase hex digits, with the separator only between bytes: {0x0a,
// 0xff} with ":" gives "0a:ff".
std::string Hex(const uint8_t* data, std::size_t size, const char* separator) {
  std::string out;
  char b[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    if (i > 0) out += separator;
    out += b;
  }
  return out;
}

// snprintf caps the result at 255 characters, so a longer line comes back truncated.
std::string Format(const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// Gives, for example, "3 bytes sha256 " followed by 64 hex digits.
std::string Digest(const std::vector<uint8_t>& bytes) {
  return Format("%zu bytes sha256 ", bytes.size()) + Sha256(bytes.data(), bytes.size());
}

}  // namespace

std::string Sha256(const uint8_t* data, std::size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // On failure the placeholder text stands in for the hex digest.
  if (EVP_Digest(data, size, md, &length, EVP_sha256(), nullptr) != 1) return "(no digest)";
  return Hex(md, length, "");
}

sim::LogEntry EntryOf(const sim::Command& cmd, const sim::Sense& sense) {
  sim::LogEntry e;
  e.cdb = cmd.cdb;
  e.direction = cmd.direction;
  e.length = cmd.length;
  e.sense = sense;
  // An outgoing transfer counts its whole length. An incoming one counts what came back, and
  // nothing when the sense is not good.
  e.transferred = cmd.direction == sim::Direction::Out ? cmd.length : cmd.transferred;
  if (cmd.direction == sim::Direction::In && !sense.Good()) e.transferred = 0;
  // The digest covers only the bytes actually transferred, so a short read hashes only its short
  // part.
  if (cmd.data != nullptr && e.transferred > 0) e.digest = sim::Fnv1a(cmd.data, e.transferred);
  return e;
}

// Returns an empty string when the command was neither late nor aborted. CommandLines takes that
// as unmarked.
std::string Marks(const sim::Command& cmd, bool aborted) {
  std::string marks;
  if (cmd.lateUs > 0) marks += Format(" late %llu us", static_cast<unsigned long long>(cmd.lateUs));
  if (aborted) marks += " aborted";
  return marks;
}

// marks is indexed alongside log, so it needs at least log.size() entries.
std::vector<std::string> CommandLines(const std::vector<sim::LogEntry>& log,
                                      const std::vector<std::string>& marks) {
  std::vector<std::string> lines;
  std::vector<sim::LogEntry> run;
  const auto fold = [&] {
    for (std::string& line : sim::FoldedTranscript(run, true)) lines.push_back(std::move(line));
    run.clear();
  };
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (marks[i].empty()) {
      run.push_back(log[i]);
      continue;
    }
    // The pending run is flushed before the marked line, which keeps the lines in command order.
    fold();
    std::string line = sim::CommandLine(log[i]);
    const std::string data = sim::CommandData(log[i]);
    if (!data.empty()) line += " [" + data + "]";
    lines.push_back(line + marks[i]);
  }
  // Flushes unmarked entries that follow the last marked one.
  fold();
  return lines;
}

// Each item is indented two spaces and ends in a newline. The legacy, microcontroller, handshake
// and tray items appear only when that state is present.
std::string FinalState(const sim::Drive& d) {
  std::string out;
  auto item = [&out](const std::string& text) { out += "  " + text + "\n"; };
  const sim::VendorState& v = d.vendor;
  item(Format("commits: %zu", v.commits.size()));
  for (const sim::Commit& c : v.commits) {
    std::string line = Format("commit %02x bank %u flash 0x%06x+0x%x", c.control, c.byte10,
                              c.flashOffset, c.size);
    if (c.deciphered) line += ", protected bank deciphered";
    if (c.withMac) line += ", MAC accepted";
    item(line);
  }
  if (!v.flash.empty()) item("flash: " + Digest(v.flash));
  for (std::size_t i = 0; i < v.profiles.size(); ++i) {
    item(Format("profile %zu: ", i + 1) + Digest(v.profiles[i]));
  }
  if (!v.downloadBuffer.empty()) item("download buffer not committed: " + Digest(v.downloadBuffer));
  const sim::LegacyState& l = d.legacy;
  if (!l.blocks.empty()) {
    item(Format("legacy blocks: %zu, ", l.blocks.size()) +
         (l.payloadComplete ? "transfer complete, sums match" : "transfer incomplete"));
    item("legacy payload: " + Digest(l.payload));
  }
  const sim::MicroState& m = d.micro;
  if (m.present) {
    item(std::string("microcontroller: ") + (m.flashMode ? "in flash mode" : "normal mode"));
    if (!m.boot.empty()) item("microcontroller boot code: " + Digest(m.boot));
    if (!m.main.empty()) item("microcontroller main code: " + Digest(m.main));
  }
  for (const std::string& entry : v.maintenance) item("maintenance: " + entry);
  if (d.handshake.challengesIssued > 0 || !d.handshake.replies.empty()) {
    int right = 0;
    for (const sim::HandshakeReply& r : d.handshake.replies) right += r.answerRight ? 1 : 0;
    item(Format("handshake: %d challenges, %zu replies, %d right", d.handshake.challengesIssued,
                d.handshake.replies.size(), right));
  }
  if (d.mmc.discPresent || d.mmc.trayOpen) {
    item(std::string("tray ") + (d.mmc.trayOpen ? "open" : "closed") +
         (d.mmc.discPresent ? ", disc in it" : ", no disc"));
  }
  return out;
}

}  // namespace ternavox::vmtest
