#include "eligibility/model_sheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ternavox::testing {
namespace {

// What the rows of a fact must look like, from the drive's protocol and the package layout.
struct Shape {
  int width;        // characters of text, exactly; 0: a number
  int secondWidth;  // characters of the second text, exactly; 0: none
  bool list;        // a check may hold several rows of the fact
  unsigned maxValue;
  bool oneBit;  // a number with exactly one bit set
};

constexpr int kProduct = 16;   // product identification of a standard INQUIRY
constexpr int kDrive = 24;     // vendor (8) and product (16) identification
constexpr int kRevision = 4;   // firmware and boot-code revisions
constexpr int kIdTag = 7;      // tags at the start of the identification block
constexpr int kOemTag = 4;     // the tag in bytes 84..87 of the INQUIRY answer
constexpr int kExtension = 2;  // firmware extension bytes 4 and 5

Shape Text(int width, bool list = false) {
  return {width, 0, list, 0, false};
}
Shape Number(unsigned maxValue, bool oneBit = false) {
  return {0, 0, false, maxValue, oneBit};
}

const std::map<Fact, Shape> kShapes = {
    {Fact::kProductText, Text(kProduct)},
    {Fact::kDriveText, Text(kDrive, true)},
    {Fact::kImageVariant, Text(1)},
    {Fact::kVariantExtension, Text(1)},
    {Fact::kOtherExtension, Text(1)},
    {Fact::kRejectedForVariant, Text(kRevision, true)},
    {Fact::kRejectedForVariantWithExtension, {kRevision, kExtension, true, 0, false}},
    {Fact::kRejectedForOthers, Text(kRevision, true)},
    {Fact::kRejectedForOthersWithExtension, {kRevision, kExtension, true, 0, false}},
    {Fact::kSearchExempt, Text(kRevision, true)},
    {Fact::kIdBlockTag, Text(kIdTag)},
    {Fact::kKnownWindow, {kRevision, kRevision, true, 0, false}},
    {Fact::kKnownCurrent, Text(kRevision, true)},
    {Fact::kSpecialRevision, Text(kRevision, true)},
    {Fact::kSpecialBootRevision, Text(kRevision, true)},
    {Fact::kBootLine, Text(2, true)},
    {Fact::kNewBootMark, Text(1)},
    {Fact::kInquiryTag, Text(kOemTag)},
    {Fact::kTaggedImage, Text(1)},
    {Fact::kUntaggedImage, Text(1)},
    {Fact::kMemorySelector, Number(0xFF)},
    {Fact::kMemoryLength, Number(8192)},  // the search gathers at most 8 KiB
    {Fact::kFlashId, Number(0xFFFF)},
    {Fact::kProbeWindow, Number(0xFFFFFF)},  // XBYTE addresses travel in 24 bits
    {Fact::kProbeControl, Number(0xFFFFFF)},
    {Fact::kProbeStatus, Number(0xFFFFFF)},
    {Fact::kProbeControlBit, Number(0xFF, true)},
    {Fact::kProbeStatusBit, Number(0xFF, true)},
    {Fact::kIdBlockOffset, Number(0xFFFFFF)},
    {Fact::kInquiryLength, Number(0xFF)},
    {Fact::kInquiryTagOffset, Number(0xFF)},
};

// The facts each check reads as one row; a check without its row would compare with nothing.
const std::map<Check, std::vector<Fact>> kNeeded = {
    {Check::k61C8P,
     {Fact::kProductText, Fact::kImageVariant, Fact::kVariantExtension, Fact::kOtherExtension,
      Fact::kMemorySelector, Fact::kMemoryLength}},
    {Check::k5E3K,
     {Fact::kProductText, Fact::kImageVariant, Fact::kFlashId, Fact::kProbeWindow,
      Fact::kProbeControl, Fact::kProbeStatus, Fact::kProbeControlBit, Fact::kProbeStatusBit}},
    {Check::kLoaderTag, {Fact::kIdBlockTag, Fact::kImageVariant, Fact::kIdBlockOffset}},
    {Check::kModelTag, {Fact::kIdBlockTag, Fact::kImageVariant, Fact::kIdBlockOffset}},
    {Check::kMacByRevision, {}},
    {Check::kMacByBootCode, {Fact::kNewBootMark}},
    {Check::kOemVariant,
     {Fact::kInquiryTag, Fact::kInquiryLength, Fact::kInquiryTagOffset, Fact::kTaggedImage,
      Fact::kUntaggedImage}},
};

std::string Describe(const SheetRow& row) {
  return "check " + std::to_string(static_cast<int>(row.check)) + ", fact " +
         std::to_string(static_cast<int>(row.fact)) + ", \"" + (row.text ? row.text : "") + "\"" +
         (row.second ? std::string(" / \"") + row.second + "\"" : "") + ", " +
         std::to_string(row.value);
}

bool Printable(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < 0x20 || *c > 0x7E) return false;
  }
  return true;
}

bool HasWidth(const char* text, int width) {
  return width == 0 ? text == nullptr
                    : text != nullptr && std::strlen(text) == static_cast<std::size_t>(width) &&
                          Printable(text);
}

int Bits(unsigned v) {
  int n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

TEST(ModelSheetTest, EveryRowHasTheShapeOfItsFact) {
  for (const SheetRow& row : ModelSheet()) {
    SCOPED_TRACE(Describe(row));
    const auto shape = kShapes.find(row.fact);
    ASSERT_NE(shape, kShapes.end()) << "fact without a shape";
    const Shape& s = shape->second;
    EXPECT_TRUE(HasWidth(row.text, s.width)) << "text width";
    EXPECT_TRUE(HasWidth(row.second, s.secondWidth)) << "second text width";
    if (s.width == 0) {
      EXPECT_LE(row.value, s.maxValue);
      if (s.oneBit) {
        EXPECT_EQ(Bits(row.value), 1);
      }
    } else {
      EXPECT_EQ(row.value, 0u);
    }
  }
}

TEST(ModelSheetTest, NoRowTwiceAndOneRowPerSingleFact) {
  std::set<std::tuple<Check, Fact, std::string, std::string, unsigned>> seen;
  std::map<std::pair<Check, Fact>, int> count;
  for (const SheetRow& row : ModelSheet()) {
    SCOPED_TRACE(Describe(row));
    EXPECT_TRUE(seen.emplace(row.check, row.fact, row.text ? row.text : "",
                             row.second ? row.second : "", row.value)
                    .second)
        << "duplicate row";
    ++count[{row.check, row.fact}];
  }
  for (const auto& [key, n] : count) {
    const auto shape = kShapes.find(key.second);
    if (shape != kShapes.end() && !shape->second.list) {
      EXPECT_EQ(n, 1) << "check " << static_cast<int>(key.first) << " has fact "
                      << static_cast<int>(key.second) << " more than once";
    }
  }
  for (const auto& [check, facts] : kNeeded) {
    for (const Fact fact : facts) {
      EXPECT_EQ((count[{check, fact}]), 1)
          << "check " << static_cast<int>(check) << " lacks fact " << static_cast<int>(fact);
    }
  }
  // Each MAC rule knows its models, and a model belongs to one rule only: the first would hide
  // the second.
  std::set<std::string> models;
  int perRule[2] = {};
  for (const SheetRow& row : ModelSheet()) {
    if (row.fact != Fact::kDriveText) continue;
    EXPECT_TRUE(models.insert(row.text).second) << row.text << " in two MAC rules";
    ++perRule[row.check == Check::kMacByRevision ? 0 : 1];
  }
  EXPECT_GT(perRule[0], 0);
  EXPECT_GT(perRule[1], 0);
}

// Facts whose rows must agree with how the checks use them.
TEST(ModelSheetTest, RowsFitWhereTheChecksUseThem) {
  for (const SheetRow& row : ModelSheet()) {
    SCOPED_TRACE(Describe(row));
    switch (row.fact) {
      case Fact::kProductText:
        // The checks compare it with the product identification less its trailing spaces.
        EXPECT_NE(row.text[kProduct - 1], ' ');
        break;
      case Fact::kKnownWindow:
        EXPECT_LE(std::strcmp(row.text, row.second), 0) << "window upside down";
        break;
      case Fact::kMemoryLength:
        EXPECT_GT(row.value, 0u);
        EXPECT_EQ(row.value % 128, 0u) << "the search reads 128 bytes at a time";
        break;
      case Fact::kProbeControl:
      case Fact::kProbeStatus: {
        // Both registers must lie in the 128-byte window that the probe reads.
        const unsigned window = SheetValue(row.check, Fact::kProbeWindow);
        EXPECT_GE(row.value, window);
        EXPECT_LT(row.value, window + 128);
        break;
      }
      case Fact::kInquiryTagOffset:
        EXPECT_LE(row.value + kOemTag, SheetValue(row.check, Fact::kInquiryLength));
        break;
      default:
        break;
    }
  }
  EXPECT_NE(SheetLetter(Check::kOemVariant, Fact::kTaggedImage),
            SheetLetter(Check::kOemVariant, Fact::kUntaggedImage));
  EXPECT_NE(SheetLetter(Check::kLoaderTag, Fact::kImageVariant),
            SheetLetter(Check::kModelTag, Fact::kImageVariant));
}

}  // namespace
}  // namespace ternavox::testing
