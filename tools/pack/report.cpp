/*
 * Builds inspect's report on a program's package, once as text and once as JSON, from the same
 * helpers. These cover the image fields, a SHA-256 of each plain image, each image's rules read
 * from its flash-control rows, the option values, and the state of the profile tables and digests.
 * Both outputs stop early for a package whose check failed and for an unfilled package.
 */
#include "tools/pack/report.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "package/params.h"

namespace ternavox::pack {
namespace {

std::string Hex(const unsigned char* data, std::size_t size) {
  std::string out;
  char byte[3];
  for (std::size_t i = 0; i < size; ++i) {
    // Each byte becomes two lowercase hex digits, and the three-byte buffer holds them plus the
    // NUL; for example, 10 gives "0a".
    snprintf(byte, sizeof byte, "%02x", data[i]);
    out += byte;
  }
  return out;
}

std::string Sha256(const PackageSection& plain, int n) {
  unsigned char digest[kImageDigestSize];
  // An empty string stands for a digest that could not be computed.
  if (!ImageDigest(plain.BinBuf + ImageStart(plain, n), ImageSize(plain, n), digest)) return "";
  return Hex(digest, sizeof digest);
}

std::string DigestState(const ProgramPackage& pp) {
  if (!pp.hasDigest) return "missing";
  // Reports missing when the program has no digest section, and otherwise filled or zero as
  // decided by DigestFilled.
  return DigestFilled(*pp.digest) ? "filled" : "zero";
}

// A rule's field text as the row stores it (up to its NUL).
std::string RowText(const char* row, int offset, std::size_t width) {
  // strnlen stops at width, so a field filled to its full width without a NUL is still read within
  // bounds.
  return std::string(row + offset, strnlen(row + offset, width));
}

struct RuleTexts {
  std::string vendor, product, lowest, highest;
};

std::vector<RuleTexts> Rules(const PackageSection& p, int n) {
  std::vector<RuleTexts> rules;
  for (int r = 0; r < kRowsPerImage; ++r) {
    const char* row = FlashControlRow(p, n, r);
    // A row whose low-revision field starts with '#' ends the image's rules, and the rows after it
    // are not read.
    if (row[kFcLowRevOffset] == '#') break;
    rules.push_back({RowText(row, kFcVendorOffset, kFcVendorFieldSize),
                     RowText(row, kFcProductOffset, kFcProductFieldSize),
                     RowText(row, kFcLowRevOffset, kFcRevFieldSize),
                     RowText(row, kFcHighRevOffset, kFcRevFieldSize)});
  }
  return rules;
}

std::string OptionText(const OptionValue& o) {
  // Values 0 and 1 print as the quoted words "none" and "verify" for compare entries, and as true
  // and false otherwise. Any larger value prints as a number.
  if (o.entry->compare && o.value <= 1) return o.value == 1 ? "\"verify\"" : "\"none\"";
  if (!o.entry->compare && o.value <= 1) return o.value == 1 ? "true" : "false";
  return std::to_string(o.value);
}

std::string ImageText(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

}  // namespace

std::string InspectText(const ProgramPackage& pp) {
  std::ostringstream out;
  out << "program: " << pp.path << "\n";
  // A package refused by its check prints only the reason and nothing read from its contents.
  if (pp.check.fault != PackageFault::kNone) {
    out << "broken package, refused at start-up: " << pp.checkReason << "\n";
    return out.str();
  }
  const PackageSection& p = *pp.plain;
  if (Unfilled(p)) {
    out << "no package (the program as built: \"No BIN file specified !\")\n";
    return out.str();
  }
  const Extracted x = DescribePackage(pp);
  const Manifest& m = x.manifest;
  out << "title: " << (m.title ? Quoted(*m.title) : "(the built-in title)") << "\n";
  out << "author: " << (m.author ? Quoted(*m.author) : "(none)") << "\n";
  out << "handshake: " << (m.handshake ? "on" : "off") << "\n";
  out << "sealed: " << (m.sealed ? "yes" : "no") << "\n";
  out << "options:\n";
  for (const OptionValue& o : m.options) {
    char line[160];
    // Name and value are padded to 17 and 9 columns, and snprintf cuts any line longer than the
    // 160-byte buffer.
    snprintf(line, sizeof line, "  %-17s = %-9s %s\n", o.entry->name, OptionText(o).c_str(),
             o.entry->meaning);
    out << line;
  }
  for (int n = 0; n < ImageCount(p); ++n) {
    out << "image " << n + 1 << ": offset " << ImageStart(p, n) << ", " << ImageSize(p, n)
        << " bytes, variant " << ImageVariantLetter(p, n) << ", format " << ImageFormatLetter(p, n)
        << ", revision " << Quoted(ImageText(NewRevision(p, n), kNewRevisionMaxLength))
        << ", boot revision " << Quoted(ImageText(NewBootRevision(p, n), kNewBootRevisionMaxLength))
        << ", " << (m.sealed ? "sealed" : "plain") << "\n";
    // The digest is taken of the plain image whether or not the package is sealed.
    out << "  sha256 " << Sha256(p, n) << " (of the plain image)\n";
    const std::vector<RuleTexts> rules = Rules(p, n);
    if (rules.empty()) out << "  no rules: every drive takes this image\n";
    int k = 0;
    for (const RuleTexts& r : rules) {
      out << "  rule " << ++k << ": vendor " << (r.vendor.empty() ? "(any)" : Quoted(r.vendor))
          << ", product " << (r.product.empty() ? "(any)" : Quoted(r.product)) << ", revisions "
          << (r.lowest.empty() ? "(any)" : Quoted(r.lowest)) << " .. "
          << (r.highest.empty() ? "(any)" : Quoted(r.highest)) << "\n";
    }
  }
  out << "profile tables: " << (ProfilesPresent(*pp.profiles) ? "present" : "none") << "\n";
  out << "image digests: " << DigestState(pp) << "\n";
  return out.str();
}

std::string InspectJson(const ProgramPackage& pp) {
  std::ostringstream out;
  out << "{\n  \"program\": " << Quoted(pp.path) << ",\n";
  if (pp.check.fault != PackageFault::kNone) {
    out << "  \"broken\": " << Quoted(pp.checkReason) << "\n}\n";
    return out.str();
  }
  const PackageSection& p = *pp.plain;
  if (Unfilled(p)) {
    // An unfilled package reports an empty image list and no other fields.
    out << "  \"images\": []\n}\n";
    return out.str();
  }
  const Extracted x = DescribePackage(pp);
  const Manifest& m = x.manifest;
  out << "  \"title\": " << (m.title ? Quoted(*m.title) : "null") << ",\n";
  out << "  \"author\": " << (m.author ? Quoted(*m.author) : "null") << ",\n";
  out << "  \"handshake\": " << (m.handshake ? "true" : "false") << ",\n";
  out << "  \"sealed\": " << (m.sealed ? "true" : "false") << ",\n";
  out << "  \"options\": {";
  // sep is a newline before the first entry and a comma plus newline after it, so no trailing
  // comma appears.
  const char* sep = "\n";
  for (const OptionValue& o : m.options) {
    out << sep << "    " << Quoted(o.entry->name) << ": " << OptionText(o);
    sep = ",\n";
  }
  out << "\n  },\n  \"images\": [";
  sep = "\n";
  for (int n = 0; n < ImageCount(p); ++n) {
    out << sep << "    {\n";
    out << "      \"offset\": " << ImageStart(p, n) << ",\n";
    out << "      \"size\": " << ImageSize(p, n) << ",\n";
    // Single letters are written as one-character JSON strings.
    out << "      \"variant\": " << Quoted(std::string(1, ImageVariantLetter(p, n))) << ",\n";
    out << "      \"format\": " << Quoted(std::string(1, ImageFormatLetter(p, n))) << ",\n";
    out << "      \"revision\": " << Quoted(ImageText(NewRevision(p, n), kNewRevisionMaxLength))
        << ",\n";
    out << "      \"boot_revision\": "
        << Quoted(ImageText(NewBootRevision(p, n), kNewBootRevisionMaxLength)) << ",\n";
    out << "      \"sha256\": " << Quoted(Sha256(p, n)) << ",\n";
    out << "      \"sealed\": " << (m.sealed ? "true" : "false") << ",\n";
    out << "      \"rules\": [";
    const char* rsep = "\n";
    for (const RuleTexts& r : Rules(p, n)) {
      out << rsep << "        {\"vendor\": " << Quoted(r.vendor)
          << ", \"product\": " << Quoted(r.product) << ", \"lowest\": " << Quoted(r.lowest)
          << ", \"highest\": " << Quoted(r.highest) << "}";
      rsep = ",\n";
    }
    // rsep still being a newline means no rule was written, so the list closes at once as [].
    // Otherwise the closing bracket goes on its own line.
    out << (std::strcmp(rsep, "\n") == 0 ? "]\n" : "\n      ]\n") << "    }";
    sep = ",\n";
  }
  out << "\n  ],\n";
  out << "  \"profile_tables\": " << (ProfilesPresent(*pp.profiles) ? "true" : "false") << ",\n";
  out << "  \"digest\": " << Quoted(DigestState(pp)) << "\n}\n";
  return out.str();
}

}  // namespace ternavox::pack
