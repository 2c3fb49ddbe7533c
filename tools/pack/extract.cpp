// Reading a program's package back out: the manifest that describes it (extract) and the checks
// of verify.
#include <algorithm>
#include <cstring>

#include "crypto/unseal.h"
#include "eligibility/constraint.h"
#include "flash/legacy.h"
#include "package/params.h"
#include "tools/pack/error.h"
#include "tools/pack/packer.h"

namespace ternavox::pack {
namespace {

constexpr const char* kBaseFile = "base.bin";
constexpr const char* kKeyMaterialFile = "key-material.bin";
constexpr const char* kProfilesFile = "profiles.bin";

bool Printable(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The text of a field of width bytes up to its NUL; false when it has no NUL within the field or
// holds a character the manifest cannot write.
bool FieldText(const char* field, std::size_t width, std::string& out) {
  const std::size_t n = strnlen(field, width);
  out.assign(field, n);
  return n < width && Printable(out);
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool AllZero(const void* data, std::size_t size) {
  const auto* b = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// Describes the plain section in manifest fields; what they cannot say is left to the base.
Extracted Describe(const ProgramPackage& pp) {
  const PackageSection& p = *pp.plain;
  Extracted x;
  Manifest& m = x.manifest;
  m.path = "manifest.toml";
  std::string text;
  if (std::strncmp(p._APPTITLE, kTitlePlaceholderPrefix, std::strlen(kTitlePlaceholderPrefix)) !=
          0 &&
      FieldText(p._APPTITLE, kTitleSize, text)) {
    m.title = text;
  }
  m.handshake = p._AUTHOR[kAuthorHandshakeIndex] == '*';
  m.handshakeLine = 1;
  const std::size_t authorWidth = m.handshake ? kAuthorHandshakeIndex : kAuthorMaxLength + 1;
  if (FieldText(p._AUTHOR, authorWidth, text) && !text.empty()) m.author = text;
  m.sealed = PackageSealed(p);
  if (m.sealed || !AllZero(p._AESBuf, kAesBufSize)) {
    m.keyMaterial = kKeyMaterialFile;
    x.files[kKeyMaterialFile].assign(p._AESBuf, p._AESBuf + kAesBufSize);
  }
  if (ProfilesPresent(*pp.profiles)) {
    m.profiles = kProfilesFile;
    const auto* t = reinterpret_cast<const uint8_t*>(pp.profiles.get());
    x.files[kProfilesFile].assign(t, t + kProfileSectionSize);
  }
  for (const OptionEntry& entry : OptionTable()) {
    OptionValue v;
    v.entry = &entry;
    v.value = entry.position != 0
                  ? GetParaStrOfPos(p._ParaOptions, entry.position)
                  : ((static_cast<unsigned char>(p._ParaOptions[kOptionBitByte]) & entry.bit) != 0);
    m.options.push_back(v);
  }
  for (int n = 0; n < ImageCount(p); ++n) {
    Image img;
    img.file = "image" + std::to_string(n + 1) + ".bin";
    const long start = ImageStart(p, n);
    const long size = ImageSize(p, n);
    x.files[img.file].assign(p.BinBuf + start, p.BinBuf + start + size);
    img.start = start;
    img.variant = ImageVariantLetter(p, n);
    img.format = ImageFormatLetter(p, n);
    FieldText(NewRevision(p, n), kNewFwRowSize - kNewFwTextOffset, img.revision);
    FieldText(NewBootRevision(p, n), kNewBootFwRowSize - kNewBootFwTextOffset, img.bootRevision);
    for (int r = 0; r < kRowsPerImage; ++r) {
      const char* row = FlashControlRow(p, n, r);
      if (row[kFcLowRevOffset] == '#') break;  // an empty row: the rules end here
      Rule rule;
      FieldText(row + kFcLowRevOffset, kFcRevFieldSize, rule.lowest);
      FieldText(row + kFcHighRevOffset, kFcRevFieldSize, rule.highest);
      FieldText(row + kFcVendorOffset, kFcVendorFieldSize, rule.vendor);
      FieldText(row + kFcProductOffset, kFcProductFieldSize, rule.product);
      rule.vendor = TrimEnd(rule.vendor);
      rule.product = TrimEnd(rule.product);
      img.rules.push_back(rule);
    }
    img.anyDrive = img.rules.empty();
    m.images.push_back(img);
  }
  return x;
}

// Offset of the first byte in which a and b differ, or -1.
long FirstDifference(const PackageSection& a, const PackageSection& b) {
  const auto* x = reinterpret_cast<const uint8_t*>(&a);
  const auto* y = reinterpret_cast<const uint8_t*>(&b);
  for (std::size_t i = 0; i < sizeof a; ++i) {
    if (x[i] != y[i]) return static_cast<long>(i);
  }
  return -1;
}

// Builds the manifest from the extracted files (in memory) and returns the first offset at
// which the result differs from the stored section, or -1; a manifest that build refuses counts
// as differing at 0, with its reason.
long Rebuild(const Extracted& x, const PackageSection& stored, std::string& refusal) {
  const FileSource files = [&x](const std::string& file, int) { return x.files.at(file); };
  const RandomSource noRandom = [](uint8_t*, std::size_t) {
    throw PackError("no fresh key material while extracting");
  };
  try {
    // The manifest as it will be written and read back, so what is checked is what is shipped.
    const Manifest written = ParseManifestText(ManifestToml(x.manifest), x.manifest.path, "");
    const BuiltPackage built = BuildPackage(written, files, noRandom);
    return FirstDifference(*built.section, stored);
  } catch (const PackError& e) {
    refusal = e.what();
    return 0;
  }
}

const char* SlotAt(long offset) {
  struct Slot {
    const char* name;
    std::size_t offset;
  };
  static const Slot slots[] = {
      {"_AUTHOR", kAuthorOffset},        {"_AESBuf", kAesBufOffset},
      {"_NEW_BOOTFW", kNewBootFwOffset}, {"_NEW_FW", kNewFwOffset},
      {"_BINSIZE", kSizeRowsOffset},     {"_BIN_START_ADDR", kStartRowsOffset},
      {"BinBuf", kImageAreaOffset},      {"_ParaOptions", kParaOptionsOffset},
      {"lBinFormat", kBinFormatOffset},  {"_FC", kFlashControlOffset},
      {"_APPTITLE", kTitleOffset}};
  for (const Slot& s : slots) {
    if (static_cast<std::size_t>(offset) >= s.offset) return s.name;
  }
  return "?";
}

// The flags of the option slot: their digit is 0 (off) or 1 (on).
std::vector<std::pair<std::string, int>> FlagDigits() {
  std::vector<std::pair<std::string, int>> flags;
  for (const OptionEntry& entry : OptionTable()) {
    if (entry.position != 0) flags.emplace_back(entry.name, entry.position);
  }
  flags.emplace_back("sealed", kPosEncrypt);
  return flags;
}

// What a package that passes the start-up check may still get wrong: option digits that mean
// nothing, images that fit every drive or that no drive can take, and empty profile tables under
// images whose drives need a profile.
template <typename Problem>
void VerifyMeaning(const PackageSection& p, bool profilesPresent, const Problem& problem) {
  for (const auto& [name, position] : FlagDigits()) {
    const int digit = GetParaStrOfPos(p._ParaOptions, position);
    if (digit != 0 && digit != 1) {
      problem("option " + name + " (digit at position " + std::to_string(position) + ") is " +
              std::to_string(digit) + ": a flag is 0 (off) or 1 (on); " + std::to_string(digit) +
              " means nothing");
    }
  }
  const std::vector<ImageReach> reach = JudgeImages(p);
  for (std::size_t i = 0; i < reach.size(); ++i) {
    const int n = static_cast<int>(i);
    const std::string image = "image " + std::to_string(n + 1);
    if (reach[i].noRules) problem(image + " has no rule: it fits every drive of every maker");
    if (reach[i].openRule >= 0) {
      problem(image + " rule " + std::to_string(reach[i].openRule + 1) +
              " names no vendor, product or revision: it fits every drive of every maker");
    }
    if (!reach[i].chosen) problem(image + ": " + UnchosenReason(reach, n));
    if (!profilesPresent && !reach[i].noRules && ImageFormatLetter(p, n) == kPlainFormatLetter) {
      problem(image +
              " goes with the vendor update commands, but the profile tables are empty: its "
              "drives get no flash-programming profile, which only drives whose update flags say "
              "they need none can do without");
    }
  }
}

}  // namespace

Extracted DescribePackage(const ProgramPackage& pp) {
  return Describe(pp);
}

Extracted ExtractPackage(const ProgramPackage& pp) {
  if (pp.check.fault != PackageFault::kNone) Fail(pp.path, "broken package: " + pp.checkReason);
  if (!pp.unsealed) Fail(pp.path, "libcrypto refused to unseal the images");
  Extracted x = Describe(pp);
  // An option digit other than 0 and 1 means nothing, and build refuses it; the base keeps it.
  auto& options = x.manifest.options;
  options.erase(std::remove_if(options.begin(), options.end(),
                               [](const OptionValue& o) { return o.value > 1; }),
                options.end());
  std::string refusal;
  if (Rebuild(x, *pp.stored, refusal) < 0) return x;
  // Bytes the fields cannot say (digits the program does not read, bytes between the images,
  // ...) come from the plain section itself.
  x.manifest.base = kBaseFile;
  const auto* plain = reinterpret_cast<const uint8_t*>(pp.plain.get());
  x.files[kBaseFile].assign(plain, plain + sizeof(PackageSection));
  refusal.clear();
  const long at = Rebuild(x, *pp.stored, refusal);
  if (at < 0) return x;
  if (!refusal.empty()) Fail(pp.path, "no manifest can give this package back: " + refusal);
  Fail(pp.path, "no manifest can give this package back: it differs at byte " + std::to_string(at) +
                    " (in " + SlotAt(at) + ")");
}

std::vector<std::string> VerifyPackage(const ProgramPackage& pp) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& what) { problems.push_back(pp.path + ": " + what); };
  if (Unfilled(*pp.stored) && pp.check.fault == PackageFault::kNone) {
    problem("no package: the program answers \"No BIN file specified !\"");
  } else if (pp.check.fault != PackageFault::kNone) {
    problem("broken package, refused at start-up: " + pp.checkReason);
  } else if (!pp.unsealed) {
    problem("the images cannot be unsealed: libcrypto refused AES-128");
  } else {
    char reason[192];
    if (!CheckDigestsPresent(*pp.stored, *pp.digest, reason, sizeof reason) ||
        !CheckImageDigests(*pp.plain, *pp.digest, reason, sizeof reason) ||
        !CheckLegacyImages(*pp.plain, reason, sizeof reason)) {
      problem(std::string("refused at start-up: ") + reason);
    }
    const bool extended = UsesExtendedRevisionForm(*pp.plain);
    for (int n = 0; n < ImageCount(*pp.plain); ++n) {
      for (int r = 0; r < kRowsPerImage; ++r) {
        const char* row = FlashControlRow(*pp.plain, n, r);
        if (row[kFcLowRevOffset] == '#') continue;
        const std::string name =
            "image " + std::to_string(n + 1) + " rule " + std::to_string(r + 1) + ": ";
        switch (CheckRuleRow(row, extended)) {
          case RuleProblem::kNone:
            break;
          case RuleProblem::kVendorNotWhole:
            problem(name + "vendor is not 8 characters (padded with blanks), so it never matches");
            break;
          case RuleProblem::kProductNotWhole:
            problem(name +
                    "product is not 16 characters (padded with blanks), so it never matches");
            break;
          case RuleProblem::kEmptyWindow:
            problem(name + "no revision passes both bounds, so it never matches");
            break;
        }
      }
    }
  }
  char reason[128];
  if (pp.hasProfiles && !CheckProfileTables(*pp.profiles, reason, sizeof reason)) {
    problem(std::string("profile tables break their layout: ") + reason);
  }
  if (pp.plain && !Unfilled(*pp.plain))
    VerifyMeaning(*pp.plain, ProfilesPresent(*pp.profiles), problem);
  return problems;
}

}  // namespace ternavox::pack
