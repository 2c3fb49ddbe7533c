#include "eligibility/model_sheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ternavox::testing {
namespace {

// The widths the sheet's types hold, from the drive's protocol and the package layout: a literal
// of another length is no text of the field.
constexpr int kProduct = 16;   // product identification of a standard INQUIRY
constexpr int kDrive = 24;     // vendor (8) and product (16) identification
constexpr int kRevision = 4;   // firmware and boot-code revisions
constexpr int kIdTag = 7;      // tags at the start of the identification block
constexpr int kOemTag = 4;     // the tag in bytes 84..87 of the INQUIRY answer
constexpr int kExtension = 2;  // firmware extension bytes 4 and 5
static_assert(ProductText::kWidth == kProduct && DriveText::kWidth == kDrive);
static_assert(RevisionText::kWidth == kRevision && ExtensionText::kWidth == kExtension);
static_assert(IdBlockTag::kWidth == kIdTag && OemTag::kWidth == kOemTag && BootLine::kWidth == 2);
static_assert(std::is_constructible_v<RevisionText, const char (&)[kRevision + 1]>);
static_assert(!std::is_constructible_v<RevisionText, const char (&)[kRevision]>);
static_assert(!std::is_constructible_v<RevisionText, const char (&)[kRevision + 2]>);
static_assert(!std::is_constructible_v<ProductText, const char*>);
static_assert(!std::is_default_constructible_v<SheetAddress>);
static_assert(!std::is_default_constructible_v<SheetLetter>);
static_assert(!std::is_default_constructible_v<SheetByte> && !std::is_default_constructible_v<ProductText>);
// The number fields' widths: a flash identification of two bytes, 24-bit register addresses.
static_assert(sizeof(SheetByte) == 1 && sizeof(SheetWord) == 2);

// Every text of the sheet with where it stands, for the checks the types cannot make.
std::vector<std::pair<std::string, const char*>> Texts() {
  const ModelSheet& s = kModelSheet;
  std::vector<std::pair<std::string, const char*>> texts = {
      {"wt61c8.product", s.wt61c8.product.c_str()},
      {"qm5e3k.product", s.qm5e3k.product.c_str()},
      {"loaderTag.tag", s.loaderTag.tag.c_str()},
      {"modelTag.tag", s.modelTag.tag.c_str()},
      {"oemVariant.inquiryTag", s.oemVariant.inquiryTag.c_str()},
  };
  const auto add = [&](const std::string& where, auto rows) {
    for (const auto& row : rows) texts.emplace_back(where, row.c_str());
  };
  add("wt61c8.rejectedForVariant", s.wt61c8.rejectedForVariant);
  add("wt61c8.rejectedForOthers", s.wt61c8.rejectedForOthers);
  add("wt61c8.searchExempt", s.wt61c8.searchExempt);
  for (const auto rows : {s.wt61c8.rejectedForVariantWithExtension,
                          s.wt61c8.rejectedForOthersWithExtension}) {
    for (const RevisionWithExtension& row : rows) {
      texts.emplace_back("wt61c8 revision with extension", row.revision.c_str());
      texts.emplace_back("wt61c8 extension", row.extension.c_str());
    }
  }
  add("macByRevision.drives", s.macByRevision.drives);
  for (const RevisionWindow& window : s.macByRevision.knownWindows) {
    texts.emplace_back("macByRevision.knownWindows", window.low.c_str());
    texts.emplace_back("macByRevision.knownWindows", window.high.c_str());
  }
  add("macByRevision.knownCurrent", s.macByRevision.knownCurrent);
  add("macByBootCode.drives", s.macByBootCode.drives);
  add("macByBootCode.specialRevisions", s.macByBootCode.specialRevisions);
  add("macByBootCode.specialBootRevisions", s.macByBootCode.specialBootRevisions);
  add("macByBootCode.bootLines", s.macByBootCode.bootLines);
  return texts;
}

std::vector<std::pair<std::string, char>> Letters() {
  const ModelSheet& s = kModelSheet;
  return {
      {"wt61c8.imageVariant", s.wt61c8.imageVariant},
      {"wt61c8.variantExtension", s.wt61c8.variantExtension},
      {"wt61c8.otherExtension", s.wt61c8.otherExtension},
      {"qm5e3k.imageVariant", s.qm5e3k.imageVariant},
      {"loaderTag.imageVariant", s.loaderTag.imageVariant},
      {"modelTag.imageVariant", s.modelTag.imageVariant},
      {"macByBootCode.newBootMark", s.macByBootCode.newBootMark},
      {"oemVariant.taggedImage", s.oemVariant.taggedImage},
      {"oemVariant.untaggedImage", s.oemVariant.untaggedImage},
  };
}

bool Printable(char c) {
  return c >= 0x20 && c <= 0x7E;
}

int Bits(unsigned v) {
  int n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

TEST(ModelSheetTest, EveryTextAndLetterIsPrintable) {
  for (const auto& [where, text] : Texts()) {
    SCOPED_TRACE(where + ": \"" + text + "\"");
    for (const char* c = text; *c != '\0'; ++c) EXPECT_TRUE(Printable(*c));
  }
  for (const auto& [where, letter] : Letters()) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(Printable(letter)) << static_cast<int>(letter);
  }
  // A single bit each, the one the probe sets and the one it reads.
  EXPECT_EQ(Bits(kModelSheet.qm5e3k.probeControlBit), 1);
  EXPECT_EQ(Bits(kModelSheet.qm5e3k.probeStatusBit), 1);
}

// A list holds each row once.
template <typename Row, typename Key>
void ExpectNoRowTwice(const char* where, std::span<const Row> rows, Key key) {
  std::set<std::string> seen;
  for (const Row& row : rows) {
    EXPECT_TRUE(seen.insert(key(row)).second) << where << ": \"" << key(row) << "\" twice";
  }
}

TEST(ModelSheetTest, NoRowTwice) {
  const ModelSheet& s = kModelSheet;
  const auto text = [](const auto& row) { return std::string(row.c_str()); };
  const auto pair = [](const RevisionWithExtension& row) {
    return std::string(row.revision.c_str()) + " / " + row.extension.c_str();
  };
  const auto window = [](const RevisionWindow& row) {
    return std::string(row.low.c_str()) + " / " + row.high.c_str();
  };
  ExpectNoRowTwice("wt61c8.rejectedForVariant", s.wt61c8.rejectedForVariant, text);
  ExpectNoRowTwice("wt61c8.rejectedForVariantWithExtension",
                   s.wt61c8.rejectedForVariantWithExtension, pair);
  ExpectNoRowTwice("wt61c8.rejectedForOthers", s.wt61c8.rejectedForOthers, text);
  ExpectNoRowTwice("wt61c8.rejectedForOthersWithExtension",
                   s.wt61c8.rejectedForOthersWithExtension, pair);
  ExpectNoRowTwice("wt61c8.searchExempt", s.wt61c8.searchExempt, text);
  ExpectNoRowTwice("macByRevision.knownWindows", s.macByRevision.knownWindows, window);
  ExpectNoRowTwice("macByRevision.knownCurrent", s.macByRevision.knownCurrent, text);
  ExpectNoRowTwice("macByBootCode.specialRevisions", s.macByBootCode.specialRevisions, text);
  ExpectNoRowTwice("macByBootCode.specialBootRevisions", s.macByBootCode.specialBootRevisions,
                   text);
  ExpectNoRowTwice("macByBootCode.bootLines", s.macByBootCode.bootLines, text);

  // Each MAC rule knows its models, and a model belongs to one rule only: the first would hide
  // the second.
  EXPECT_FALSE(s.macByRevision.drives.empty());
  EXPECT_FALSE(s.macByBootCode.drives.empty());
  std::set<std::string> models;
  for (const auto rules : {s.macByRevision.drives, s.macByBootCode.drives}) {
    for (const DriveText& drive : rules) {
      EXPECT_TRUE(models.insert(drive.c_str()).second) << drive.c_str() << " in two MAC rules";
    }
  }
}

// Facts that must agree with how the checks use them.
TEST(ModelSheetTest, RowsFitWhereTheChecksUseThem) {
  const ModelSheet& s = kModelSheet;
  // The checks compare the product text with the product identification less its trailing
  // spaces.
  for (const ProductText* product : {&s.wt61c8.product, &s.qm5e3k.product}) {
    EXPECT_NE(product->c_str()[kProduct - 1], ' ') << product->c_str();
  }
  for (const RevisionWindow& window : s.macByRevision.knownWindows) {
    EXPECT_LE(std::strcmp(window.low.c_str(), window.high.c_str()), 0)
        << "window upside down: " << window.low.c_str() << ".." << window.high.c_str();
  }
  EXPECT_GT(s.wt61c8.memoryLength, 0u);
  EXPECT_EQ(s.wt61c8.memoryLength % 128, 0u) << "the search reads 128 bytes at a time";
  // Both registers must lie in the 128-byte window that the probe reads.
  for (const unsigned reg : {s.qm5e3k.probeControl.value, s.qm5e3k.probeStatus.value}) {
    EXPECT_GE(reg, s.qm5e3k.probeWindow);
    EXPECT_LT(reg, s.qm5e3k.probeWindow + 128);
  }
  EXPECT_LE(s.oemVariant.inquiryTagOffset + kOemTag, s.oemVariant.inquiryLength);
  EXPECT_NE(s.oemVariant.taggedImage, s.oemVariant.untaggedImage);
  EXPECT_NE(s.loaderTag.imageVariant, s.modelTag.imageVariant);
}

}  // namespace
}  // namespace ternavox::testing
