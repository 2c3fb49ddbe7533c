/*
 * Builds a package section from a parsed manifest, checks it as the program's start-up check
 * would, and writes it into a program file or reads one back out. BuildPackage starts from a base
 * section or a cleared one, writes the title, author and option digits, copies the images into the
 * image area (PlaceImages) and fills their rule rows (PutRules), then checks revisions and rules
 * against those rows. It fills the key material, runs the start-up check on the plain section,
 * computes the image digests and only then seals, so the digests always cover plain images. The
 * last check is CheckReach, built on JudgeImages, which compares each image's rows with those of
 * earlier images through RowView and Covers. PackageFromSections and ReadProgramPackage run the
 * other way, and WriteBuiltProgram guards against overwriting a package or profile tables
 * unnoticed before it saves.
 */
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

// getrandom may fill fewer bytes than asked, so the loop keeps asking for the rest. An interrupted
// call is retried, and any other negative or zero return ends in PackError with the errno text.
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

// Held as long so that start, size and extent arithmetic below stays in one signed type.
constexpr long kArea = static_cast<long>(kImageAreaSize);

// Turns a zero-based index into the one-based name used in every message: 0 gives "image 1".
std::string ImageName(int n) {
  return "image " + std::to_string(n + 1);
}

// Blank-pads a vendor or product to its field width, so "qz" at width 8 becomes "qz      ". An
// empty text stays empty, so a missing field still reads as "no condition" in ViewRow. A text
// already at or past the width is returned unchanged.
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
  // End of the previous image, so an image without start follows straight on: one of 1000 bytes at
  // 0 puts the next at 1000.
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
    // Messages point at the start key when the manifest gave one, otherwise at the file key.
    const int where = img.start ? img.startLine : img.fileLine;
    // A sealed image may occupy more than its plain size, so the bound test uses the sealed
    // length. The overlap test below still uses the plain size.
    const long extent = m.sealed ? SealedLength(size) : size;
    // Written as start > kArea - extent rather than start + extent > kArea, so a huge start cannot
    // overflow. With start = kArea - 1000 and a 1000-byte sealed image, the sealed extent is
    // larger than 1000 and the image is refused.
    if (size > kArea || start > kArea - extent) {
      Fail(m.path, where,
           ImageName(n) + " (" + std::to_string(size) + " bytes at " + std::to_string(start) +
               ") reaches past the image area of " + std::to_string(kArea) + " bytes" +
               (m.sealed ? " (a sealed image takes up to 16 bytes more)" : ""));
    }
    // Half-open intervals [start, start + size) are tested against each image already placed, in
    // manifest order, so j is also that image's number.
    for (std::size_t j = 0; j < placed.size(); ++j) {
      if (start < placed[j].start + placed[j].size && placed[j].start < start + size) {
        Fail(m.path, img.line,
             ImageName(n) + " overlaps " + ImageName(static_cast<int>(j)) + " in the image area");
      }
    }
    // Copied only after both checks, so BinBuf never receives bytes outside the image area.
    std::memcpy(p.BinBuf + start, bytes.data(), bytes.size());
    PutImageRows(p, n, start, size, img.variant, img.format, img.revision.c_str(),
                 img.bootRevision.c_str());
    placed.push_back({start, size});
    next = start + size;
  }
}

// Every image gets exactly kRowsPerImage rows. Rows past the manifest's rules are written as empty
// rows, so an image without rules has an empty row 0, which JudgeImages reads as noRules.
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
  // The form is read from the rows PutRules has already written, so this check has to run after
  // PutRules.
  const bool extended = UsesExtendedRevisionForm(p);
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    const Image& img = m.images[i];
    const int n = static_cast<int>(i);
    // In the 4-character form a revision must have exactly 4 characters.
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
      // CheckRuleRow reads the row as it is stored, padding included, so each problem reported
      // here is one that matching would meet.
      switch (CheckRuleRow(FlashControlRow(p, n, static_cast<int>(r)), extended)) {
        case RuleProblem::kNone:
          break;
        case RuleProblem::kVendorNotWhole:
          Fail(m.path, rule.vendorLine, name + ": vendor never matches a drive");
        case RuleProblem::kProductNotWhole:
          Fail(m.path, rule.productLine, name + ": product never matches a drive");
        case RuleProblem::kEmptyWindow:
          // A lowestLine of 0 means the manifest gave no lowest key, so the message points at the
          // rule's table line instead.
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
  // Runs on the plain section, before sealing and with the key material already in place. The
  // legacy image check runs only once the section check has passed, and it may set c.image.
  char reason[192];
  PackageCheck c = CheckPackageSection(p, reason, sizeof reason);
  if (c.fault == PackageFault::kNone) {
    if (CheckLegacyImages(p, reason, sizeof reason, &c.image)) return;
  }
  // A fault is pinned to an image's line only when it names a valid image index; anything else is
  // pinned to the base line.
  int line = m.baseLine;
  if (c.image >= 0 && c.image < static_cast<int>(m.images.size())) {
    line = m.images[static_cast<std::size_t>(c.image)].line;
  }
  Fail(m.path, line, std::string("the program would refuse this package: ") + reason);
}

// Reads a named file and refuses it unless its length is exactly size. The message names both
// lengths, for example "short-key.bin has 255 bytes; key material has 256".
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

// A flash-control row as matching reads it: bounds of at most 6 characters (trailing blanks past
// the fourth dropped), the whole vendor and product fields.
struct RowView {
  // Bounds after Bound, and vendor and product up to their field widths without trimming, so
  // padding still counts in comparisons.
  std::string low, high, vendor, product;
  bool empty = false;  // the empty row's marks
  bool open = false;   // no condition at all
};

// Longest bound text that is kept.
constexpr std::size_t kBoundLength = 6;
// Width of the normal revision form.
constexpr std::size_t kRevisionLength = 4;
constexpr const char* kEmptyRowMark = "#FLS";  // matching's test for an empty row's lowest bound

// Stops at the first zero byte or at width, whichever comes first, so a field filled to its edge
// without a terminator is still read within bounds.
std::string FieldUpTo(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// Drops only the trailing blanks that lie past the fourth character: "1.00  " becomes "1.00",
// while "7Q2S01" and blanks inside the first four characters are kept.
std::string Bound(const char* field) {
  std::string b = FieldUpTo(field, kBoundLength);
  while (b.size() > kRevisionLength && b.back() == ' ') b.pop_back();
  return b;
}

RowView ViewRow(const char* row) {
  RowView v;
  v.low = Bound(row + kFcLowRevOffset);
  v.high = Bound(row + kFcHighRevOffset);
  v.vendor = FieldUpTo(row + kFcVendorOffset, kFcVendorLength);
  v.product = FieldUpTo(row + kFcProductOffset, kFcProductLength);
  // A row counts as empty only when its lowest bound starts with the mark and the other three
  // fields each start with '#'.
  v.empty = v.low.rfind(kEmptyRowMark, 0) == 0 && v.high.rfind('#', 0) == 0 &&
            v.vendor.rfind('#', 0) == 0 && v.product.rfind('#', 0) == 0;
  // A row whose four fields are all empty sets no condition at all.
  v.open = v.low.empty() && v.high.empty() && v.vendor.empty() && v.product.empty();
  return v;
}

// Bound against bound as matching compares a revision with them: 4 characters in the normal form;
// in the extended form as texts, the shorter before a longer one it begins.
int CompareBounds(const std::string& x, const std::string& y, bool extended) {
  // In the normal form only 4 characters count, so "7Q2S01" and "7Q2S" compare equal. In the
  // extended form strcmp puts "7Q" before "7Q00".
  return extended ? std::strcmp(x.c_str(), y.c_str())
                  : std::strncmp(x.c_str(), y.c_str(), kRevisionLength);
}

// True when every drive whose identification passes the text tests of row b passes those of row
// a as well (a sufficient test: it never claims more than that).
bool Covers(const RowView& a, const RowView& b, bool extended) {
  // An empty field of a sets no condition. A named vendor or product must be exactly b's, blanks
  // included.
  if (!a.vendor.empty() && a.vendor != b.vendor) return false;
  if (!a.product.empty() && a.product != b.product) return false;
  // b must set a lowest bound, and it must not lie below a's, otherwise b would let in revisions
  // that a turns away.
  if (!a.low.empty() && (b.low.empty() || CompareBounds(b.low, a.low, extended) < 0)) return false;
  if (!a.high.empty()) {
    // The same idea for highest: b needs a highest bound that is not above a's.
    if (b.high.empty() || CompareBounds(b.high, a.high, extended) > 0) return false;
    // The extended form compares over the bound's length: a longer highest bound shuts out
    // revisions that a shorter one lets in.
    if (extended && a.high.size() > b.high.size()) return false;
  }
  // Every condition of a is at least as tight in b, so every drive that passes b also passes a.
  return true;
}

// Numbers the images from one: {0} gives "image 1", and {0, 1, 2} gives "images 1, 2 and 3".
std::string ImageList(const std::vector<int>& images) {
  std::string out = images.size() > 1 ? "images " : "image ";
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i > 0) out += i + 1 == images.size() ? " and " : ", ";
    out += std::to_string(images[i] + 1);
  }
  return out;
}

// The refusals of images that fit every drive or that no drive can take; p holds the rows.
void CheckReach(const Manifest& m, const PackageSection& p) {
  // The loop stops at the shorter of the manifest's images and the package's count.
  const std::vector<ImageReach> reach = JudgeImages(p);
  for (std::size_t i = 0; i < m.images.size() && i < reach.size(); ++i) {
    const Image& img = m.images[i];
    const int n = static_cast<int>(i);
    // An image without rules is allowed only when the manifest says any_drive.
    if (reach[i].noRules && !img.anyDrive) {
      Fail(m.path, img.line,
           ImageName(n) +
               " has no rule, so it fits every drive of every maker; add [[image.rule]] tables "
               "that name its drives, or write any_drive = true if it really fits any drive");
    }
    // Reports only the first open rule of the image.
    if (reach[i].openRule >= 0) {
      const int r = reach[i].openRule;
      Fail(m.path, img.rules[static_cast<std::size_t>(r)].line,
           ImageName(n) + " rule " + std::to_string(r + 1) +
               " names no vendor, product, lowest or highest, so it fits every drive of every "
               "maker; name its drives, or write any_drive = true in place of the rules");
    }
    // Reached only when the checks above let the image through.
    if (!reach[i].chosen) Fail(m.path, img.line, ImageName(n) + ": " + UnchosenReason(reach, n));
  }
}

}  // namespace

std::vector<ImageReach> JudgeImages(const PackageSection& p) {
  const bool extended = UsesExtendedRevisionForm(p);
  // Clamped so that a damaged count can neither size the vectors below zero nor index past the
  // image table.
  const int count = std::clamp(ImageCount(p), 0, kMaxImages);
  std::vector<std::vector<RowView>> rules(static_cast<std::size_t>(count));
  std::vector<ImageReach> reach(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) {
    ImageReach& r = reach[static_cast<std::size_t>(j)];
    for (int k = 0; k < kRowsPerImage; ++k) {
      const char* row = FlashControlRow(p, j, k);
      const RowView v = ViewRow(row);
      if (v.empty) {
        // Only an empty row 0 means the image has no rules. Empty rows after a filled one are just
        // unused.
        if (k == 0) r.noRules = true;
        continue;
      }
      // Remembers only the first open row.
      if (v.open && r.openRule < 0) r.openRule = k;
      // Rows that can never match take no drive from a later image, nor give this one any.
      if (CheckRuleRow(row, extended) == RuleProblem::kNone) {
        rules[static_cast<std::size_t>(j)].push_back(v);
      }
    }
  }
  for (int j = 0; j < count; ++j) {
    ImageReach& r = reach[static_cast<std::size_t>(j)];
    // The first earlier image without rules takes every drive. takenBy then holds just that image,
    // and the loop ends.
    for (int i = 0; i < j && r.chosen; ++i) {
      if (reach[static_cast<std::size_t>(i)].noRules) {
        r.chosen = false;
        r.takenBy = {i};
      }
    }
    // An image that has no rules is not compared rule by rule.
    if (!r.chosen || r.noRules) continue;
    // Every rule of j must find an earlier image that takes each drive it fits: a row of that
    // image whose text tests pass for all of them, under the same variant and format letters, so
    // the model guards judge the drive there as they would here.
    bool someDriveLeft = false;
    // An image whose rows all fail CheckRuleRow has nothing in its list here. someDriveLeft then
    // stays false, the image is unchosen with an empty takenBy, and UnchosenReason answers "none
    // of its rules can match".
    for (const RowView& b : rules[static_cast<std::size_t>(j)]) {
      int taker = -1;
      for (int i = 0; i < j && taker < 0; ++i) {
        // Only earlier images with the same variant and format letters can take a drive, because
        // the model guards may judge the drive differently under other letters.
        if (ImageVariantLetter(p, i) != ImageVariantLetter(p, j) ||
            ImageFormatLetter(p, i) != ImageFormatLetter(p, j)) {
          continue;
        }
        for (const RowView& a : rules[static_cast<std::size_t>(i)]) {
          if (Covers(a, b, extended)) {
            taker = i;
            break;
          }
        }
      }
      if (taker < 0) {
        someDriveLeft = true;
        break;
      }
      // Each taker is listed once, however many of this image's rules it covers.
      if (std::find(r.takenBy.begin(), r.takenBy.end(), taker) == r.takenBy.end()) {
        r.takenBy.push_back(taker);
      }
    }
    // Example: image 1 has vendor "qz" and image 2 has "qz", "SAMPLE DRIVE", 1.00 to 1.09. Image
    // 1's row covers image 2's, so image 2 ends unchosen with takenBy {0}.
    r.chosen = someDriveLeft;
    if (r.chosen) r.takenBy.clear();
    // Sorted so that front() is the lowest taker, which UnchosenReason names first.
    std::sort(r.takenBy.begin(), r.takenBy.end());
  }
  return reach;
}

std::string UnchosenReason(const std::vector<ImageReach>& reach, int n) {
  const ImageReach& r = reach[static_cast<std::size_t>(n)];
  // An empty takenBy can only come from an image that has no rule able to match.
  if (r.takenBy.empty()) return "no rule can choose it: none of its rules can match a drive";
  const int first = r.takenBy.front();
  // An earlier image without rules takes everything, so it alone explains the refusal.
  if (reach[static_cast<std::size_t>(first)].noRules) {
    return "no rule can choose it: " + ImageName(first) +
           " has no rule and takes every drive first";
  }
  return "no rule can choose it: every drive its rules fit takes " + ImageList(r.takenBy) +
         " first";
}

BuiltPackage BuildPackage(const Manifest& m, const FileSource& givenFiles,
                          const RandomSource& random) {
  // With no file source given, files are read from the manifest's folder. A read failure becomes a
  // refusal at the line that named the file.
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
  built.manifestPath = m.path;
  built.section = std::make_unique<PackageSection>();
  PackageSection& p = *built.section;
  // A base must have exactly the section's size and is copied whole; without one the section
  // starts cleared.
  if (m.base) {
    const auto bytes = ExactSize(m, files, *m.base, m.baseLine, sizeof p, "a package section");
    std::memcpy(&p, bytes.data(), sizeof p);
  } else {
    ClearPackage(p);
  }

  if (m.title) PutTitle(p, m.title->c_str());
  // The author field is written when either the author or the handshake key appears, since both
  // share that field.
  if (m.author || m.handshakeLine != 0) {
    PutAuthor(p, m.author.value_or("").c_str(), m.handshake);
  }
  // An option entry can have a digit position, a bit, or both; a position or bit of 0 means that
  // form is not used.
  for (const OptionValue& o : m.options) {
    if (o.entry->position != 0) PutOptionDigit(p, o.entry->position, o.value);
    if (o.entry->bit != 0) PutOptionBits(p, o.entry->bit, o.value != 0);
  }
  // Written after the options loop, so these two digits always follow the image list and the
  // sealed flag.
  PutOptionDigit(p, kPosHowManyBin, static_cast<int>(m.images.size()));
  PutOptionDigit(p, kPosEncrypt, m.sealed ? 1 : 0);

  // This order matters: rows must exist before CheckRevisionsAndRules reads them.
  std::vector<Extent> placed;
  PlaceImages(m, p, files, placed);
  PutRules(m, p);
  CheckRevisionsAndRules(m, p);

  // Given key material always wins. Otherwise fresh bytes are drawn only for a sealed package, and
  // a plain package keeps its base or cleared bytes.
  if (m.keyMaterial) {
    const auto bytes =
        ExactSize(m, files, *m.keyMaterial, m.keyMaterialLine, kAesBufSize, "key material");
    std::memcpy(p._AESBuf, bytes.data(), kAesBufSize);
  } else if (m.sealed) {
    random(p._AESBuf, kAesBufSize);
  }
  CheckLikeStartUp(m, p);

  // Digests are taken from the plain images before SealSection, so they describe what the program
  // gets after unsealing.
  built.digest = std::make_unique<DigestSection>();
  if (!ComputeImageDigests(p, *built.digest)) throw PackError("libcrypto refused SHA-256");
  // Seals the section in place; from here on built.section holds the stored form.
  if (m.sealed && !SealSection(p)) throw PackError("libcrypto refused AES-128");

  if (m.profiles) {
    const auto bytes =
        ExactSize(m, files, *m.profiles, m.profilesLine, kProfileSectionSize, "profile tables");
    built.profiles = std::make_unique<ProfileSection>();
    // The copy uses the file's length, which ExactSize has just checked equals
    // kProfileSectionSize.
    std::memcpy(built.profiles.get(), bytes.data(), bytes.size());
    char reason[128];
    if (!CheckProfileTables(*built.profiles, reason, sizeof reason)) {
      Fail(m.path, m.profilesLine, *m.profiles + ": profile tables break their layout: " + reason);
    }
  }
  // Runs last, on the finished rows, so refusals here come only from a package that otherwise
  // builds.
  CheckReach(m, p);
  return built;
}

// The program as built holds an image count of zero.
bool Unfilled(const PackageSection& p) {
  return ImageCount(p) == 0;
}

bool ProfilesPresent(const ProfileSection& t) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&t);
  // Any non-zero byte counts, so even one stray byte makes the tables present.
  return std::any_of(bytes, bytes + sizeof t, [](uint8_t b) { return b != 0; });
}

ProgramPackage PackageFromSections(const std::string& path, const PackageSection& stored,
                                   const DigestSection* digest, const ProfileSection* profiles) {
  ProgramPackage pp;
  pp.path = path;
  pp.stored = std::make_unique<PackageSection>(stored);
  pp.digest = std::make_unique<DigestSection>();
  // A missing digest or profile section is held as zeros, so readers can compare bytes without
  // checking for null.
  std::memset(pp.digest.get(), 0, sizeof(DigestSection));
  pp.hasDigest = digest != nullptr;
  if (digest != nullptr) *pp.digest = *digest;
  pp.profiles = std::make_unique<ProfileSection>();
  std::memset(pp.profiles.get(), 0, sizeof(ProfileSection));
  pp.hasProfiles = profiles != nullptr;
  if (profiles != nullptr) std::memcpy(pp.profiles.get(), profiles, sizeof(ProfileSection));
  // Starts empty, so checkReason stays empty when the check writes no reason.
  char reason[128] = "";
  pp.check = CheckPackageSection(*pp.stored, reason, sizeof reason);
  pp.checkReason = reason;
  // plain is made only for a section that passes, and it is unsealed in place when the section is
  // sealed. unsealed keeps its default true for a plain package.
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
  // Optional sections are read only when present at their exact size; otherwise they count as
  // missing.
  const bool hasDigest = HasSection(file, kDigestSectionName, kDigestSectionSize);
  if (hasDigest) ReadSection(file, kDigestSectionName, digest.get(), kDigestSectionSize);
  auto profiles = std::make_unique<ProfileSection>();
  const bool hasProfiles = HasSection(file, kProfileSectionName, kProfileSectionSize);
  if (hasProfiles) ReadSection(file, kProfileSectionName, profiles.get(), kProfileSectionSize);
  return PackageFromSections(programPath, *stored, hasDigest ? digest.get() : nullptr,
                             hasProfiles ? profiles.get() : nullptr);
}

void WriteBuiltProgram(const std::string& programPath, const BuiltPackage& built,
                       const std::string& out, const WriteChoices& choices) {
  ProgramFile program = LoadProgram(programPath);
  // A program counts as holding a package when its section differs from a cleared one or when its
  // digest section is filled.
  if (!choices.replace) {
    auto held = std::make_unique<PackageSection>();
    ReadSection(program, kPackageSectionName, held.get(), sizeof(PackageSection));
    auto asBuilt = std::make_unique<PackageSection>();
    ClearPackage(*asBuilt);
    auto digest = std::make_unique<DigestSection>();
    std::memset(digest.get(), 0, sizeof(DigestSection));
    if (HasSection(program, kDigestSectionName, kDigestSectionSize)) {
      ReadSection(program, kDigestSectionName, digest.get(), kDigestSectionSize);
    }
    if (std::memcmp(held.get(), asBuilt.get(), sizeof(PackageSection)) != 0 ||
        DigestFilled(*digest)) {
      Fail(programPath, "already holds a package; give --replace to write the new one over it");
    }
  }
  // Tables from the manifest and --keep-profiles contradict each other, so both together are
  // refused.
  if (built.profiles && choices.keepProfiles) {
    Fail(built.manifestPath,
         "names profile tables, but --keep-profiles asks to keep the program's; give one of them");
  }
  // Without tables in the manifest and without --keep-profiles, tables the program already carries
  // are refused rather than silently kept.
  if (!built.profiles && !choices.keepProfiles &&
      HasSection(program, kProfileSectionName, kProfileSectionSize)) {
    auto tables = std::make_unique<ProfileSection>();
    ReadSection(program, kProfileSectionName, tables.get(), kProfileSectionSize);
    if (ProfilesPresent(*tables)) {
      Fail(programPath, "carries profile tables and " + built.manifestPath +
                            " names none; name the tables for this package with profiles = "
                            "\"FILE\", or give --keep-profiles to keep the program's");
    }
  }
  WriteSection(program, kPackageSectionName, built.section.get(), sizeof(PackageSection));
  // The digest section is always written, but profiles only when built has them, so with
  // --keep-profiles the program's tables stay.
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
  // Saved only after every refusal and check, so a refusal leaves no output file.
  SaveProgram(program, out);
}

}  // namespace ternavox::pack
