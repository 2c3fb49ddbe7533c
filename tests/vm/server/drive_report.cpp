#include "tests/vm/server/drive_report.h"

#include <openssl/evp.h>

#include <cstdio>

#include "sim/host.h"

namespace ternavox::vmtest {
namespace {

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

std::string Format(const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

std::string Digest(const std::vector<uint8_t>& bytes) {
  return Format("%zu bytes sha256 ", bytes.size()) + Sha256(bytes.data(), bytes.size());
}

}  // namespace

std::string Sha256(const uint8_t* data, std::size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, md, &length, EVP_sha256(), nullptr) != 1) return "(no digest)";
  return Hex(md, length, "");
}

std::string CommandLine(const sim::Command& cmd, const sim::Sense& sense, bool aborted) {
  std::string line = Hex(cmd.cdb.data(), cmd.cdb.size(), " ");
  switch (cmd.direction) {
    case sim::Direction::None:
      line += " none";
      break;
    case sim::Direction::In:
      line += Format(" in %u", cmd.length);
      break;
    case sim::Direction::Out:
      line += Format(" out %u fnv %08x", cmd.length, sim::Fnv1a(cmd.data, cmd.length));
      break;
  }
  line += " -> ";
  line += sense.Good() ? std::string("GOOD")
                       : Format("%02X/%02X/%02X", sense.key, sense.asc, sense.ascq);
  if (cmd.direction == sim::Direction::In && sense.Good()) {
    if (cmd.transferred != cmd.length) line += Format(" %u bytes", cmd.transferred);
    if (cmd.transferred > 0) line += Format(" fnv %08x", sim::Fnv1a(cmd.data, cmd.transferred));
  }
  if (cmd.lateUs > 0) line += Format(" late %llu us", static_cast<unsigned long long>(cmd.lateUs));
  if (aborted) line += " aborted";
  return line;
}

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
