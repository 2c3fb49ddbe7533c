// The packing tool's build, extract and inspect over sections in memory: round trips, the
// manifest's refusals (each naming its line), padding and never-matching rules, and the image
// digests the program checks at start-up.
#include "tools/pack/packer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "tests/support/firmware_images.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"
#include "tests/support/profile_builder.h"
#include "tools/pack/error.h"
#include "tools/pack/manifest.h"
#include "tools/pack/report.h"

namespace ternavox::testing {
namespace {

namespace fs = std::filesystem;
using pack::BuiltPackage;
using pack::Extracted;
using pack::Manifest;
using pack::PackError;
using pack::ProgramPackage;

using Bytes = std::vector<uint8_t>;

// Fixed AES key that the tests' own PackageBuilder seals with, for packages made outside the tool.
const AesKey kKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                     0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// A folder of its own for each test, removed afterwards.
class PackTest : public ProgramTest {
 protected:
  // mkdtemp replaces the X's with a unique name. If it fails, dir stays empty.
  PackTest() {
    char name[] = "/tmp/ternavox-pack-test-XXXXXX";
    if (mkdtemp(name) != nullptr) dir = name;
  }
  ~PackTest() override { fs::remove_all(dir); }

  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }

  // The manifest is named manifest.toml and its files are looked up in dir, which is why every
  // expected refusal begins "manifest.toml:".
  Manifest Parse(const std::string& text) const {
    return pack::ParseManifestText(text, "manifest.toml", dir.string());
  }

  BuiltPackage Build(const std::string& text) const { return pack::BuildPackage(Parse(text)); }

  // What build says about the manifest: its one-line refusal, or "" when it builds.
  std::string Refusal(const std::string& text) const {
    // Only PackError counts as a refusal; any other exception fails the test.
    try {
      Build(text);
    } catch (const PackError& e) {
      return e.what();
    }
    return "";
  }

  // Reads the built sections back as if from a program, so sealed packages are also unsealed into
  // plain.
  static ProgramPackage AsProgram(const BuiltPackage& b) {
    return pack::PackageFromSections("program", *b.section, b.digest.get(), b.profiles.get());
  }

  // Writes the extracted files and manifest into a folder of their own and builds them again,
  // the way a package maker would.
  BuiltPackage Rebuild(const Extracted& x) const {
    const fs::path out = dir / "extracted";
    fs::create_directories(out);
    for (const auto& [name, bytes] : x.files) {
      std::ofstream f(out / name, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream(out / "manifest.toml") << pack::ManifestToml(x.manifest);
    // The extracted manifest must name its key material, so a rebuild that asks for fresh random
    // bytes records a failure.
    const auto noRandom = [](uint8_t*, std::size_t) { FAIL() << "fresh key material asked for"; };
    // The manifest is parsed from the written file, not from text, so the files are found in the
    // extracted folder.
    return pack::BuildPackage(pack::ParseManifest((out / "manifest.toml").string()), {}, noRandom);
  }

  // Loads a built package, its digests and tables into the program, as a packaged copy has them.
  static void LoadIntoProgram(const BuiltPackage& b) {
    // Copies the package and digests into the program's globals; profile tables are not loaded.
    std::memcpy(&gPackage, b.section.get(), sizeof gPackage);
    std::memcpy(&gDigest, b.digest.get(), sizeof gDigest);
  }

  // The files of RichManifest.
  void WriteRichFiles() const {
    // Image one is 70000 bytes and image two a legacy image around 16384 bytes of pattern.
    Write("one.bin", PatternBytes(70000, 1));
    Write("two.bin", LegacyImage(PatternBytes(16384, 2)));
    Bytes key(256);
    // A repeating pattern of 256 bytes as key material, so the sealed output is the same on every
    // build.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
    Write("key.bin", key);
    Write("profiles.bin", ProfileBuilder::Delivered().Build());
  }

  fs::path dir;
};

// Raw bytes of the whole section, for byte-for-byte comparisons.
Bytes SectionBytes(const PackageSection& p) {
  const auto* b = reinterpret_cast<const uint8_t*>(&p);
  return Bytes(b, b + sizeof p);
}

std::string Sha256Hex(const Bytes& data) {
  unsigned char md[32];
  unsigned int n = 0;
  // EVP_Digest writes 32 bytes for SHA-256 and sets n to 32, so the result is 64 hex characters.
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(byte, sizeof byte, "%02x", md[i]);
    hex += byte;
  }
  return hex;
}

// A package with everything a manifest can say: two images, rules, options, author and the
// handshake, profile tables; sealed or plain.
std::string RichManifest(bool sealed) {
  // Image two sits at 200000 with any_drive. It is allowed without rules, and because image one
  // has rules it is still chosen.
  return std::string(
             "title = \"Round trip package\"\n"
             "author = \"packer test\"\n"
             "handshake = true\n") +
         (sealed ? "sealed = true\nkey_material = \"key.bin\"\n" : "sealed = false\n") +
         "profiles = \"profiles.bin\"\n"
         "[options]\n"
         "auto_mode = true\n"
         "compare = \"verify\"\n"
         "check_disc = true\n"
         "mtbf = true\n"
         "tray_out_before = true\n"
         "never_flash_equal = true\n"
         "[[image]]\n"
         "file = \"one.bin\"\n"
         "revision = \"7Q2S\"\n"
         "boot_revision = \"B1.0\"\n"
         "[[image.rule]]\n"
         "vendor = \"TERNA\"\n"
         "product = \"DVD-RW TV8A4S\"\n"
         "lowest = \"7Q!!\"\n"
         "highest = \"7Q~~\"\n"
         "[[image.rule]]\n"
         "vendor = \"qz\"\n"
         "[[image]]\n"
         "file = \"two.bin\"\n"
         "variant = \"P\"\n"
         "format = \"4\"\n"
         "revision = \"8A00\"\n"
         "boot_revision = \"B2.0\"\n"
         "start = 200000\n"
         "any_drive = true\n";
}

class PackRoundTripTest : public PackTest {};

TEST_F(PackRoundTripTest, ExtractThenBuildGivesTheSameSections) {
  // Each pass writes the same files again and rebuilds, and the extracted folder is removed at the
  // end of the pass.
  for (bool sealed : {true, false}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    WriteRichFiles();
    const BuiltPackage built = Build(RichManifest(sealed));
    const Bytes image1 = PatternBytes(70000, 1);
    // Sealed as stored; the plain view has the images where the manifest put them.
    const ProgramPackage program = AsProgram(built);
    // The stored section shows image one's plain bytes only when it is not sealed.
    EXPECT_EQ(std::memcmp(built.section->BinBuf, image1.data(), image1.size()) == 0, !sealed);
    // The plain view always holds image one at offset 0, its default start.
    EXPECT_EQ(std::memcmp(program.plain->BinBuf, image1.data(), image1.size()), 0);

    const Extracted x = pack::ExtractPackage(program);
    EXPECT_FALSE(x.manifest.base.has_value()) << "a package of ours needs no base";
    EXPECT_EQ(x.files.at("image1.bin"), image1);
    const BuiltPackage again = Rebuild(x);
    // Same stored section, digests and profiles as the first build, so sealing uses the same key
    // material and gives the same bytes.
    EXPECT_EQ(SectionBytes(*again.section), SectionBytes(*built.section));
    EXPECT_EQ(std::memcmp(again.digest.get(), built.digest.get(), sizeof(DigestSection)), 0);
    EXPECT_EQ(std::memcmp(again.profiles.get(), built.profiles.get(), sizeof(ProfileSection)), 0);
    fs::remove_all(dir / "extracted");
  }
}

TEST_F(PackRoundTripTest, PackageMadeElsewhereComesBackByteForByte) {
  // Made by the tests' own builder, sealed straight through libcrypto, with bytes no manifest
  // field says: a digit the program does not read, unread bits, bytes between the images.
  PackageBuilder b;
  // Image one is 5000 bytes at 0 and image two is 3000 bytes at 8192, leaving a gap from 5000 to
  // 8192.
  ImageSpec& one = b.AddImage(PatternBytes(5000, 3), 0, "1.10");
  one.rows = {{"1.00", "1.09", "qz      ", "SAMPLE DRIVE    "}};
  b.AddImage(PatternBytes(3000, 4), 8192, "1.10");
  // Sets option digits 5 and 19.
  b.Option(5, 1).Option(19, 1);
  b.Seal(kKey, 77);
  // The plain form should need no base. The odd form carries bytes that no manifest field holds,
  // so it must be given back through a base.
  for (bool odd : {false, true}) {
    SCOPED_TRACE(odd ? "with odd bytes" : "plain form");
    PackageBuilder made = b;
    if (odd) {
      made.Option(2, 7);
      made.bitByte = 0x44;
      made.aesBuf[3] = 0x99;  // key material outside the key
    }
    Bytes stored = made.Build();
    // Offset 6000 of the image area lies in the gap between image one (ending at 5000) and image
    // two (starting at 8192).
    if (odd) stored[kImageAreaOffset + 6000] = 0x5A;  // between the images
    auto section = std::make_unique<PackageSection>();
    std::memcpy(section.get(), stored.data(), stored.size());
    const ProgramPackage program =
        pack::PackageFromSections("elsewhere", *section, nullptr, nullptr);

    const Extracted x = pack::ExtractPackage(program);
    // A base appears only when the odd bytes make one necessary.
    EXPECT_EQ(x.manifest.base.has_value(), odd);
    EXPECT_EQ(x.files.at("image1.bin"), PatternBytes(5000, 3));
    // The rebuilt stored section equals the one made elsewhere, even sealed, because the extracted
    // key material is reused.
    EXPECT_EQ(SectionBytes(*Rebuild(x).section), stored);
    fs::remove_all(dir / "extracted");
  }
}

TEST_F(PackTest, InspectJsonListsTheManifestsContents) {
  Write("fw.bin", PatternBytes(1000, 5));
  const BuiltPackage built = Build(
      "title = \"Inspect me\"\n"
      "sealed = true\n"
      "[options]\n"
      "auto_mode = true\n"
      "compare = \"verify\"\n"
      "[[image]]\n"
      "file = \"fw.bin\"\n"
      "revision = \"1.01\"\n"
      "boot_revision = \"0B01\"\n"
      "start = 4096\n"
      "[[image.rule]]\n"
      "vendor = \"qz\"\n"
      "product = \"SAMPLE DRIVE\"\n"
      "lowest = \"1.00\"\n"
      "highest = \"1.00\"\n");
  // Options the manifest does not name come out false, and variant and format show "B" when the
  // manifest gives none. Vendor and product appear padded to their field widths, as stored in the
  // row.
  const std::string expected =
      "{\n"
      "  \"program\": \"program\",\n"
      "  \"title\": \"Inspect me\",\n"
      "  \"author\": null,\n"
      "  \"handshake\": false,\n"
      "  \"sealed\": true,\n"
      "  \"options\": {\n"
      "    \"auto_mode\": true,\n"
      "    \"compare\": \"verify\",\n"
      "    \"check_disc\": false,\n"
      "    \"tray_out_before\": false,\n"
      "    \"flash_all\": false,\n"
      "    \"ask_when_current\": false,\n"
      "    \"equal_is_current\": false,\n"
      "    \"never_flash_equal\": false,\n"
      "    \"oem_variant\": false,\n"
      "    \"skip_61c8_guard\": false,\n"
      "    \"mtbf\": false,\n"
      "    \"ls2nls\": false,\n"
      "    \"numeric_scan\": false\n"
      "  },\n"
      "  \"images\": [\n"
      "    {\n"
      "      \"offset\": 4096,\n"
      "      \"size\": 1000,\n"
      "      \"variant\": \"B\",\n"
      "      \"format\": \"B\",\n"
      "      \"revision\": \"1.01\",\n"
      "      \"boot_revision\": \"0B01\",\n"
      "      \"sha256\": \"" +
      Sha256Hex(PatternBytes(1000, 5)) +
      "\",\n"
      "      \"sealed\": true,\n"
      "      \"rules\": [\n"
      "        {\"vendor\": \"qz      \", \"product\": \"SAMPLE DRIVE    \", \"lowest\": "
      "\"1.00\", \"highest\": \"1.00\"}\n"
      "      ]\n"
      "    }\n"
      "  ],\n"
      "  \"profile_tables\": false,\n"
      "  \"digest\": \"filled\"\n"
      "}\n";
  EXPECT_EQ(pack::InspectJson(AsProgram(built)), expected);
}

struct QuotedCase {
  std::string text, quoted;
};

// Each case checks Quoted on one input; invalid UTF-8 gives one escaped U+FFFD per offending byte,
// as the cases count.
TEST(PackQuotedTest, AnyBytesComeOutAsValidUtf8Text) {
  const QuotedCase cases[] = {
      {"plain/path", "\"plain/path\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"tab\tnl\n\x7F", "\"tab\\u0009nl\\u000A\\u007F\""},
      // UTF-8 characters stay as they are (2, 3 and 4 bytes); C1 controls are escaped.
      {"/home/j\xC3\xBCrgen/\xE2\x82\xAC/\xF0\x9F\x92\xBF",
       "\"/home/j\xC3\xBCrgen/\xE2\x82\xAC/\xF0\x9F\x92\xBF\""},
      {"\xC2\x85", "\"\\u0085\""},
      // Bytes that are no UTF-8 each become an escaped U+FFFD: a stray byte, a lone continuation,
      // a cut sequence, an overlong form, a surrogate, a code point past U+10FFFF.
      {"a\xFF"
       "b",
       "\"a\\uFFFDb\""},
      {"\x80", "\"\\uFFFD\""},
      {"\xE2\x82", "\"\\uFFFD\\uFFFD\""},
      {"\xC0\xAF", "\"\\uFFFD\\uFFFD\""},
      {"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},
      {"\xF4\x90\x80\x80", "\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\""},
      {"\xC3\xBC\xC3", "\"\xC3\xBC\\uFFFD\""},
  };
  for (const QuotedCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pack::Quoted(c.text), c.quoted);
  }
}

// The program path holds valid UTF-8, one invalid byte, a backslash and a quote, so all escaping
// paths appear in one line.
TEST_F(PackTest, InspectJsonCarriesAnyProgramPathAsValidUtf8) {
  Write("fw.bin", PatternBytes(1000, 5));
  const BuiltPackage built = Build(
      "[[image]]\nfile = \"fw.bin\"\nrevision = \"1.01\"\nboot_revision = \"0B01\"\n"
      "[[image.rule]]\nvendor = \"qz\"\n");
  const std::string json = pack::InspectJson(pack::PackageFromSections(
      "/tmp/M\xC3\xBCller \xFF\\\"x", *built.section, built.digest.get(), nullptr));
  // Takes the text up to the newline that ends the program line: the opening brace, its newline
  // and the program line itself.
  EXPECT_EQ(json.substr(0, json.find('\n', 2) + 1),
            "{\n  \"program\": \"/tmp/M\xC3\xBCller \\uFFFD\\\\\\\"x\",\n");
}

TEST_F(PackTest, FolderGivenAsManifestIsNamedAsOne) {
  try {
    pack::ParseManifest(dir.string());
    ADD_FAILURE() << "a folder was read as a manifest";
  } catch (const PackError& e) {
    EXPECT_EQ(std::string(e.what()),
              dir.string() + ": is a directory; give the manifest file (TOML) itself");
  }
}

// Manifest text around one image of fw.bin (1000 bytes): head goes before it, image lines into
// its table, tail behind it.
std::string OneImage(const std::string& head, const std::string& image = "",
                     const std::string& tail = "") {
  return head + "[[image]]\nfile = \"fw.bin\"\nrevision = \"1.01\"\nboot_revision = \"0B01\"\n" +
         image + tail;
}

struct RefusalCase {
  std::string manifest;
  std::string expected;  // the message from its start: file, line and what
};

TEST_F(PackTest, RefusalsNameTheManifestLine) {
  Write("fw.bin", PatternBytes(1000, 6));
  Write("empty.bin", {});
  // One byte short of the 256 that key material needs.
  Write("short-key.bin", Bytes(255, 1));
  Bytes broken = ProfileBuilder::Delivered().Build();
  broken[kChipTableOffset + 237 * 6] = 0xC2;  // an unsearched record that is not zero
  Write("broken-profiles.bin", broken);
  auto damagedBase = std::make_unique<PackageSection>();
  ClearPackage(*damagedBase);
  damagedBase->_ParaOptions[10] = 'x';  // an option digit the program does not read, not a digit
  Write("damaged-base.bin", SectionBytes(*damagedBase));
  // Size of the image area, as text for the expected messages.
  const std::string area = std::to_string(kImageAreaSize);
  const RefusalCase cases[] = {
      // What the program's start-up check refuses.
      {"title = \"no image\"\n", "manifest.toml: no [[image]]: the program would refuse to start"},
      {OneImage("") + OneImage("") + OneImage("") + OneImage("") + OneImage(""),
       "manifest.toml:17: more than 4 images"},
      {OneImage("", "start = " + std::to_string(kImageAreaSize - 999) + "\n"),
       "manifest.toml:5: image 1 (1000 bytes at " + std::to_string(kImageAreaSize - 999) +
           ") reaches past the image area"},
      {OneImage("sealed = true\n", "start = " + std::to_string(kImageAreaSize - 1000) + "\n"),
       "manifest.toml:6: image 1 (1000 bytes at " + std::to_string(kImageAreaSize - 1000) +
           ") reaches past the image area of " + area +
           " bytes (a sealed image takes up to 16 bytes more)"},
      {OneImage("", "", OneImage("", "start = 500\n")),
       "manifest.toml:5: image 2 overlaps image 1 in the image area"},
      {OneImage("base = \"damaged-base.bin\"\n"),
       "manifest.toml:1: the program would refuse this package: the package's option slot is "
       "damaged"},
      {"[[image]]\nfile = \"empty.bin\"\nrevision = \"1.01\"\nboot_revision = \"0B01\"\n",
       "manifest.toml:2: image 1: empty.bin is empty"},
      // A legacy image is checked plain, as the program checks it once unsealed.
      {OneImage("sealed = true\n", "format = \"K\"\n"),
       "manifest.toml:2: the program would refuse this package: image 1 of the package (legacy "
       "format) has a payload of 960 bytes, not a whole number of 16384-byte blocks"},
      // Texts and bounds.
      {OneImage("title = \"" + std::string(64, 't') + "\"\n"),
       "manifest.toml:1: title \"" + std::string(64, 't') +
           "\" is 64 characters long; at most 63 fit"},
      {OneImage("title = \"APP_TITLE_HERE\"\n"),
       "manifest.toml:1: a title beginning with APP_TITLE_HER shows the built-in title"},
      {OneImage("author = \"abcdefghijklmnopqrstu\"\n"), "manifest.toml:1: author "},
      {OneImage("author = \"abcdefghijklmnopqrs*\"\n"),
       "manifest.toml:1: an asterisk as the author's 20th character turns on the handshake"},
      {OneImage("handshake = true\nauthor = \"abcdefghijklmnopqrst\"\n"),
       "manifest.toml:2: with handshake = true the author has at most 19 characters"},
      {OneImage("", "[[image.rule]]\nvendor = \"BRINDLEX9\"\n"),
       "manifest.toml:6: vendor \"BRINDLEX9\" is 9 characters long; at most 8 fit"},
      {OneImage("", "[[image.rule]]\nproduct = \"DVD-RW TV8A4S 123\"\n"),
       "manifest.toml:6: product \"DVD-RW TV8A4S 123\" is 17 characters long; at most 16 fit"},
      {OneImage("", "[[image.rule]]\nlowest = \"7Q10\"\nhighest = \"7Q09\"\n"),
       "manifest.toml:6: image 1 rule 1: lowest \"7Q10\" lies above highest \"7Q09\""},
      // Equal 3-character bounds: every 4-character revision lies above the highest.
      {OneImage("", "[[image.rule]]\nlowest = \"7Q0\"\nhighest = \"7Q0\"\n"),
       "manifest.toml:6: image 1 rule 1: lowest \"7Q0\" lies above highest \"7Q0\""},
      {OneImage("", "[[image.rule]]\nvendor = \"#FLS\"\n"),
       "manifest.toml:6: vendor \"#FLS\" begins with #, which marks an empty row"},
      {OneImage("", "[[image.rule]]\nhighest = \"7Q2S01\"\n"),
       "manifest.toml:6: image 1 rule 1: highest \"7Q2S01\" would be compared over its first 4 "
       "characters only"},
      {"[[image]]\nfile = \"fw.bin\"\nrevision = \"7Q2S01\"\nboot_revision = \"0B01\"\n",
       "manifest.toml:3: revision \"7Q2S01\" is longer than 4 characters"},
      {"[[image]]\nfile = \"fw.bin\"\nrevision = \"7Q2\"\nboot_revision = \"0B01\"\n",
       "manifest.toml:3: revision \"7Q2\" is shorter than the 4 characters"},
      {"[[image]]\nfile = \"fw.bin\"\nrevision = \"7Q2S\"\nboot_revision = \"B1\"\n",
       "manifest.toml:4: boot_revision \"B1\" is shorter than the 4 characters"},
      {OneImage("", "variant = \"X\"\n"), "manifest.toml:5: variant must be one letter of BSLPE"},
      // Form, names and files.
      {OneImage("titel = \"typo\"\n"), "manifest.toml:1: unknown key \"titel\""},
      {OneImage("[options]\nauto = true\n"), "manifest.toml:2: unknown option \"auto\""},
      {OneImage("[options]\ncompare = \"yes\"\n"),
       "manifest.toml:2: compare must be \"none\" or \"verify\""},
      {OneImage("[options]\nmtbf = 1\n"), "manifest.toml:2: mtbf must be true or false"},
      {OneImage("",
                "[[image.rule]]\n[[image.rule]]\n[[image.rule]]\n[[image.rule]]\n"
                "[[image.rule]]\n[[image.rule]]\n[[image.rule]]\n[[image.rule]]\n"
                "[[image.rule]]\n"),
       "manifest.toml:13: more than 8 rules for one image"},
      {OneImage("sealed = true\nkey_material = \"short-key.bin\"\n"),
       "manifest.toml:2: short-key.bin has 255 bytes; key material has 256"},
      {OneImage("profiles = \"broken-profiles.bin\"\n"),
       "manifest.toml:1: broken-profiles.bin: profile tables break their layout: record 237"},
      {OneImage("profiles = \"missing.bin\"\n"),
       "manifest.toml:1: " + (dir / "missing.bin").string()},
      {"title = \"unterminated\n", "manifest.toml:1: "},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.manifest);
    // Compares only the leading part the case gives, so messages may carry more text after it.
    const std::string refusal = Refusal(c.manifest);
    EXPECT_EQ(refusal.substr(0, c.expected.size()), c.expected) << refusal;
    // Every refusal must fit on one line.
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << "one line";
  }
}

// Images that fit every drive of every maker, or that no drive can take, and options that mean
// nothing: each refused by build with its line.
TEST_F(PackTest, BuildRefusesImagesForEveryDriveOrForNone) {
  Write("fw.bin", PatternBytes(1000, 6));
  // A rule that names only a vendor, so the image is neither open nor unmatched.
  const std::string qz = "[[image.rule]]\nvendor = \"qz\"\n";
  const std::string sampleDrive =
      "[[image.rule]]\nvendor = \"qz\"\nproduct = \"SAMPLE DRIVE\"\nlowest = \"1.00\"\nhighest = "
      "\"1.09\"\n";
  const RefusalCase cases[] = {
      {OneImage(""),
       "manifest.toml:1: image 1 has no rule, so it fits every drive of every maker; add "
       "[[image.rule]] tables that name its drives, or write any_drive = true if it really fits "
       "any drive"},
      {OneImage("", "", "[[image.rule]]\n"),
       "manifest.toml:5: image 1 rule 1 names no vendor, product, lowest or highest, so it fits "
       "every drive of every maker; name its drives, or write any_drive = true in place of the "
       "rules"},
      {OneImage("", "", qz + "[[image.rule]]\nhighest = \"\"\n"),
       "manifest.toml:7: image 1 rule 2 names no vendor"},
      {OneImage("", "any_drive = true\n", qz),
       "manifest.toml:5: any_drive = true, but the image has rules; keep the rules or any_drive, "
       "not both"},
      {OneImage("", "any_drive = true\n") + OneImage("", "", qz),
       "manifest.toml:6: image 2: no rule can choose it: image 1 has no rule and takes every "
       "drive first"},
      // Every drive that image 2's rule fits passes image 1's rule first.
      {OneImage("", "", qz) + OneImage("", "", sampleDrive),
       "manifest.toml:7: image 2: no rule can choose it: every drive its rules fit takes image 1 "
       "first"},
      {OneImage("", "", qz) + OneImage("", "", sampleDrive) +
           OneImage("", "", "[[image.rule]]\nvendor = \"qz\"\nproduct = \"SAMPLE DRIVE\"\n"),
       "manifest.toml:7: image 2: no rule can choose it"},
      {OneImage("[options]\nauto_mode = 7\n", "", qz),
       "manifest.toml:2: auto_mode = 7 means nothing: an option is 0 (off) or 1 (on); write true "
       "or false"},
      // What is not refused: any_drive said, drives left over for a later image, or another
      // variant letter (the model guards may turn the drive away from image 1).
      {OneImage("", "any_drive = true\n"), ""},
      {OneImage("", "", sampleDrive) + OneImage("", "", qz), ""},
      {OneImage("", "", qz) + OneImage("", "variant = \"P\"\n", sampleDrive), ""},
      {OneImage("", "", qz + "lowest = \"1.00\"\nhighest = \"1.05\"\n") +
           OneImage("", "", sampleDrive),
       ""},
      {OneImage("[options]\nauto_mode = 1\n", "", qz), ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.manifest);
    // An empty expected text means the manifest must build without refusal.
    const std::string refusal = Refusal(c.manifest);
    if (c.expected.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_EQ(refusal.substr(0, c.expected.size()), c.expected) << refusal;
    }
  }
}

struct VerifyCase {
  const char* what;
  std::function<void(PackageBuilder&)> change;
  bool withProfiles;
  std::vector<std::string> problems;
};

// verify of a package made anywhere: one line for each such mistake.
TEST_F(PackTest, VerifyReportsImagesForEveryDriveOrForNoneAndMeaninglessOptions) {
  // The vendor and product are padded to their full widths, as the program compares them.
  const FcRowSpec sampleRow = {"1.00", "1.09", "qz      ", "SAMPLE DRIVE    "};
  // Verify expects this line for a non-legacy image when no profile tables are given.
  const std::string noProfile =
      "x: image 1 goes with the vendor update commands, but the profile tables are empty: its "
      "drives get no flash-programming profile, which only drives whose update flags say they "
      "need none can do without";
  const VerifyCase cases[] = {
      {"clean", [](PackageBuilder&) {}, true, {}},
      {"auto_mode 7",
       [](PackageBuilder& b) { b.Option(8, 7); },
       true,
       {"x: option auto_mode (digit at position 8) is 7: a flag is 0 (off) or 1 (on); 7 means "
        "nothing"}},
      {"sealed digit 2",
       [](PackageBuilder& b) { b.Option(30, 2); },
       true,
       // The start-up check takes the 2 as sealed and asks for digests the tool never wrote.
       {"x: refused at start-up: the images are sealed but .ternavox_digest holds no digest of "
        "them, so a damaged key would go unnoticed",
        "x: option sealed (digit at position 30) is 2: a flag is 0 (off) or 1 (on); 2 means "
        "nothing"}},
      {"no rules",
       [](PackageBuilder& b) { b.images[0].rows.clear(); },
       true,
       {"x: image 1 has no rule: it fits every drive of every maker"}},
      {"open rule",
       [](PackageBuilder& b) {
         // A second row with all four fields empty, which reads as an open rule.
         b.images[0].rows.push_back({"", "", "", ""});
       },
       true,
       {"x: image 1 rule 2 names no vendor, product or revision: it fits every drive of every "
        "maker"}},
      {"shadowed",
       [&](PackageBuilder& b) {
         // Image 2's row names the product too, while image 1's row sets no product. Image 1
         // therefore covers it, and image 2 is reported as unchosen.
         b.AddImage(PatternBytes(1000, 2), 8192, "1.10").rows = {sampleRow};
       },
       true,
       {"x: image 2: no rule can choose it: every drive its rules fit takes image 1 first"}},
      {"after an image without rules",
       [&](PackageBuilder& b) {
         b.images[0].rows.clear();
         b.AddImage(PatternBytes(1000, 2), 8192, "1.10").rows = {sampleRow};
       },
       true,
       {"x: image 1 has no rule: it fits every drive of every maker",
        "x: image 2: no rule can choose it: image 1 has no rule and takes every drive first"}},
      {"never matching rules",
       [](PackageBuilder& b) {
         // With lowest 2.00 above highest 1.00, the only row fails CheckRuleRow and is left out of
         // the rules compared, so the image ends with no taker and no chosen rule.
         b.images[0].rows = {{"2.00", "1.00", "qz      ", ""}};
       },
       true,
       {"x: image 1 rule 1: no revision passes both bounds, so it never matches",
        "x: image 1: no rule can choose it: none of its rules can match a drive"}},
      {"empty profile tables", [](PackageBuilder&) {}, false, {noProfile}},
      // A legacy image goes without a profile; an image without rules is reported as such.
      {"legacy, empty profile tables",
       [](PackageBuilder& b) { b.images[0].format = 'K'; },
       false,
       {}},
  };
  const Bytes tables = ProfileBuilder::Delivered().Build();
  auto profiles = std::make_unique<ProfileSection>();
  std::memcpy(profiles.get(), tables.data(), sizeof(ProfileSection));
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    PackageBuilder b;
    // Only the legacy case gets a legacy image, which needs no profile tables.
    b.AddImage(c.what == std::string("legacy, empty profile tables")
                   ? LegacyImage(PatternBytes(16384, 1))
                   : PatternBytes(1000, 1),
               0, "1.10")
        .rows = {{"1.00", "1.09", "qz      ", ""}};
    c.change(b);
    const Bytes stored = b.Build();
    auto section = std::make_unique<PackageSection>();
    std::memcpy(section.get(), stored.data(), stored.size());
    // The expected problems must match exactly, in order.
    EXPECT_EQ(pack::VerifyPackage(pack::PackageFromSections(
                  "x", *section, nullptr, c.withProfiles ? profiles.get() : nullptr)),
              c.problems);
  }
}

// build over a program that is not as built: the package and the profile tables it holds are
// never replaced or carried along unnoticed.
TEST_F(PackTest, BuildOverAPackedProgramNeedsToBeTold) {
  Write("fw.bin", PatternBytes(1000, 13));
  Write("profiles.bin", ProfileBuilder::Delivered().Build());
  const std::string rule = "[[image.rule]]\nvendor = \"qz\"\n";
  const BuiltPackage withTables = Build(OneImage("profiles = \"profiles.bin\"\n", "", rule));
  const BuiltPackage without = Build(OneImage("", "", rule));
  const std::string packed = (dir / "packed").string();
  // Writes into a copy of the running test program, which holds no package yet, so default choices
  // are enough.
  pack::WriteBuiltProgram("/proc/self/exe", withTables, packed);

  const std::string out = (dir / "out").string();
  struct Case {
    const BuiltPackage& built;
    pack::WriteChoices choices;
    std::string refusal;
  };
  // The cases follow the order of WriteBuiltProgram's checks: a held package is refused first,
  // then carried tables, and with both flags given, the conflict with tables named in the
  // manifest.
  const Case cases[] = {
      {without,
       {},
       packed + ": already holds a package; give --replace to write the new one over it"},
      {without,
       {true, false},
       packed + ": carries profile tables and manifest.toml names none; name the tables for this "
                "package with profiles = \"FILE\", or give --keep-profiles to keep the program's"},
      {withTables,
       {true, true},
       "manifest.toml: names profile tables, but --keep-profiles asks to keep the program's; "
       "give one of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    try {
      pack::WriteBuiltProgram(packed, c.built, out, c.choices);
      ADD_FAILURE() << "written";
    } catch (const PackError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
    // A refusal must not leave a partly written output file behind.
    EXPECT_FALSE(fs::exists(out)) << "a refusal left a file";
  }

  // Told to replace the package and to keep the tables: the new package, the old tables.
  pack::WriteBuiltProgram(packed, without, out, {true, true});
  const ProgramPackage kept = pack::ReadProgramPackage(out);
  EXPECT_EQ(std::memcmp(kept.profiles.get(), withTables.profiles.get(), sizeof(ProfileSection)), 0);
  EXPECT_EQ(SectionBytes(*kept.stored), SectionBytes(*without.section));
  // The tables named by the manifest go in over the program's.
  fs::remove(out);
  // Without keepProfiles, withTables' own tables replace the program's.
  pack::WriteBuiltProgram(packed, withTables, out, {true, false});
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(PackTest, RulesArePaddedAsTheProgramComparesThem) {
  // 65536 * 2 + 4096 = 135168 bytes.
  Write("fw.bin", PatternBytes(65536 * 2 + 4096, 7));
  const BuiltPackage built = Build(
      OneImage("[options]\nauto_mode = true\n", "",
               "[[image.rule]]\nvendor = \"qz\"\nproduct = \"SAMPLE DRIVE\"\nlowest = \"1.00\"\n"
               "highest = \"1.00\"\n"));
  const char* row = FlashControlRow(*built.section, 0, 0);
  // The vendor field holds "qz" padded with blanks to 8 characters, followed by four zero bytes.
  EXPECT_EQ(std::memcmp(row + 16, "qz      \0\0\0\0", 12), 0);
  EXPECT_EQ(std::memcmp(row + 28, "SAMPLE DRIVE    \0\0\0\0", 20), 0);
  // Only one rule was given, so row 1 carries the empty-row marks.
  EXPECT_EQ(std::memcmp(FlashControlRow(*built.section, 0, 1), "#FLSH12\0#\0", 10), 0);

  // The drive as it reports itself takes the image.
  LoadIntoProgram(built);
  // The drive reports blank-padded identification and revision 1.00, which lies inside the rule's
  // window.
  auto drive = AddDrive("/dev/sg0", "qz      ", "SAMPLE DRIVE    ", "1.00");
  // The manifest names no profile tables, so the drive must be one that needs no profile.
  drive->vendor.updateFlags = sim::kFlagNoProfile;
  const RunResult r = Run();
  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes image = PatternBytes(65536 * 2 + 4096, 7);
  ASSERT_GE(drive->vendor.flash.size(), image.size());
  // The first image-length bytes of the drive's flash must equal the image.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), drive->vendor.flash.begin()));
}

struct WindowCase {
  std::string lowest, highest;
  bool opens;
};

TEST_F(PackTest, RevisionWindowsThatNoRevisionPassesAreRefused) {
  Write("fw.bin", PatternBytes(1000, 8));
  // A 5- or 6-character lowest bound switches the package to the extended form, which is why
  // "7Q2S01" to "7Q2S01" still opens.
  const WindowCase cases[] = {
      {"7Q!!", "7Q~~", true},
      {"7Q00", "7Q00", true},
      {"7Q", "7Q~~", true},
      {"", "7Q", true},
      {"7Q", "", true},
      {"7Q01", "7Q00", false},
      {"7Q", "7Q", false},
      {"7Q0", "7Q0", false},
      {"7R", "7Q~~", false},
      {"7Q2S01", "7Q2S01", true},
      {"7Q2S02", "7Q2S01", false},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.lowest + " .. " + c.highest);
    std::string rule = "[[image.rule]]\n";
    if (!c.lowest.empty()) rule += "lowest = \"" + c.lowest + "\"\n";
    if (!c.highest.empty()) rule += "highest = \"" + c.highest + "\"\n";
    // Each rule goes into the image's own table, so it is rule 1 of image 1.
    const std::string refusal = Refusal(OneImage("", rule));
    EXPECT_EQ(refusal.find("no revision passes both") == std::string::npos &&
                  refusal.find("lies above highest") == std::string::npos,
              c.opens)
        << refusal;
  }
}

// The key byte i of a sealed package lies at (s + 11 i) mod 256 of the key material, s being the
// byte at 0x5C.
std::size_t KeyBytePosition(const PackageSection& p, int i) {
  // Example: if the byte at 0x5C were 250, key byte 5 would lie at (250 + 55) mod 256 = 49.
  return (p._AESBuf[0x5C] + 11u * static_cast<unsigned>(i)) % 256;
}

TEST_F(PackTest, DamagedKeyOrImageIsRefusedAtStartUpBeforeAnythingIsSent) {
  Write("fw.bin", PatternBytes(65536 * 2 + 4096, 9));
  const std::string manifest = OneImage("sealed = true\n[options]\nauto_mode = true\n", "",
                                        "[[image.rule]]\nvendor = \"TERNA\"\n");
  struct Damage {
    const char* what;
    std::function<void(PackageSection&)> apply;
  };
  // Flipping one key byte gives wrong plain images after unsealing. Flipping an image byte inside
  // the 135168-byte image changes the image itself. Both cases must end in the same digest
  // refusal.
  const Damage damages[] = {
      {"key byte", [](PackageSection& p) { p._AESBuf[KeyBytePosition(p, 5)] ^= 0x01; }},
      {"image byte", [](PackageSection& p) { p.BinBuf[70000] ^= 0x80; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // Each pass builds again because the previous damage changed the section in place.
    Restart();
    BuiltPackage built = Build(manifest);
    d.apply(*built.section);
    LoadIntoProgram(built);
    auto drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
    const RunResult r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, TitleLines());
    EXPECT_EQ(r.err,
              "Broken package: image 1 does not match its digest (damaged image or key "
              "material)\n");
    // No command reaches the drive before the refusal.
    EXPECT_TRUE(host.log.empty()) << host.log.size() << " commands sent";

    // Without its digests (a copy written by another tool) the sealed package is refused before
    // any node is opened: the damage could not be seen.
    Restart();
    // Zeroed digests stand for a copy without digests, which a sealed package is refused for
    // before any node is opened.
    std::memset(built.digest.get(), 0, sizeof(DigestSection));
    LoadIntoProgram(built);
    drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
    const RunResult without = Run();
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.out, TitleLines());
    EXPECT_EQ(without.err,
              "Broken package: the images are sealed but .ternavox_digest holds no digest of "
              "them, so a damaged key would go unnoticed\n");
    EXPECT_TRUE(host.opens.empty());
    EXPECT_TRUE(drive->vendor.commits.empty());
  }
}

TEST_F(PackTest, IntactPackageWithDigestsRunsAndTheDriveHoldsTheImage) {
  Write("fw.bin", PatternBytes(65536 * 2 + 4096, 10));
  LoadIntoProgram(Build(OneImage("sealed = true\n[options]\nauto_mode = true\n", "",
                                 "[[image.rule]]\nvendor = \"TERNA\"\n")));
  auto drive = AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "1.00");
  drive->vendor.updateFlags = sim::kFlagNoProfile;
  const RunResult r = Run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Bytes image = PatternBytes(65536 * 2 + 4096, 10);
  ASSERT_GE(drive->vendor.flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), drive->vendor.flash.begin()));
  EXPECT_NE(r.out.find(RebootBanner()), std::string::npos);
}

TEST_F(PackTest, VerifyNamesEveryProblem) {
  // Rules made elsewhere: a vendor without its blanks, bounds no revision passes.
  PackageBuilder b;
  ImageSpec& img = b.AddImage(PatternBytes(2000, 11), 0, "1.10");
  // Row 1's vendor lacks its blanks and cannot match. Row 2's lowest lies above its highest.
  // Neither can match, so the image is also reported as unchosen.
  img.rows = {{"1.00", "1.09", "qz", ""}, {"2.00", "1.00", "", ""}};
  auto section = std::make_unique<PackageSection>();
  const Bytes stored = b.Build();
  std::memcpy(section.get(), stored.data(), stored.size());
  auto digest = std::make_unique<DigestSection>();
  std::memset(digest.get(), 0, sizeof *digest);
  // One non-zero byte makes the digest section count as filled, but it does not match the image.
  digest->sha256[0][0] = 1;  // a digest that does not belong to the image
  const auto problems =
      pack::VerifyPackage(pack::PackageFromSections("p", *section, digest.get(), nullptr));
  const std::string noProfile =
      "goes with the vendor update commands, but the profile tables are empty: its drives get no "
      "flash-programming profile, which only drives whose update flags say they need none can do "
      "without";
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "p: refused at start-up: image 1 does not match its digest (damaged image or key "
                "material)",
                "p: image 1 rule 1: vendor is not 8 characters (padded with blanks), so it never "
                "matches",
                "p: image 1 rule 2: no revision passes both bounds, so it never matches",
                "p: image 1: no rule can choose it: none of its rules can match a drive",
                "p: image 1 " + noProfile}));

  // A sealed package that another tool wrote, without digests.
  PackageBuilder sealedBuilder;
  sealedBuilder.AddImage(PatternBytes(2000, 12), 0, "1.10");
  // Sealed with no rows, so the image has no rule; no digests come with it.
  sealedBuilder.Seal(kKey, 3);
  const Bytes sealedBytes = sealedBuilder.Build();
  std::memcpy(section.get(), sealedBytes.data(), sealedBytes.size());
  std::memset(digest.get(), 0, sizeof *digest);
  EXPECT_EQ(pack::VerifyPackage(pack::PackageFromSections("s", *section, digest.get(), nullptr)),
            (std::vector<std::string>{
                "s: refused at start-up: the images are sealed but .ternavox_digest holds no "
                "digest of them, so a damaged key would go unnoticed",
                "s: image 1 has no rule: it fits every drive of every maker"}));

  // The program as built holds no package.
  PackageSection unfilled;
  // A cleared section is the program as built, which holds no package.
  ClearPackage(unfilled);
  EXPECT_EQ(
      pack::VerifyPackage(pack::PackageFromSections("u", unfilled, nullptr, nullptr)),
      std::vector<std::string>{"u: no package: the program answers \"No BIN file specified !\""});
}

}  // namespace
}  // namespace ternavox::testing
