// The package manifest: a TOML file that says what goes into a package (title, author or
// handshake, options by name, up to four images with their rules, sealing, profile tables), with
// the line each value came from, so every refusal can name it. man/ternavox-package.5 documents
// the format; ParseManifest reads it and ManifestToml writes it back (extract).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ternavox::pack {

// One option of the package by name: an option digit at a position of the option slot, or a bit
// of the option bit byte.
struct OptionEntry {
  const char* name;
  int position;  // option digit position (2..31), or 0 for a bit
  int bit;       // mask in the option bit byte, or 0 for a digit
  bool compare;  // the compare option: "none" or "verify" instead of true or false
  const char* meaning;
};

// Every option the package parameters know, in the order the manifest and inspect list them.
const std::vector<OptionEntry>& OptionTable();

struct Rule {
  std::string vendor;   // as the drive reports it; padded with blanks to 8 characters
  std::string product;  // padded with blanks to 16 characters
  std::string lowest;   // lowest current revision, inclusive; empty: no lower bound
  std::string highest;  // highest current revision, inclusive; empty: no upper bound
  int line = 0;
  int vendorLine = 0, productLine = 0, lowestLine = 0, highestLine = 0;
};

struct Image {
  int line = 0;
  std::string file;  // relative to the manifest's folder
  int fileLine = 0;
  char variant = 'B';  // B plain; S, L, P, E select model-specific rules
  int variantLine = 0;
  char format = 'B';  // B vendor update commands; any other letter the legacy format
  int formatLine = 0;
  std::string revision;  // new firmware revision
  int revisionLine = 0;
  std::string bootRevision;  // new boot-code revision
  int bootRevisionLine = 0;
  std::optional<long> start;  // offset in the image area; default right behind the image before
  int startLine = 0;
  std::vector<Rule> rules;
  // The image has no rules on purpose: it fits every drive of every maker. Without it build
  // refuses an image without rules.
  bool anyDrive = false;
  int anyDriveLine = 0;
};

struct OptionValue {
  const OptionEntry* entry = nullptr;
  int value = 0;  // the digit (0..9), or 0/1 for a bit
  int line = 0;
};

struct Manifest {
  std::string path;  // the manifest file, for messages
  std::string dir;   // files are named relative to this folder

  std::optional<std::string> title;
  int titleLine = 0;
  std::optional<std::string> author;
  int authorLine = 0;
  bool handshake = false;
  int handshakeLine = 0;
  bool sealed = false;
  int sealedLine = 0;
  std::optional<std::string> keyMaterial;  // 256-byte file
  int keyMaterialLine = 0;
  std::optional<std::string> profiles;  // profile tables file
  int profilesLine = 0;
  std::optional<std::string> base;  // plain package section that build starts from
  int baseLine = 0;
  int optionsLine = 0;
  std::vector<OptionValue> options;  // in the order of OptionTable
  std::vector<Image> images;

  // The value of a named option, or nullptr when the manifest does not name it.
  const OptionValue* Option(const std::string& name) const;
  // A file the manifest names, as a path from the current folder.
  std::string PathOf(const std::string& file) const;
};

// Reads and checks the form of a manifest (types, names, text lengths); the package-level checks
// are build's. Throws PackError naming the file and line.
Manifest ParseManifest(const std::string& path);
Manifest ParseManifestText(const std::string& text, const std::string& path,
                           const std::string& dir);
// The manifest as TOML text, in the form ParseManifest reads.
std::string ManifestToml(const Manifest& m);

// Text as a TOML or JSON basic string, quoted: printable ASCII and UTF-8 characters as they are,
// control characters (C0, DEL, C1) escaped, and every byte that is no UTF-8 as an escaped U+FFFD,
// so the result is valid UTF-8 whatever the text holds.
std::string Quoted(const std::string& text);

}  // namespace ternavox::pack
