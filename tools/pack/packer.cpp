#include "tools/pack/packer.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crypto/unseal.h"
#include "eligibility/constraint.h"
#include "flash/legacy.h"
#include "package/params.h"
#include "tools/pack/error.h"

namespace ternavox::pack {

void SystemRandom(uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw PackError(std::string("system random source: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
}

namespace {

constexpr long kArea = static_cast<long>(kImageAreaSize);

std::string ImageName(int n) {
  return "image " + std::to_string(n + 1);
}

std::string Padded(const std::string& text, std::size_t width) {
  if (text.empty() || text.size() >= width) return text;
  return text + std::string(width - text.size(), ' ');
}

// Bytes from base to base + size of the extent [start, start + size) of image n.
struct Extent {
  long start = 0;
  long size = 0;
};

void PlaceImages(const Manifest& m, PackageSection& p, const FileSource& files,
                 std::vector<Extent>& placed) {
  long next = 0;
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    const Image& img = m.images[i];
    const int n = static_cast<int>(i);
    const std::vector<uint8_t> bytes = files(img.file, img.fileLine);
    if (bytes.empty()) {
      Fail(m.path, img.fileLine, ImageName(n) + ": " + img.file + " is empty");
    }
    const long size = static_cast<long>(bytes.size());
    const long start = img.start.value_or(next);
    const int where = img.start ? img.startLine : img.fileLine;
    const long extent = m.sealed ? SealedLength(size) : size;
    if (size > kArea || start > kArea - extent) {
      Fail(m.path, where,
           ImageName(n) + " (" + std::to_string(size) + " bytes at " + std::to_string(start) +
               ") reaches past the image area of " + std::to_string(kArea) + " bytes" +
               (m.sealed ? " (a sealed image takes up to 16 bytes more)" : ""));
    }
    for (std::size_t j = 0; j < placed.size(); ++j) {
      if (start < placed[j].start + placed[j].size && placed[j].start < start + size) {
        Fail(m.path, img.line,
             ImageName(n) + " overlaps " + ImageName(static_cast<int>(j)) + " in the image area");
      }
    }
    std::memcpy(p.BinBuf + start, bytes.data(), bytes.size());
    PutImageRows(p, n, start, size, img.variant, img.format, img.revision.c_str(),
                 img.bootRevision.c_str());
    placed.push_back({start, size});
    next = start + size;
  }
}

void PutRules(const Manifest& m, PackageSection& p) {
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    const int n = static_cast<int>(i);
    const std::vector<Rule>& rules = m.images[i].rules;
    for (int r = 0; r < kRowsPerImage; ++r) {
      if (r >= static_cast<int>(rules.size())) {
        PutEmptyRuleRow(p, n, r);
        continue;
      }
      const Rule& rule = rules[static_cast<std::size_t>(r)];
      PutRuleRow(p, n, r, rule.lowest.c_str(), rule.highest.c_str(),
                 Padded(rule.vendor, kFcVendorLength).c_str(),
                 Padded(rule.product, kFcProductLength).c_str());
    }
  }
}

// Revision lengths and rules as matching reads them in the package's revision form.
void CheckRevisionsAndRules(const Manifest& m, const PackageSection& p) {
  const bool extended = UsesExtendedRevisionForm(p);
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    const Image& img = m.images[i];
    const int n = static_cast<int>(i);
    if (!extended && img.revision.size() != 4) {
      Fail(m.path, img.revisionLine,
           "revision \"" + img.revision +
               "\" is longer than 4 characters, but no rule's lowest bound has 5 to 7 "
               "characters, so the package compares revisions in the 4-character form");
    }
    for (std::size_t r = 0; r < img.rules.size(); ++r) {
      const Rule& rule = img.rules[r];
      const std::string name = ImageName(n) + " rule " + std::to_string(r + 1);
      if (!extended && rule.highest.size() > 4) {
        Fail(m.path, rule.highestLine,
             name + ": highest \"" + rule.highest +
                 "\" would be compared over its first 4 characters only (the package uses the "
                 "4-character revision form)");
      }
      switch (CheckRuleRow(FlashControlRow(p, n, static_cast<int>(r)), extended)) {
        case RuleProblem::kNone:
          break;
        case RuleProblem::kVendorNotWhole:
          Fail(m.path, rule.vendorLine, name + ": vendor never matches a drive");
        case RuleProblem::kProductNotWhole:
          Fail(m.path, rule.productLine, name + ": product never matches a drive");
        case RuleProblem::kEmptyWindow:
          Fail(m.path, rule.lowestLine != 0 ? rule.lowestLine : rule.line,
               name + ": lowest \"" + rule.lowest + "\" lies above highest \"" + rule.highest +
                   "\", so no revision passes both and the rule never matches");
      }
    }
  }
}

// The start-up check, as a guard behind the checks above: names the line of what it refuses.
// p holds the images plain.
void CheckLikeStartUp(const Manifest& m, const PackageSection& p) {
  char reason[192];
  PackageCheck c = CheckPackageSection(p, reason, sizeof reason);
  if (c.fault == PackageFault::kNone) {
    if (CheckLegacyImages(p, reason, sizeof reason, &c.image)) return;
  }
  int line = m.baseLine;
  if (c.image >= 0 && c.image < static_cast<int>(m.images.size())) {
    line = m.images[static_cast<std::size_t>(c.image)].line;
  }
  Fail(m.path, line, std::string("the program would refuse this package: ") + reason);
}

std::vector<uint8_t> ExactSize(const Manifest& m, const FileSource& files, const std::string& file,
                               int line, std::size_t size, const std::string& what) {
  std::vector<uint8_t> bytes = files(file, line);
  if (bytes.size() != size) {
    Fail(m.path, line,
         file + " has " + std::to_string(bytes.size()) + " bytes; " + what + " has " +
             std::to_string(size));
  }
  return bytes;
}

}  // namespace

BuiltPackage BuildPackage(const Manifest& m, const FileSource& givenFiles,
                          const RandomSource& random) {
  FileSource files = givenFiles;
  if (!files) {
    files = [&m](const std::string& file, int line) {
      try {
        return ReadFileBytes(m.PathOf(file));
      } catch (const PackError& e) {
        Fail(m.path, line, e.what());
      }
    };
  }
  if (m.images.empty()) {
    Fail(m.path, "no [[image]]: the program would refuse to start (\"No BIN file specified !\")");
  }
  BuiltPackage built;
  built.section = std::make_unique<PackageSection>();
  PackageSection& p = *built.section;
  if (m.base) {
    const auto bytes = ExactSize(m, files, *m.base, m.baseLine, sizeof p, "a package section");
    std::memcpy(&p, bytes.data(), sizeof p);
  } else {
    ClearPackage(p);
  }

  if (m.title) PutTitle(p, m.title->c_str());
  if (m.author || m.handshakeLine != 0) {
    PutAuthor(p, m.author.value_or("").c_str(), m.handshake);
  }
  for (const OptionValue& o : m.options) {
    if (o.entry->position != 0) PutOptionDigit(p, o.entry->position, o.value);
    if (o.entry->bit != 0) PutOptionBits(p, o.entry->bit, o.value != 0);
  }
  PutOptionDigit(p, kPosHowManyBin, static_cast<int>(m.images.size()));
  PutOptionDigit(p, kPosEncrypt, m.sealed ? 1 : 0);

  std::vector<Extent> placed;
  PlaceImages(m, p, files, placed);
  PutRules(m, p);
  CheckRevisionsAndRules(m, p);

  if (m.keyMaterial) {
    const auto bytes =
        ExactSize(m, files, *m.keyMaterial, m.keyMaterialLine, kAesBufSize, "key material");
    std::memcpy(p._AESBuf, bytes.data(), kAesBufSize);
  } else if (m.sealed) {
    random(p._AESBuf, kAesBufSize);
  }
  CheckLikeStartUp(m, p);

  built.digest = std::make_unique<DigestSection>();
  if (!ComputeImageDigests(p, *built.digest)) throw PackError("libcrypto refused SHA-256");
  if (m.sealed && !SealSection(p)) throw PackError("libcrypto refused AES-128");

  if (m.profiles) {
    const auto bytes =
        ExactSize(m, files, *m.profiles, m.profilesLine, kProfileSectionSize, "profile tables");
    built.profiles = std::make_unique<ProfileSection>();
    std::memcpy(built.profiles.get(), bytes.data(), bytes.size());
    char reason[128];
    if (!CheckProfileTables(*built.profiles, reason, sizeof reason)) {
      Fail(m.path, m.profilesLine, *m.profiles + ": profile tables break their layout: " + reason);
    }
  }
  return built;
}

bool Unfilled(const PackageSection& p) {
  return ImageCount(p) == 0;
}

bool ProfilesPresent(const ProfileSection& t) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&t);
  return std::any_of(bytes, bytes + sizeof t, [](uint8_t b) { return b != 0; });
}

ProgramPackage PackageFromSections(const std::string& path, const PackageSection& stored,
                                   const DigestSection* digest, const ProfileSection* profiles) {
  ProgramPackage pp;
  pp.path = path;
  pp.stored = std::make_unique<PackageSection>(stored);
  pp.digest = std::make_unique<DigestSection>();
  std::memset(pp.digest.get(), 0, sizeof(DigestSection));
  pp.hasDigest = digest != nullptr;
  if (digest != nullptr) *pp.digest = *digest;
  pp.profiles = std::make_unique<ProfileSection>();
  std::memset(pp.profiles.get(), 0, sizeof(ProfileSection));
  pp.hasProfiles = profiles != nullptr;
  if (profiles != nullptr) std::memcpy(pp.profiles.get(), profiles, sizeof(ProfileSection));
  char reason[128] = "";
  pp.check = CheckPackageSection(*pp.stored, reason, sizeof reason);
  pp.checkReason = reason;
  if (pp.check.fault == PackageFault::kNone) {
    pp.plain = std::make_unique<PackageSection>(*pp.stored);
    if (PackageSealed(*pp.plain)) pp.unsealed = UnsealSection(*pp.plain) != 0;
  }
  return pp;
}

ProgramPackage ReadProgramPackage(const std::string& programPath) {
  const ProgramFile file = LoadProgram(programPath);
  auto stored = std::make_unique<PackageSection>();
  ReadSection(file, kPackageSectionName, stored.get(), sizeof(PackageSection));
  auto digest = std::make_unique<DigestSection>();
  const bool hasDigest = HasSection(file, kDigestSectionName, kDigestSectionSize);
  if (hasDigest) ReadSection(file, kDigestSectionName, digest.get(), kDigestSectionSize);
  auto profiles = std::make_unique<ProfileSection>();
  const bool hasProfiles = HasSection(file, kProfileSectionName, kProfileSectionSize);
  if (hasProfiles) ReadSection(file, kProfileSectionName, profiles.get(), kProfileSectionSize);
  return PackageFromSections(programPath, *stored, hasDigest ? digest.get() : nullptr,
                             hasProfiles ? profiles.get() : nullptr);
}

void WriteBuiltProgram(const std::string& programPath, const BuiltPackage& built,
                       const std::string& out) {
  ProgramFile program = LoadProgram(programPath);
  WriteSection(program, kPackageSectionName, built.section.get(), sizeof(PackageSection));
  WriteSection(program, kDigestSectionName, built.digest.get(), kDigestSectionSize);
  if (built.profiles) {
    WriteSection(program, kProfileSectionName, built.profiles.get(), kProfileSectionSize);
  }
  // What the program will check at start-up, checked on the copy before it is written.
  auto plain = std::make_unique<PackageSection>(*built.section);
  char reason[128];
  if (CheckPackageSection(*plain, reason, sizeof reason).fault != PackageFault::kNone ||
      (PackageSealed(*plain) && !UnsealSection(*plain)) ||
      !CheckImageDigests(*plain, *built.digest, reason, sizeof reason)) {
    Fail(out, std::string("the built package fails its own check: ") + reason);
  }
  SaveProgram(program, out);
}

}  // namespace ternavox::pack
