/*
 * Reads a package manifest from TOML into a Manifest and refuses the first form error it meets,
 * naming the file and the line of the value at fault. It also writes a Manifest back as TOML for
 * extract. ParseManifest loads the file and hands the text to ParseManifestText, which checks the
 * top-level keys and then each section through a Reader. Each Reader checker either returns a
 * checked value or throws through Fail. Images and their nested rules are read in file order,
 * named options are matched against OptionTable, and Quoted keeps the TOML written back valid
 * UTF-8.
 */
#include "tools/pack/manifest.h"

#include <toml++/toml.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "package/package.h"
#include "package/params.h"
#include "tools/pack/error.h"

namespace ternavox::pack {

// Built once, on the first call, and never changed afterwards, so the pointers that
// OptionValue::entry holds into this vector stay valid. Entries with position 0 are bits of the
// option bit byte; the others are option digits.
const std::vector<OptionEntry>& OptionTable() {
  static const std::vector<OptionEntry> specs = {
      {"auto_mode", kPosAutoMode, 0, false,
       "automatic run: no questions; every drive found is judged and updated where it needs it"},
      {"compare", kPosCompare, 0, true, "after an update, read the image back and compare"},
      {"check_disc", kPosCheckDisc, 0, false,
       "before an update, make sure no disc is in the drive and the tray is closed"},
      {"tray_out_before", 0, kBitTrayoutBefore, false,
       "before an update, open the tray and wait 3.5 seconds"},
      {"flash_all", kPosFlashAll, 0, false, "update the boot code too"},
      {"ask_when_current", kPosN2OMessage, 0, false,
       "interactive run: ask before updating a drive that needs no update"},
      {"equal_is_current", kPosN2NMessage, 0, false,
       "a drive with the image's revision needs no update"},
      {"never_flash_equal", kPosNFlashEq, 0, false,
       "a drive with the image's revision is never updated"},
      {"oem_variant", kPosTarn582Or3, 0, false,
       "choose between legacy images of format 4 and 5 by the drive's OEM tag"},
      {"skip_61c8_guard", kPosUnChk61C8, 0, false, "skip the model guard of the 61C8 drives"},
      {"mtbf", 0, kBitMTBF, false, "after an update, write the MTBF marker"},
      {"ls2nls", 0, kBitLS2NLS, false, "after an update, send the LS2NLS command"},
      {"numeric_scan", kPosNumeric, 0, false, "numeric node names (the scan sets its own)"},
  };
  return specs;
}

// Linear search over the named options. An option the manifest leaves out has no entry and gives
// nullptr.
const OptionValue* Manifest::Option(const std::string& name) const {
  for (const OptionValue& o : options) {
    if (name == o.entry->name) return &o;
  }
  return nullptr;
}

// Example: with dir "pkg", "fw.bin" becomes "pkg/fw.bin". The name "/tmp/fw.bin", or any name from
// a manifest given without a folder, comes back unchanged.
std::string Manifest::PathOf(const std::string& file) const {
  const std::filesystem::path p(file);
  if (p.is_absolute() || dir.empty()) return file;
  return (std::filesystem::path(dir) / p).string();
}

namespace {

constexpr const char* kValidVariants = "BSLPE";

// The line where toml++ saw the node begin, counted from 1, so each refusal points into the
// manifest.
int LineOf(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// Holds a reference to the manifest's path, so a Reader must not outlive that string. Refuse never
// returns, so each checker's code after a failed test runs only with a value of the right type.
struct Reader {
  const std::string& path;

  [[noreturn]] void Refuse(int line, const std::string& what) const { Fail(path, line, what); }

  // Checks the keys in table order and refuses at the first one missing from allowed. The where
  // text names the context in the message, for example " in a rule".
  void OnlyKeys(const toml::table& table, const std::set<std::string>& allowed,
                const std::string& where) const {
    for (const auto& [key, node] : table) {
      if (allowed.count(std::string(key.str())) == 0) {
        Refuse(LineOf(node), "unknown key \"" + std::string(key.str()) + "\"" + where);
      }
    }
  }

  // A printable ASCII text of at most maxLength characters.
  std::string Text(const toml::node& node, const std::string& key, std::size_t maxLength) const {
    const auto* s = node.as_string();
    if (s == nullptr) Refuse(LineOf(node), key + " must be a text in quotes");
    const std::string& text = s->get();
    for (char c : text) {
      // Both bounds are needed because char may be signed or unsigned. A byte of 0x80 or above is
      // below 0x20 when char is signed and above 0x7E when it is unsigned, so a UTF-8 letter such
      // as é is refused either way.
      if (c < 0x20 || c > 0x7E) {
        Refuse(LineOf(node), key + " holds a character other than printable ASCII");
      }
    }
    // The length is checked after the characters, so the text quoted in this message is printable
    // ASCII.
    if (text.size() > maxLength) {
      Refuse(LineOf(node), key + " \"" + text + "\" is " + std::to_string(text.size()) +
                               " characters long; at most " + std::to_string(maxLength) + " fit");
    }
    return text;
  }

  bool Bool(const toml::node& node, const std::string& key) const {
    const auto* b = node.as_boolean();
    if (b == nullptr) Refuse(LineOf(node), key + " must be true or false");
    return b->get();
  }

  long Integer(const toml::node& node, const std::string& key, long low, long high) const {
    const auto* i = node.as_integer();
    if (i == nullptr) Refuse(LineOf(node), key + " must be a whole number");
    const long value = static_cast<long>(i->get());
    if (value < low || value > high) {
      Refuse(LineOf(node), key + " " + std::to_string(value) + " is outside " +
                               std::to_string(low) + " .. " + std::to_string(high));
    }
    return value;
  }

  char Letter(const toml::node& node, const std::string& key, const char* allowed) const {
    const std::string text = Text(node, key, 1);
    // Text with a limit of 1 already refuses longer texts, so size != 1 catches only the empty
    // text. A null allowed accepts any printable character.
    if (text.size() != 1 || (allowed != nullptr && std::strchr(allowed, text[0]) == nullptr)) {
      Refuse(LineOf(node), key + " must be one letter" +
                               (allowed != nullptr ? std::string(" of ") + allowed : ""));
    }
    return text[0];
  }

  void NoMarkAtStart(const std::string& text, const std::string& key, int line) const {
    if (!text.empty() && text[0] == '#') {
      Refuse(line, key + " \"" + text + "\" begins with #, which marks an empty row");
    }
  }

  // One text of a rule: at most maxLength characters, not opening with the empty row's mark.
  void RuleText(const toml::table& t, const char* key, std::size_t maxLength, std::string& text,
                int& line) const {
    const auto* n = t.get(key);
    if (n == nullptr) return;
    text = Text(*n, key, maxLength);
    line = LineOf(*n);
    NoMarkAtStart(text, key, line);
  }

  Rule ReadRule(const toml::table& t, int line) const {
    // Every key is optional at this stage, so a rule with none of the four is accepted here.
    OnlyKeys(t, {"vendor", "product", "lowest", "highest"}, " in a rule");
    Rule r;
    r.line = line;
    RuleText(t, "vendor", kFcVendorLength, r.vendor, r.vendorLine);
    RuleText(t, "product", kFcProductLength, r.product, r.productLine);
    RuleText(t, "lowest", kFcBoundMaxLength, r.lowest, r.lowestLine);
    RuleText(t, "highest", kFcBoundMaxLength, r.highest, r.highestLine);
    return r;
  }

  Image ReadImage(const toml::table& t, int line) const {
    OnlyKeys(
        t, {"file", "variant", "format", "revision", "boot_revision", "start", "any_drive", "rule"},
        " in an image");
    Image img;
    img.line = line;
    const auto* file = t.get("file");
    // file, revision and boot_revision are required. variant and format keep the struct's default
    // 'B' when left out.
    if (file == nullptr) Refuse(line, "image without a file");
    img.file = Text(*file, "file", 4096);
    img.fileLine = LineOf(*file);
    if (img.file.empty()) Refuse(img.fileLine, "file must name a file");
    if (const auto* n = t.get("variant")) {
      img.variant = Letter(*n, "variant", kValidVariants);
      img.variantLine = LineOf(*n);
    }
    if (const auto* n = t.get("format")) {
      img.format = Letter(*n, "format", nullptr);
      img.formatLine = LineOf(*n);
    }
    const auto* revision = t.get("revision");
    if (revision == nullptr)
      Refuse(line, "image without a revision (the firmware revision it carries)");
    img.revision = Text(*revision, "revision", kNewRevisionMaxLength);
    img.revisionLine = LineOf(*revision);
    // Text already capped the length, so a revision here must hold from 4 to kNewRevisionMaxLength
    // characters.
    if (img.revision.size() < 4) {
      Refuse(img.revisionLine, "revision \"" + img.revision +
                                   "\" is shorter than the 4 characters of a drive's revision");
    }
    const auto* boot = t.get("boot_revision");
    if (boot == nullptr)
      Refuse(line, "image without a boot_revision (the boot code revision it carries)");
    img.bootRevision = Text(*boot, "boot_revision", kNewBootRevisionMaxLength);
    img.bootRevisionLine = LineOf(*boot);
    if (img.bootRevision.size() < 4) {
      Refuse(img.bootRevisionLine,
             "boot_revision \"" + img.bootRevision +
                 "\" is shorter than the 4 characters a drive's boot code revision has");
    }
    if (const auto* n = t.get("start")) {
      img.start = Integer(*n, "start", 0, static_cast<long>(kImageAreaSize));
      img.startLine = LineOf(*n);
    }
    if (const auto* n = t.get("rule")) {
      const auto* rules = n->as_array();
      // After this check every element is a table, so as_table below cannot give null.
      if (rules == nullptr || !rules->is_array_of_tables()) {
        Refuse(LineOf(*n), "rule must be written as [[image.rule]] tables");
      }
      for (const auto& rn : *rules) {
        // The count is checked before each push, so the rule that follows kRowsPerImage rules is
        // refused at its own line.
        if (img.rules.size() == static_cast<std::size_t>(kRowsPerImage)) {
          Refuse(LineOf(rn), "more than 8 rules for one image");
        }
        img.rules.push_back(ReadRule(*rn.as_table(), LineOf(rn)));
      }
    }
    // any_drive is read after the rules so the conflict check can see them; any_drive = false next
    // to rules passes.
    if (const auto* n = t.get("any_drive")) {
      img.anyDrive = Bool(*n, "any_drive");
      img.anyDriveLine = LineOf(*n);
      if (img.anyDrive && !img.rules.empty()) {
        Refuse(img.anyDriveLine,
               "any_drive = true, but the image has rules; keep the rules or any_drive, not both");
      }
    }
    return img;
  }

  void ReadOptions(const toml::table& t, Manifest& m) const {
    // Walks OptionTable rather than the file, so m.options follows the table's order whatever
    // order the manifest uses. Unknown keys are refused only afterwards, so a wrong value for a
    // known option is reported before an unknown name.
    for (const OptionEntry& entry : OptionTable()) {
      const auto* n = t.get(entry.name);
      if (n == nullptr) continue;
      OptionValue v;
      v.entry = &entry;
      v.line = LineOf(*n);
      const std::string key = entry.name;
      // compare takes "none" or "verify" as 0 or 1. true or false reach the refusal, and a whole
      // number reaches the integer branch only when the entry has a nonzero position.
      if (entry.compare && n->is_string()) {
        const std::string text = Text(*n, key, 16);
        if (text != "none" && text != "verify") {
          Refuse(v.line, "compare must be \"none\" or \"verify\"");
        }
        v.value = text == "verify" ? 1 : 0;
      } else if (n->is_boolean() && !entry.compare) {
        v.value = Bool(*n, key) ? 1 : 0;
      } else if (n->is_integer() && entry.position != 0) {
        v.value = static_cast<int>(Integer(*n, key, 0, 9));
        if (v.value > 1) {
          Refuse(v.line, key + " = " + std::to_string(v.value) +
                             " means nothing: an option is 0 (off) or 1 (on); write true or false");
        }
      } else {
        Refuse(v.line, entry.compare ? key + " must be \"none\" or \"verify\""
                                     : key + " must be true or false");
      }
      m.options.push_back(v);
    }
    for (const auto& [key, node] : t) {
      bool known = false;
      for (const OptionEntry& entry : OptionTable()) known = known || key.str() == entry.name;
      if (!known) Refuse(LineOf(node), "unknown option \"" + std::string(key.str()) + "\"");
    }
  }

  // A file name may be up to 4096 printable ASCII characters long, and must not be empty.
  std::string FileName(const toml::node& node, const std::string& key) const {
    const std::string name = Text(node, key, 4096);
    if (name.empty()) Refuse(LineOf(node), key + " must name a file");
    return name;
  }
};

}  // namespace

// Parses text as if it had been read from path. dir is kept apart from path, and PathOf later
// resolves the manifest's file names against it.
Manifest ParseManifestText(const std::string& text, const std::string& path,
                           const std::string& dir) {
  Manifest m;
  m.path = path;
  m.dir = dir;
  toml::table top;
  try {
    top = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::string what(e.description());
    // A TOML syntax error becomes a refusal at the line toml++ reports.
    Fail(path, static_cast<int>(e.source().begin.line), what);
  }
  const Reader r{path};
  r.OnlyKeys(top,
             {"title", "author", "handshake", "sealed", "key_material", "profiles", "base",
              "options", "image"},
             "");
  if (const auto* n = top.get("title")) {
    m.title = r.Text(*n, "title", kTitleMaxLength);
    m.titleLine = LineOf(*n);
    // rfind from position 0 tests whether the title starts with the prefix.
    if (m.title->rfind(kTitlePlaceholderPrefix, 0) == 0) {
      r.Refuse(m.titleLine, std::string("a title beginning with ") + kTitlePlaceholderPrefix +
                                " shows the built-in title; leave title out for that");
    }
  }
  // handshake is read before author because the author check below depends on it.
  if (const auto* n = top.get("handshake")) {
    m.handshake = r.Bool(*n, "handshake");
    m.handshakeLine = LineOf(*n);
  }
  if (const auto* n = top.get("author")) {
    m.author = r.Text(*n, "author", kAuthorMaxLength);
    m.authorLine = LineOf(*n);
    // Only an author that fills all kAuthorMaxLength characters reaches the handshake position.
    // Then handshake must be off and that character must not be an asterisk.
    if (m.author->size() == static_cast<std::size_t>(kAuthorMaxLength)) {
      if (m.handshake) {
        r.Refuse(m.authorLine,
                 "with handshake = true the author has at most 19 characters: the "
                 "20th is the handshake flag");
      }
      if ((*m.author)[kAuthorHandshakeIndex] == '*') {
        r.Refuse(m.authorLine,
                 "an asterisk as the author's 20th character turns on the "
                 "handshake; write handshake = true for that");
      }
    }
  }
  if (const auto* n = top.get("sealed")) {
    m.sealed = r.Bool(*n, "sealed");
    m.sealedLine = LineOf(*n);
  }
  if (const auto* n = top.get("key_material")) {
    m.keyMaterial = r.FileName(*n, "key_material");
    m.keyMaterialLine = LineOf(*n);
  }
  if (const auto* n = top.get("profiles")) {
    m.profiles = r.FileName(*n, "profiles");
    m.profilesLine = LineOf(*n);
  }
  if (const auto* n = top.get("base")) {
    m.base = r.FileName(*n, "base");
    m.baseLine = LineOf(*n);
  }
  if (const auto* n = top.get("options")) {
    const auto* t = n->as_table();
    if (t == nullptr) r.Refuse(LineOf(*n), "options must be a table: [options]");
    m.optionsLine = LineOf(*n);
    r.ReadOptions(*t, m);
  }
  if (const auto* n = top.get("image")) {
    const auto* images = n->as_array();
    if (images == nullptr || !images->is_array_of_tables()) {
      r.Refuse(LineOf(*n), "image must be written as [[image]] tables");
    }
    for (const auto& in : *images) {
      // The count is checked before each push, so the image that follows kMaxImages images is
      // refused at its own line.
      if (m.images.size() == static_cast<std::size_t>(kMaxImages)) {
        r.Refuse(LineOf(in), "more than 4 images; a package holds 1 to 4");
      }
      m.images.push_back(r.ReadImage(*in.as_table(), LineOf(in)));
    }
  }
  return m;
}

Manifest ParseManifest(const std::string& path) {
  // A folder opens and reads as an empty text, which would pass for a manifest without images.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    Fail(path, "is a directory; give the manifest file (TOML) itself");
  }
  // Read in binary mode so the text reaches toml++ byte for byte, line endings included.
  std::ifstream f(path, std::ios::binary);
  if (!f) Fail(path, std::strerror(errno));
  std::stringstream text;
  text << f.rdbuf();
  if (f.bad()) Fail(path, "read error");
  // For a bare file name such as "m.toml" the parent path is empty, and PathOf then leaves file
  // names as written.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return ParseManifestText(text.str(), path, dir);
}

namespace {

// The code point of the UTF-8 sequence that starts at text[i] and its length in bytes, or 0 when
// the bytes there are no valid sequence (a stray or missing continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF).
std::size_t Utf8At(const std::string& text, std::size_t i, uint32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  uint32_t least = 0;
  // Lead bytes C0 and C1, and those above F4, are refused outright because they only begin
  // overlong forms or code points past U+10FFFF. A continuation byte in lead position also falls
  // to the else branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
    codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
    codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid. i is below size, so the subtraction
  // cannot wrap.
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0u) != 0x80u) return 0;
    // Example: é as C3 A9 starts at 0x03, then (0x03 << 6) | 0x29 gives 0xE9, which is at least
    // 0x80, so length 2 is returned.
    codePoint = (codePoint << 6) | (c & 0x3Fu);
  }
  // The least value for each length refuses the overlong forms the lead check lets through. For
  // example, E0 80 80 decodes to 0, which is below 0x800.
  if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

void AppendEscape(std::string& out, uint32_t codePoint) {
  char esc[16];
  // Writes at least four hex digits. Every code point passed here, a control character or U+FFFD,
  // fits in four.
  snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(codePoint));
  out += esc;
}

}  // namespace

std::string Quoted(const std::string& text) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    // The quote and the backslash are the two characters a basic string must escape with a
    // backslash.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      ++i;
    } else if (u < 0x20 || u == 0x7F) {
      AppendEscape(out, u);
      ++i;
    } else if (u < 0x80) {
      out += c;
      ++i;
    } else {
      uint32_t codePoint = 0;
      const std::size_t length = Utf8At(text, i, codePoint);
      if (length == 0) {
        // A byte that is no UTF-8: JSON and TOML texts cannot carry it.
        AppendEscape(out, kReplacement);
        ++i;
      } else if (codePoint < 0xA0) {
        AppendEscape(out, codePoint);  // a C1 control character
        i += length;
      } else {
        // A valid sequence is copied unchanged, all of its bytes at once.
        out.append(text, i, length);
        i += length;
      }
    }
  }
  return out + "\"";
}

// Writes only keys that ParseManifestText accepts. Title, author and the file names appear only
// when present, handshake and sealed always, and options in m.options order. Each image's variant
// and format appear even at their default. Empty rule fields are left out, which reads back as
// empty again, and no source lines are written.
std::string ManifestToml(const Manifest& m) {
  std::ostringstream out;
  out << "# ternavox package manifest (see ternavox-package(5))\n";
  if (m.title) out << "title = " << Quoted(*m.title) << "\n";
  if (m.author) out << "author = " << Quoted(*m.author) << "\n";
  out << "handshake = " << (m.handshake ? "true" : "false") << "\n";
  out << "sealed = " << (m.sealed ? "true" : "false") << "\n";
  if (m.keyMaterial) out << "key_material = " << Quoted(*m.keyMaterial) << "\n";
  if (m.profiles) out << "profiles = " << Quoted(*m.profiles) << "\n";
  if (m.base) out << "base = " << Quoted(*m.base) << "\n";
  out << "\n[options]\n";
  for (const OptionValue& o : m.options) {
    out << o.entry->name << " = ";
    // The compare option is written as "verify" or "none", and other options as true or false for
    // 0 or 1. Any value above 1 is written as a bare number.
    if (o.entry->compare && o.value <= 1) {
      out << (o.value == 1 ? "\"verify\"" : "\"none\"");
    } else if (o.value <= 1 && !o.entry->compare) {
      out << (o.value == 1 ? "true" : "false");
    } else {
      out << o.value;
    }
    out << "\n";
  }
  for (const Image& img : m.images) {
    out << "\n[[image]]\n";
    out << "file = " << Quoted(img.file) << "\n";
    out << "variant = " << Quoted(std::string(1, img.variant)) << "\n";
    out << "format = " << Quoted(std::string(1, img.format)) << "\n";
    out << "revision = " << Quoted(img.revision) << "\n";
    out << "boot_revision = " << Quoted(img.bootRevision) << "\n";
    // start is written only when the manifest set it, so reading the output back keeps the default
    // placement.
    if (img.start) out << "start = " << *img.start << "\n";
    if (img.anyDrive) out << "any_drive = true\n";
    for (const Rule& r : img.rules) {
      out << "\n[[image.rule]]\n";
      if (!r.vendor.empty()) out << "vendor = " << Quoted(r.vendor) << "\n";
      if (!r.product.empty()) out << "product = " << Quoted(r.product) << "\n";
      if (!r.lowest.empty()) out << "lowest = " << Quoted(r.lowest) << "\n";
      if (!r.highest.empty()) out << "highest = " << Quoted(r.highest) << "\n";
    }
  }
  return out.str();
}

}  // namespace ternavox::pack
