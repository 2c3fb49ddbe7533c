/*
 * Reads a TOML scenario file and builds one emulated sim::Drive from the [[drive]] table at a
 * given index. LoadScenario parses the file and turns toml++ parse errors into ScenarioError with
 * path and line. It checks that the top level holds only drive tables, picks the indexed one and
 * hands it to Reader::Drive. Reader::Drive fans out to one method per sub-table; each first
 * rejects unknown keys, then converts every present key through typed checkers that throw
 * ScenarioError naming the offending node's line. Absent keys leave the drive's defaults
 * untouched.
 */
#include "tests/vm/server/scenario.h"

#include <toml++/toml.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <set>

namespace ternavox::vmtest {
namespace {

// Holds only the path for messages. Every checker either returns a converted value or throws, so a
// refusal abandons the partly filled drive, which Drive owns locally until it returns.
class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  // The line comes from the node's source region in toml++, giving e.g. "PATH:12: bank_count must
  // be a whole number". Being noreturn lets callers dereference a pointer right after its null
  // check.
  [[noreturn]] void Refuse(const toml::node& node, const std::string& what) const {
    throw ScenarioError(path_ + ":" + std::to_string(node.source().begin.line) + ": " + what);
  }

  const toml::table& Table(const toml::node& node, const std::string& key) const {
    const auto* t = node.as_table();
    if (t == nullptr) Refuse(node, key + " must be a table");
    return *t;
  }

  // Checks one level only; nested tables are checked by the methods that read them. The first
  // unknown key is reported at its value's line.
  void OnlyKeys(const toml::table& t, const std::set<std::string>& allowed,
                const std::string& where) const {
    for (const auto& [key, node] : t) {
      if (allowed.count(std::string(key.str())) == 0) {
        Refuse(node, "unknown key \"" + std::string(key.str()) + "\" in " + where);
      }
    }
  }

  // Checks run in order: type, then characters, then length in bytes. Any byte outside 0x20..0x7E
  // is refused, whatever the signedness of char, so no non-ASCII UTF-8 text gets through.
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

  // Text of exactly width characters, or padded with blanks to width.
  std::string Padded(const toml::node& node, const std::string& key, std::size_t width,
                     bool exact = false) const {
    // Text already refuses anything longer than width, so the resize below only pads and never
    // cuts. Example: vendor "ACME" at width 8 becomes "ACME" plus four blanks.
    std::string text = Text(node, key, width);
    if (exact && text.size() != width) {
      Refuse(node, key + " must be " + std::to_string(width) + " characters");
    }
    text.resize(width, ' ');
    return text;
  }

  // Bounds are inclusive. A float such as 1.0 is not a TOML integer and is refused. Example
  // message: "bank_count 300 is outside 0 .. 255".
  int64_t Integer(const toml::node& node, const std::string& key, int64_t low,
                  int64_t high) const {
    const auto* i = node.as_integer();
    if (i == nullptr) Refuse(node, key + " must be a whole number");
    const int64_t v = i->get();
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

  // The array must have exactly N elements, each a whole number 0..255. A bad element is reported
  // at that element's own line.
  template <std::size_t N>
  std::array<uint8_t, N> Bytes(const toml::node& node, const std::string& key) const {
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
    // Text caps the length at 32, so this check only has to catch shorter text.
    const std::string text = Text(node, key, 32);
    if (text.size() != 32) Refuse(node, key + " must be 32 hex digits");
    std::array<uint8_t, 16> out{};
    for (std::size_t i = 0; i < 32; ++i) {
      const char c = text[i];
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
        Refuse(node, key + " must be 32 hex digits");
      }
      const int v = std::isdigit(static_cast<unsigned char>(c)) != 0
                        ? c - '0'
                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
      // Two digits fill one byte, high nibble first, in either case. Example: "1F" gives (0 << 4 |
      // 1) << 4 | 15 = 0x1F in out[0].
      out[i / 2] = static_cast<uint8_t>(out[i / 2] << 4 | v);
    }
    return out;
  }

  // Vendor and product are padded to 8 and 16, revision must be exactly 4. Vendor_specific is
  // padded to the size of the drive's field.
  void Identification(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t, {"vendor", "product", "revision", "vendor_specific"}, "[drive.identification]");
    if (const auto* n = t.get("vendor")) d.id.vendor = Padded(*n, "vendor", 8);
    if (const auto* n = t.get("product")) d.id.product = Padded(*n, "product", 16);
    if (const auto* n = t.get("revision")) d.id.revision = Padded(*n, "revision", 4, true);
    if (const auto* n = t.get("vendor_specific")) {
      const std::string text = Padded(*n, "vendor_specific", d.id.vendorSpecific.size());
      std::copy(text.begin(), text.end(), d.id.vendorSpecific.begin());
    }
  }

  void Capability(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t,
             {"extended_inquiry", "tag", "bank_count", "update_flags", "boot_revision",
              "protection", "transfer_key", "transfer_iv", "zones"},
             "[drive.capability]");
    sim::VendorState& v = d.vendor;
    // Each key is optional; a key left out keeps the drive's existing value.
    if (const auto* n = t.get("extended_inquiry")) v.extendedInquiry = Bool(*n, "extended_inquiry");
    if (const auto* n = t.get("tag")) v.tag = Padded(*n, "tag", 8);
    if (const auto* n = t.get("bank_count")) {
      v.bankCount = static_cast<uint8_t>(Integer(*n, "bank_count", 0, 255));
    }
    if (const auto* n = t.get("update_flags")) {
      v.updateFlags = static_cast<uint8_t>(Integer(*n, "update_flags", 0, 255));
    }
    if (const auto* n = t.get("boot_revision")) {
      v.bootRevision = Padded(*n, "boot_revision", 4, true);
    }
    if (const auto* n = t.get("protection")) {
      v.demandsProtection = Bool(*n, "protection");
      // Protection sets both fields together, true giving capability 0x01. Without the key neither
      // changes.
      v.cipherCapability = v.demandsProtection ? 0x01 : 0x00;
    }
    if (const auto* n = t.get("transfer_key")) v.transferKey = Hex16(*n, "transfer_key");
    if (const auto* n = t.get("transfer_iv")) v.transferIv = Hex16(*n, "transfer_iv");
    if (const auto* n = t.get("zones")) {
      const auto* a = n->as_array();
      if (a == nullptr) Refuse(*n, "zones must be an array of { type, first, last } tables");
      // Zones are appended to whatever the drive already holds. A zone key left out keeps
      // sim::Zone's default, and first and last are limited to 24 bits.
      for (const auto& zn : *a) {
        const toml::table& z = Table(zn, "a zone");
        OnlyKeys(z, {"type", "first", "last"}, "a zone");
        sim::Zone zone;
        if (const auto* x = z.get("type")) zone.type = static_cast<uint8_t>(Integer(*x, "type", 0, 255));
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

  // The flash contents themselves are not described, so erased = true is the only accepted value
  // and changes nothing.
  void Flash(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t, {"chip", "erased", "corrupt_at"}, "[drive.flash]");
    if (const auto* n = t.get("chip")) d.vendor.flashId = Bytes<4>(*n, "chip");
    if (const auto* n = t.get("erased")) {
      if (!Bool(*n, "erased")) Refuse(*n, "erased = false needs contents, which are not offered");
    }
    if (const auto* n = t.get("corrupt_at")) {
      d.vendor.corruptFlashAt = static_cast<uint32_t>(Integer(*n, "corrupt_at", 0, 0xFFFFFF));
    }
  }

  void Tray(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t, {"loading", "open", "disc", "spin_up_us"}, "[drive.tray]");
    if (const auto* n = t.get("loading")) {
      // The length limit of 8 only bounds the text; only the three words below are accepted.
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
      d.mmc.spinUpUs = static_cast<uint64_t>(Integer(*n, "spin_up_us", 0, 60000000));
    }
  }

  void Microcontroller(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(t, {"present"}, "[drive.microcontroller]");
    if (const auto* n = t.get("present")) d.micro.present = Bool(*n, "present");
  }

  // Kind and opcode are required, and the missing-key refusal points at the fault table's line.
  // The shared fields are converted before kind is matched, so a bad nth is reported even when the
  // kind is unknown.
  void Fault(const toml::table& t, sim::Drive& d) const {
    OnlyKeys(
        t, {"kind", "opcode", "sub_byte", "sub_value", "nth", "repeat", "sense", "keep", "late_us"},
        "a [[drive.fault]]");
    const auto* kind = t.get("kind");
    const auto* opcode = t.get("opcode");
    if (kind == nullptr || opcode == nullptr) Refuse(t, "a fault needs kind and opcode");
    sim::CommandFault f;
    f.opcode = static_cast<uint8_t>(Integer(*opcode, "opcode", 0, 255));
    if (const auto* n = t.get("sub_byte")) f.subByte = static_cast<int>(Integer(*n, "sub_byte", 1, 11));
    if (const auto* n = t.get("sub_value")) {
      f.subValue = static_cast<uint8_t>(Integer(*n, "sub_value", 0, 255));
    }
    if (const auto* n = t.get("nth")) f.nth = static_cast<int>(Integer(*n, "nth", 1, 1000000));
    if (const auto* n = t.get("repeat")) f.repeat = Bool(*n, "repeat");
    const std::string k = Text(*kind, "kind", 8);
    if (k == "fail") {
      // Without sense, a fail fault keeps CommandFault's default sense.
      if (const auto* n = t.get("sense")) {
        const auto s = Bytes<3>(*n, "sense");
        f.sense = sim::Sense{s[0], s[1], s[2]};
      }
    } else if (k == "short") {
      // Keep and late_us are only read for their own kinds; other kinds accept them as allowed
      // keys but ignore them.
      const auto* n = t.get("keep");
      if (n == nullptr) Refuse(*kind, "a short fault needs keep (the bytes that reach the host)");
      f.keep = static_cast<uint32_t>(Integer(*n, "keep", 0, 65536));
      f.sense = sim::kGood;
    } else if (k == "lie") {
      f.lie = true;
      f.sense = sim::kGood;
    } else if (k == "late") {
      const auto* n = t.get("late_us");
      if (n == nullptr) Refuse(*kind, "a late fault needs late_us");
      // The upper bound is one hour in microseconds, 3600 × 1000000.
      f.lateUs = static_cast<uint64_t>(Integer(*n, "late_us", 1, 3600LL * 1000000LL));
      f.sense = sim::kGood;
    } else {
      Refuse(*kind, "kind must be \"fail\", \"short\", \"lie\" or \"late\"");
    }
    d.faults.push_back(f);
  }

  // Node and SCSI address keys are type- and range-checked and then dropped. Open_error is refused
  // whenever present, even with value 0.
  std::shared_ptr<sim::Drive> Drive(const toml::table& t) const {
    OnlyKeys(t,
             {"node", "host", "channel", "id", "lun", "open_error", "identification", "capability",
              "flash", "tray", "fault", "microcontroller"},
             "a [[drive]]");
    // The kernel gives the served drive its node and address; they are checked, not used.
    if (const auto* n = t.get("node")) Text(*n, "node", 63);
    for (const char* key : {"host", "channel", "id", "lun"}) {
      if (const auto* n = t.get(key)) Integer(*n, key, 0, 255);
    }
    if (const auto* n = t.get("open_error")) {
      Refuse(*n, "open_error is a fault of the emulated host, not of a served drive");
    }
    auto d = std::make_shared<sim::Drive>();
    // Each sub-table goes through Table, so a key such as tray = 1 is refused instead of being
    // skipped.
    if (const auto* x = t.get("identification")) {
      Identification(Table(*x, "identification"), *d);
    }
    if (const auto* x = t.get("capability")) Capability(Table(*x, "capability"), *d);
    if (const auto* x = t.get("flash")) Flash(Table(*x, "flash"), *d);
    if (const auto* x = t.get("tray")) Tray(Table(*x, "tray"), *d);
    if (const auto* x = t.get("microcontroller")) {
      Microcontroller(Table(*x, "microcontroller"), *d);
    }
    if (const auto* x = t.get("fault")) {
      const auto* a = x->as_array();
      if (a == nullptr || !a->is_array_of_tables()) {
        Refuse(*x, "faults must be written as [[drive.fault]] tables");
      }
      // as_table cannot be null here, because is_array_of_tables was checked above.
      for (const auto& f : *a) Fault(*f.as_table(), *d);
    }
    return d;
  }

 private:
  std::string path_;
};

}  // namespace

// A toml++ parse error carries its own source position, so its message takes the same PATH:LINE:
// form as the reader's refusals.
std::shared_ptr<sim::Drive> LoadScenario(const std::string& path, int index) {
  toml::table top;
  try {
    top = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    throw ScenarioError(path + ":" + std::to_string(e.source().begin.line) + ": " +
                        std::string(e.description()));
  }
  const Reader r(path);
  // Only "drive" may appear at the top level, and it must be an array of tables. A single [drive]
  // table is refused.
  r.OnlyKeys(top, {"drive"}, "the scenario");
  const auto* drives = top.get("drive");
  if (drives == nullptr || !drives->is_array_of_tables()) {
    throw ScenarioError(path + ": no [[drive]]: a scenario describes at least one drive");
  }
  const toml::array& all = *drives->as_array();
  if (index < 0 || static_cast<std::size_t>(index) >= all.size()) {
    throw ScenarioError(path + ": no drive " + std::to_string(index) + " (it describes " +
                        std::to_string(all.size()) + ")");
  }
  // Only the indexed drive's keys are read; the other [[drive]] tables are just required to be
  // tables.
  return r.Drive(*all.get(static_cast<std::size_t>(index))->as_table());
}

}  // namespace ternavox::vmtest
