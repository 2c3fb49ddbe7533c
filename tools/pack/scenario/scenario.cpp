/*
 * Turns a TOML scenario into emulated drives. toml++ parses the text, then a Reader walks each
 * top-level [[drive]] table and its optional sub-tables (identification, capability, flash, tray,
 * microcontroller) and its fault and answer arrays, filling a fresh sim::Drive for each. Every
 * failed check goes through Fail with the path and the source line of the offending node. The
 * first bad value therefore ends the whole read, and no partial list is returned. Node names must
 * be unique within a file. LoadScenario and LoadScenarioText then register the drives on a
 * sim::Host with their SCSI address and open error.
 */
#include "tools/pack/scenario/scenario.h"

#include <toml++/toml.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/pack/error.h"

namespace ternavox::pack {
namespace {

// toml++ records where each node began in the source. This line goes into every message, so a
// refusal points at the value that broke the rule rather than at its table.
int LineOf(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// Holds the path only by reference, so a Reader must not outlive the string passed to
// ReadScenarioText. Its methods are const and write only into the drive they are handed.
struct Reader {
  const std::string& path;

  // Fail does not return, so callers may dereference a pointer right after a null check that
  // refuses.
  [[noreturn]] void Refuse(const toml::node& node, const std::string& what) const {
    Fail(path, LineOf(node), what);
  }

  const toml::table& Table(const toml::node& node, const std::string& key) const {
    const auto* t = node.as_table();
    if (t == nullptr) Refuse(node, key + " must be a table");
    return *t;
  }

  // Misspelt keys are refused rather than ignored, so a typo such as vendr is reported at its own
  // line instead of silently leaving a default in place.
  void OnlyKeys(const toml::table& t, const std::set<std::string>& allowed,
                const std::string& where) const {
    for (const auto& [key, node] : t) {
      if (allowed.count(std::string(key.str())) == 0) {
        Refuse(node, "unknown key \"" + std::string(key.str()) + "\" in " + where);
      }
    }
  }

  // Only bytes 0x20..0x7E pass, so any UTF-8 beyond ASCII is refused. The limit counts bytes and
  // is checked after the characters. Shorter text is returned as it is, and callers that need an
  // exact width check that themselves.
  std::string Text(const toml::node& node, const std::string& key, std::size_t max) const {
    const auto* s = node.as_string();
    if (s == nullptr) Refuse(node, key + " must be a text in quotes");
    for (char c : s->get()) {
      if (c < 0x20 || c > 0x7E) Refuse(node, key + " holds a character other than printable ASCII");
    }
    if (s->get().size() > max) {
      Refuse(node, key + " is longer than " + std::to_string(max) + " characters");
    }
    return s->get();
  }

  // Both bounds are inclusive, and the message quotes the value read, e.g. "spin_up_us 60000001 is
  // outside 0 .. 60000000".
  long Integer(const toml::node& node, const std::string& key, long low, long high) const {
    const auto* i = node.as_integer();
    if (i == nullptr) Refuse(node, key + " must be a whole number");
    const long v = static_cast<long>(i->get());
    if (v < low || v > high) {
      Refuse(node, key + " " + std::to_string(v) + " is outside " + std::to_string(low) + " .. " +
                       std::to_string(high));
    }
    return v;
  }

  bool Bool(const toml::node& node, const std::string& key) const {
    const auto* b = node.as_boolean();
    if (b == nullptr) Refuse(node, key + " must be true or false");
    return b->get();
  }

  // An array of count bytes (0..255).
  template <std::size_t N>
  std::array<uint8_t, N> Bytes(const toml::node& node, const std::string& key) const {
    // A missing array and a wrong element count give the same message. Each element then goes
    // through Integer, so a non-integer or a value above 255 is reported at that element's own
    // line.
    const auto* a = node.as_array();
    if (a == nullptr || a->size() != N) {
      Refuse(node, key + " must be an array of " + std::to_string(N) + " bytes");
    }
    std::array<uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      out[i] = static_cast<uint8_t>(Integer(*a->get(i), key, 0, 255));
    }
    return out;
  }

  // 16 bytes written as 32 hex digits.
  std::array<uint8_t, 16> Hex16(const toml::node& node, const std::string& key) const {
    // Text already refuses anything longer than 32 characters, so the size check below only
    // catches shorter text such as "00".
    const std::string text = Text(node, key, 32);
    std::array<uint8_t, 16> out{};
    if (text.size() != 32) Refuse(node, key + " must be 32 hex digits");
    for (std::size_t i = 0; i < 16; ++i) {
      unsigned v = 0;
      // sscanf's %x tolerates leading blanks and a sign, so the isxdigit checks on both characters
      // are what make each pair two real hex digits; "5A" gives 0x5A.
      if (std::sscanf(text.substr(2 * i, 2).c_str(), "%2x", &v) != 1 ||
          !std::isxdigit(static_cast<unsigned char>(text[2 * i])) ||
          !std::isxdigit(static_cast<unsigned char>(text[2 * i + 1]))) {
        Refuse(node, key + " must be 32 hex digits");
      }
      out[i] = static_cast<uint8_t>(v);
    }
    return out;
  }

  // Pads on the right with spaces to exactly width, e.g. vendor "qz" at width 8 becomes "qz"
  // followed by six spaces. Longer text is refused by Text rather than cut.
  std::string Padded(const toml::node& node, const std::string& key, std::size_t width) const {
    std::string text = Text(node, key, width);
    text.resize(width, ' ');
    return text;
  }

  // Every key is optional, and an absent key leaves the drive's value as it was.
  void ReadIdentification(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t, {"vendor", "product", "revision", "vendor_specific", "revision_after_update"},
             "[drive.identification]");
    if (const auto* n = t.get("vendor")) d.id.vendor = Padded(*n, "vendor", 8);
    if (const auto* n = t.get("product")) d.id.product = Padded(*n, "product", 16);
    if (const auto* n = t.get("revision")) {
      // Text caps the length at 4, so the next check only rejects shorter values. Unlike vendor
      // and product, revisions are never padded.
      d.id.revision = Text(*n, "revision", 4);
      if (d.id.revision.size() != 4) Refuse(*n, "revision must be 4 characters");
    }
    // The revision the drive reports once a commit completes the image.
    if (const auto* n = t.get("revision_after_update")) {
      const std::string after = Text(*n, "revision_after_update", 4);
      if (after.size() != 4) Refuse(*n, "revision_after_update must be 4 characters");
      d.id.revisionAfterUpdate = after;
    }
    if (const auto* n = t.get("vendor_specific")) {
      // The limit is the array's own size, so the copy always fits. The array is blank-filled
      // first, so a shorter text ends in spaces.
      const std::string text = Text(*n, "vendor_specific", d.id.vendorSpecific.size());
      d.id.vendorSpecific.fill(' ');
      std::memcpy(d.id.vendorSpecific.data(), text.data(), text.size());
    }
  }

  void ReadCapability(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t,
             {"extended_inquiry", "tag", "bank_count", "update_flags", "boot_revision",
              "protection", "transfer_key", "transfer_iv", "zones"},
             "[drive.capability]");
    sim::VendorState& v = d.vendor;
    if (const auto* n = t.get("extended_inquiry")) v.extendedInquiry = Bool(*n, "extended_inquiry");
    if (const auto* n = t.get("tag")) v.tag = Padded(*n, "tag", 8);
    if (const auto* n = t.get("bank_count")) {
      v.bankCount = static_cast<uint8_t>(Integer(*n, "bank_count", 0, 255));
    }
    if (const auto* n = t.get("update_flags")) {
      v.updateFlags = static_cast<uint8_t>(Integer(*n, "update_flags", 0, 255));
    }
    if (const auto* n = t.get("boot_revision")) {
      v.bootRevision = Text(*n, "boot_revision", 4);
      if (v.bootRevision.size() != 4) Refuse(*n, "boot_revision must be 4 characters");
    }
    if (const auto* n = t.get("protection")) {
      v.demandsProtection = Bool(*n, "protection");
      // Only the protection key sets cipherCapability: true gives 0x01 and false gives 0x00.
      v.cipherCapability = v.demandsProtection ? 0x01 : 0x00;
    }
    if (const auto* n = t.get("transfer_key")) v.transferKey = Hex16(*n, "transfer_key");
    if (const auto* n = t.get("transfer_iv")) v.transferIv = Hex16(*n, "transfer_iv");
    // Each zone is an inline table. A missing type, first or last keeps sim::Zone's default, and
    // first and last are each limited to 0..0xFFFFFF.
    if (const auto* n = t.get("zones")) {
      const auto* a = n->as_array();
      if (a == nullptr) Refuse(*n, "zones must be an array of { type, first, last } tables");
      for (const auto& zn : *a) {
        const toml::table& z = Table(zn, "a zone");
        OnlyKeys(z, {"type", "first", "last"}, "a zone");
        sim::Zone zone;
        if (const auto* x = z.get("type"))
          zone.type = static_cast<uint8_t>(Integer(*x, "type", 0, 255));
        if (const auto* x = z.get("first")) {
          zone.first = static_cast<uint32_t>(Integer(*x, "first", 0, 0xFFFFFF));
        }
        if (const auto* x = z.get("last")) {
          zone.last = static_cast<uint32_t>(Integer(*x, "last", 0, 0xFFFFFF));
        }
        v.zones.push_back(zone);
      }
    }
  }

  void ReadFlash(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t, {"chip", "erased", "corrupt_at"}, "[drive.flash]");
    if (const auto* n = t.get("chip")) d.vendor.flashId = Bytes<4>(*n, "chip");
    if (const auto* n = t.get("erased")) {
      // Only erased = true is accepted. False is refused because the format has no key for flash
      // contents.
      if (!Bool(*n, "erased")) Refuse(*n, "erased = false needs contents, which are not offered");
    }
    if (const auto* n = t.get("corrupt_at")) {
      // corruptFlashAt is set only when the key is present, so the first drive of the test keeps
      // it empty.
      d.vendor.corruptFlashAt = static_cast<uint32_t>(Integer(*n, "corrupt_at", 0, 0xFFFFFF));
    }
  }

  void ReadTray(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t, {"loading", "open", "disc", "spin_up_us"}, "[drive.tray]");
    if (const auto* n = t.get("loading")) {
      // The name is limited to 8 characters and must match one of three spellings exactly, case
      // included.
      const std::string kind = Text(*n, "loading", 8);
      if (kind == "tray") {
        d.mmc.loadingMechanism = sim::kLoaderTray;
      } else if (kind == "slot") {
        d.mmc.loadingMechanism = sim::kLoaderCaddySlot;
      } else if (kind == "popup") {
        d.mmc.loadingMechanism = sim::kLoaderPopUp;
      } else {
        Refuse(*n, "loading must be \"tray\", \"slot\" or \"popup\"");
      }
    }
    if (const auto* n = t.get("open")) d.mmc.trayOpen = Bool(*n, "open");
    if (const auto* n = t.get("disc")) d.mmc.discPresent = Bool(*n, "disc");
    if (const auto* n = t.get("spin_up_us")) {
      // The upper bound is one minute in microseconds, 60 * 1000000.
      d.mmc.spinUpUs = static_cast<uint64_t>(Integer(*n, "spin_up_us", 0, 60L * 1000000L));
    }
  }

  void ReadMicrocontroller(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t, {"present"}, "[drive.microcontroller]");
    if (const auto* n = t.get("present")) d.micro.present = Bool(*n, "present");
  }

  void ReadFault(const toml::table& t, sim::Drive& d) const {
    // kind and opcode are required. sense, keep and late_us are allowed for every kind but read
    // only for the kind that uses them, so keep on a fail fault is accepted and has no effect.
    OnlyKeys(
        t, {"kind", "opcode", "sub_byte", "sub_value", "nth", "repeat", "sense", "keep", "late_us"},
        "a [[drive.fault]]");
    sim::CommandFault f;
    const auto* kind = t.get("kind");
    const auto* opcode = t.get("opcode");
    if (kind == nullptr || opcode == nullptr) {
      // No node exists for a missing key, so the refusal names the table's line.
      Fail(path, LineOf(t), "a fault needs kind and opcode");
    }
    f.opcode = static_cast<uint8_t>(Integer(*opcode, "opcode", 0, 255));
    if (const auto* n = t.get("sub_byte"))
      f.subByte = static_cast<int>(Integer(*n, "sub_byte", 1, 11));
    if (const auto* n = t.get("sub_value")) {
      f.subValue = static_cast<uint8_t>(Integer(*n, "sub_value", 0, 255));
    }
    if (const auto* n = t.get("nth")) f.nth = static_cast<int>(Integer(*n, "nth", 1, 1000000));
    if (const auto* n = t.get("repeat")) f.repeat = Bool(*n, "repeat");
    // kind is checked after opcode and the shared keys, so a bad opcode is reported before a bad
    // kind.
    const std::string k = Text(*kind, "kind", 8);
    if (k == "fail") {
      if (const auto* n = t.get("sense")) {
        const auto s = Bytes<3>(*n, "sense");
        f.sense = sim::Sense{s[0], s[1], s[2]};
      }
    } else if (k == "short") {
      const auto* n = t.get("keep");
      if (n == nullptr) Refuse(*kind, "a short fault needs keep (the bytes that reach the host)");
      f.keep = static_cast<uint32_t>(Integer(*n, "keep", 0, 65536));
    } else if (k == "lie") {
      f.lie = true;
    } else if (k == "late") {
      const auto* n = t.get("late_us");
      if (n == nullptr) Refuse(*kind, "a late fault needs late_us");
      // From 1 microsecond up to one hour, 3600 * 1000000 microseconds.
      f.lateUs = static_cast<uint64_t>(Integer(*n, "late_us", 1, 3600L * 1000000L));
    } else {
      Refuse(*kind, "kind must be \"fail\", \"short\", \"lie\" or \"late\"");
    }
    d.faults.push_back(f);
  }

  // Bytes written as hex digits, two per byte; blanks between them are allowed.
  std::vector<uint8_t> HexBytes(const toml::node& node, const std::string& key) const {
    const auto* s = node.as_string();
    if (s == nullptr) Refuse(node, key + " must be hex digits in quotes");
    // Blanks are dropped before pairing, so "12 00", "1200" and even "1 200" all give 0x12 0x00,
    // while "12 3" leaves three digits and is refused.
    std::string digits;
    for (char c : s->get()) {
      if (c == ' ' || c == '\n' || c == '\t') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        Refuse(node, key + " holds a character other than hex digits and blanks");
      }
      digits += c;
    }
    if (digits.size() % 2 != 0) Refuse(node, key + " must be whole bytes (an even count of digits)");
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      // stoul cannot throw here, since every pair consists of two hex digits.
      out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
  }

  // A canned answer: the command block, and what the probed drive answered to it.
  void ReadAnswer(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t, {"cdb", "data", "sense", "no_answer"}, "a [[drive.answer]]");
    const auto* cdb = t.get("cdb");
    // The cdb is the one required key, and a missing one is reported at the table's line.
    if (cdb == nullptr) Fail(path, LineOf(t), "an answer needs its cdb (12 bytes in hex)");
    sim::CannedAnswer a;
    const std::vector<uint8_t> block = HexBytes(*cdb, "cdb");
    if (block.size() != a.cdb.size()) Refuse(*cdb, "cdb must be 12 bytes");
    std::copy(block.begin(), block.end(), a.cdb.begin());
    // Compares all 12 bytes with this drive's earlier answers, so "000000000000000000000000" and
    // the same bytes written with blanks clash.
    for (const sim::CannedAnswer& other : d.canned) {
      if (other.cdb == a.cdb) Refuse(*cdb, "this cdb has an answer already");
    }
    // Counts the outcome keys present. None is accepted, leaving the answer's defaults, but two or
    // more are refused at the table's line.
    int outcomes = 0;
    if (const auto* n = t.get("data")) {
      a.data = HexBytes(*n, "data");
      if (a.data.size() > 65536) Refuse(*n, "data is longer than 65536 bytes");
      ++outcomes;
    }
    if (const auto* n = t.get("sense")) {
      const std::string text = Text(*n, "sense", 8);
      unsigned key = 0, asc = 0, ascq = 0;
      char end = 0;
      // The size of 8 together with a return of exactly 3 demands the form KK/AA/QQ, because the
      // trailing %c would make sscanf return 4 if anything followed. "2/3A/0" has 6 characters and
      // is refused.
      if (text.size() != 8 || std::sscanf(text.c_str(), "%2x/%2x/%2x%c", &key, &asc, &ascq, &end) != 3) {
        Refuse(*n, "sense must be written KK/AA/QQ in hex (e.g. \"02/3A/00\")");
      }
      a.sense = sim::Sense{static_cast<uint8_t>(key), static_cast<uint8_t>(asc),
                           static_cast<uint8_t>(ascq)};
      // Good() holding is refused, which the message ties to 00/00/00.
      if (a.sense.Good()) Refuse(*n, "sense 00/00/00 is a good answer: leave sense out");
      ++outcomes;
    }
    if (const auto* n = t.get("no_answer")) {
      a.timedOut = Bool(*n, "no_answer");
      if (!a.timedOut) Refuse(*n, "no_answer = false says nothing: leave it out");
      ++outcomes;
    }
    if (outcomes > 1) {
      Fail(path, LineOf(t), "an answer is one of data, sense or no_answer");
    }
    d.canned.push_back(std::move(a));
  }

  // The node is required, must begin with /dev/ and may be at most 63 characters long. The
  // sub-tables are read in this fixed order, whatever their order in the file.
  ScenarioDrive ReadDrive(const toml::table& t) const {
    OnlyKeys(t,
             {"node", "host", "channel", "id", "lun", "open_error", "identification", "capability",
              "flash", "tray", "microcontroller", "fault", "answer"},
             "a [[drive]]");
    const auto* node = t.get("node");
    if (node == nullptr) Fail(path, LineOf(t), "a drive needs its node (e.g. \"/dev/sg0\")");
    ScenarioDrive sd;
    sd.node = Text(*node, "node", 63);
    if (sd.node.rfind("/dev/", 0) != 0) Refuse(*node, "node must begin with /dev/");
    // Each [[drive]] gets its own sim::Drive, so nothing set for one drive reaches another.
    sd.drive = std::make_shared<sim::Drive>();
    sd.line = LineOf(t);
    // An absent key gives 0, and a present one must lie in 0..high.
    auto number = [&](const char* key, long high) {
      const auto* n = t.get(key);
      return n == nullptr ? 0 : static_cast<int>(Integer(*n, key, 0, high));
    };
    sd.host = number("host", 255);
    sd.channel = number("channel", 255);
    sd.id = number("id", 255);
    sd.lun = number("lun", 255);
    if (const auto* e = t.get("open_error")) {
      // Exactly three errno names are accepted. Each is mapped to its <cerrno> constant, and no
      // numbers are allowed.
      const std::string name = Text(*e, "open_error", 8);
      if (name == "EBUSY") {
        sd.openErrno = EBUSY;
      } else if (name == "EACCES") {
        sd.openErrno = EACCES;
      } else if (name == "ENOENT") {
        sd.openErrno = ENOENT;
      } else {
        Refuse(*e, "open_error must be \"EBUSY\", \"EACCES\" or \"ENOENT\"");
      }
    }
    if (const auto* x = t.get("identification")) {
      ReadIdentification(Table(*x, "identification"), *sd.drive);
    }
    if (const auto* x = t.get("capability")) ReadCapability(Table(*x, "capability"), *sd.drive);
    if (const auto* x = t.get("flash")) ReadFlash(Table(*x, "flash"), *sd.drive);
    if (const auto* x = t.get("tray")) ReadTray(Table(*x, "tray"), *sd.drive);
    if (const auto* x = t.get("microcontroller")) {
      ReadMicrocontroller(Table(*x, "microcontroller"), *sd.drive);
    }
    if (const auto* x = t.get("fault")) {
      const auto* a = x->as_array();
      // [drive.fault] written once as a plain table is not an array of tables and is refused here.
      // This check also guarantees that as_table in the loop is never null.
      if (a == nullptr || !a->is_array_of_tables()) {
        Refuse(*x, "faults must be written as [[drive.fault]] tables");
      }
      for (const auto& f : *a) ReadFault(*f.as_table(), *sd.drive);
    }
    if (const auto* x = t.get("answer")) {
      const auto* a = x->as_array();
      if (a == nullptr || !a->is_array_of_tables()) {
        Refuse(*x, "answers must be written as [[drive.answer]] tables");
      }
      for (const auto& n : *a) ReadAnswer(*n.as_table(), *sd.drive);
    }
    return sd;
  }
};

}  // namespace

std::vector<ScenarioDrive> ReadScenarioText(const std::string& text, const std::string& path) {
  toml::table top;
  try {
    // The parser's own description and line are passed through Fail, so TOML syntax errors read
    // like the other refusals.
    top = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    Fail(path, static_cast<int>(e.source().begin.line), std::string(e.description()));
  }
  const Reader r{path};
  r.OnlyKeys(top, {"drive"}, "the scenario");
  const auto* drives = top.get("drive");
  // An empty text ends here as well. Its message carries no line: "s.toml: no [[drive]]".
  if (drives == nullptr || !drives->is_array_of_tables() || drives->as_array()->empty()) {
    Fail(path, "no [[drive]]: a scenario describes at least one drive");
  }
  std::vector<ScenarioDrive> out;
  std::set<std::string> nodes;
  for (const auto& d : *drives->as_array()) {
    out.push_back(r.ReadDrive(*d.as_table()));
    // A duplicate is detected only after its drive is read in full, so a bad value inside the
    // second copy is reported first. Otherwise the refusal names the second table's line.
    if (!nodes.insert(out.back().node).second) {
      r.Refuse(d, "node " + out.back().node + " is named twice");
    }
  }
  return out;
}

std::vector<ScenarioDrive> ReadScenario(const std::string& path) {
  // The file is read whole in binary mode, so the parser sees the bytes unchanged. An open failure
  // reports the errno text without a line.
  std::ifstream f(path, std::ios::binary);
  if (!f) Fail(path, std::strerror(errno));
  std::stringstream text;
  text << f.rdbuf();
  return ReadScenarioText(text.str(), path);
}

namespace {

// Takes the list by value and hands it back after every node is on the host, so callers of the
// Load functions get exactly what Read produced. The open error is set on the entry that AddNode
// returns.
std::vector<ScenarioDrive> AddToHost(std::vector<ScenarioDrive> drives, sim::Host& host) {
  for (const ScenarioDrive& sd : drives) {
    host.AddNode(sd.node, sd.drive, sd.host, sd.channel, sd.id, sd.lun).openErrno = sd.openErrno;
  }
  return drives;
}

}  // namespace

std::vector<ScenarioDrive> LoadScenarioText(const std::string& text, const std::string& path,
                                            sim::Host& host) {
  return AddToHost(ReadScenarioText(text, path), host);
}

std::vector<ScenarioDrive> LoadScenario(const std::string& path, sim::Host& host) {
  return AddToHost(ReadScenario(path), host);
}

}  // namespace ternavox::pack
