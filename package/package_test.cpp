/*
 * Checks the package reader against sections written by PackageBuilder. It covers the built
 * program's own untouched section, the row readers, decimal and option-digit parsing, InitVar's
 * decoding of digits, bit byte and author slot, the extended-revision scan, and CheckPackage's
 * verdicts. Most tests build a section, Load it into the program, then call the code under test.
 * The fixture resets program state before and after each test, then checks it is back at its start
 * values, so no test sees another's options or chosen image.
 */
#include "package/package.h"

#include <gtest/gtest.h>

#include <cstring>

#include "drive/discovery.h"
#include "driver/entry.h"
#include "package/params.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

// The package format's layout (offsets in the section): the rule table at 64 (rows of 48 bytes,
// 384 per image; vendor at 16, product at 28), the size rows at 4,196,140 (22 bytes each), the
// image area of 4 MiB + 64.
constexpr long kImageArea = 4194368;

// Taken before any test writes to the section: the package exactly as built.
const std::vector<uint8_t> kAsBuilt(reinterpret_cast<const uint8_t*>(&gPackage),
                                    reinterpret_cast<const uint8_t*>(&gPackage) + sizeof gPackage);

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override {
    ResetProgramState();
    ExpectStateAtStart();
  }
  SavedPackage saved_;
};

// The program's section must equal what a bare builder produces, byte for byte. Offset 544 (64 +
// one image's 384 + two 48-byte rows) is the third row of the second image, and 4,196,162 is the
// second size row.
TEST_F(PackageTest, BuiltProgramCarriesTheUnfilledPackage) {
  const std::vector<uint8_t> unfilled = PackageBuilder().Build();
  ASSERT_EQ(kAsBuilt.size(), unfilled.size());
  for (std::size_t i = 0; i < unfilled.size(); ++i) {
    ASSERT_EQ(kAsBuilt[i], unfilled[i]) << "offset " << i;
  }
  EXPECT_EQ(std::memcmp(kAsBuilt.data() + 64 + 384 + 2 * 48, "#FLSH23", 8), 0);
  EXPECT_EQ(std::memcmp(kAsBuilt.data() + 4196140 + 22, "BIN_SIZE2 =0000000000", 22), 0);
}

// Image 0 starts at 0 with 2 MiB and image 1 right after it with 1 MiB. Images 2 and 3 are never
// added, so their rows show what the readers give for unfilled rows.
TEST_F(PackageTest, RowReaders) {
  PackageBuilder b;
  ImageSpec& one = b.AddImage(PatternBytes(16), 0, "7Q2S");
  one.size = 2097152;
  one.newBootFw = "B1.0";
  ImageSpec& two = b.AddImage(PatternBytes(16, 2), 2097152, "7Q3A123");
  two.size = 1048576;
  two.variant = 'P';
  two.format = ' ';
  two.rows.push_back({"7Q!!", "7Q~~", "TERNA   ", "DVD-RW TV8A4S   "});
  b.Load();

  EXPECT_EQ(ImageStart(0), 0);
  EXPECT_EQ(ImageStart(1), 2097152);
  EXPECT_EQ(ImageSize(0), 2097152);
  EXPECT_EQ(ImageSize(1), 1048576);
  EXPECT_EQ(ImageVariantLetter(0), 'B');
  EXPECT_EQ(ImageVariantLetter(1), 'P');
  EXPECT_EQ(ImageFormatLetter(0), 'B');
  EXPECT_EQ(ImageFormatLetter(1), ' ');
  EXPECT_EQ(ImageFormatLetter(2), ' ');  // an empty row is a legacy-format row of size 0
  EXPECT_EQ(ImageSize(2), 0);
  EXPECT_STREQ(NewRevision(0), "7Q2S");
  EXPECT_STREQ(NewRevision(1), "7Q3A123");
  EXPECT_STREQ(NewRevision(3), "N/A    ");
  EXPECT_STREQ(NewBootRevision(0), "B1.0");
  // The row pushed for image 1 is its row 0, vendor at byte 16 and product at byte 28. Its row 1
  // was never written and keeps the unfilled label.
  EXPECT_STREQ(FlashControlRow(1, 0) + 16, "TERNA   ");
  EXPECT_STREQ(FlashControlRow(1, 0) + 28, "DVD-RW TV8A4S   ");
  EXPECT_STREQ(FlashControlRow(1, 1), "#FLSH22");
}

TEST_F(PackageTest, DecimalFieldsAndOptionDigits) {
  EXPECT_EQ(ParseDecimalField("0002097152", 10), 2097152);
  // Parsing stops at the first non-digit, so only 12 is read.
  EXPECT_EQ(ParseDecimalField("00012x4567", 10), 12);
  EXPECT_EQ(ParseDecimalField("12345678901234", 10), 1234567890);  // never past the field
  EXPECT_EQ(ParseDecimalField("-000000042", 10), -42);

  // Position p is read from byte p + 8: position 2 from byte 10, position 30 from byte 38.
  char slot[44] = "PARA_OPT=";  // the option slot's 44 bytes
  std::memset(slot + 10, '0', 30);
  slot[10] = '7';  // position 2
  slot[38] = '1';  // position 30
  EXPECT_EQ(GetParaStrOfPos(slot, 2), 7);
  EXPECT_EQ(GetParaStrOfPos(slot, 30), 1);
  // Position 0 (byte 8, the '=') reads as 0. So do a null slot, a negative position and a position
  // whose byte lies past the 44-byte slot, as 36 would be byte 44.
  EXPECT_EQ(GetParaStrOfPos(slot, 0), 0);
  EXPECT_EQ(GetParaStrOfPos(nullptr, 2), 0);
  EXPECT_EQ(GetParaStrOfPos(slot, 36), 0);  // past the slot
  EXPECT_EQ(GetParaStrOfPos(slot, -1), 0);
}

TEST_F(PackageTest, InitVarDecodesTheOptions) {
  // Each option digit by its position in the slot (position p is byte p + 8), set alone.
  struct Case {
    int position;
    int* parameter;
    const char* name;
  } cases[] = {
      {4, &bN2OMessage, "bN2OMessage"},  {5, &bCheckDisc, "bCheckDisc"},
      {6, &bFlashAll, "bFlashAll"},      {8, &bAutoMode, "bAutoMode"},
      {16, &do_numeric, "do_numeric"},   {17, &bN2NMessage, "bN2NMessage"},
      {18, &bNFlashEq, "bNFlashEq"},     {19, &bCompare, "bCompare"},
      {22, &bTarn582Or3, "bTarn582Or3"}, {30, &bEncrypt, "bEncrypt"},
      {31, &bUnChk61C8, "bUnChk61C8"},
  };
  for (const Case& c : cases) {
    PackageBuilder b;
    b.AddImage(PatternBytes(64), 0);
    b.digits[static_cast<std::size_t>(c.position - 2)] = '1';
    b.Load();
    ASSERT_EQ(_ParaOptions[c.position + 8], '1');
    InitVar();
    for (const Case& other : cases) {
      EXPECT_EQ(*other.parameter, &other == &c ? 1 : 0) << other.name << " with " << c.name;
    }
    EXPECT_EQ(lHowManyBin, 1);
  }

  PackageBuilder b;
  b.AddImage(PatternBytes(64), 0);
  b.AddImage(PatternBytes(64), 4096);
  b.digits[19 - 2] = '2';  // bCompare carries the digit's value
  // 0x81 sets bits 0x01 (bMTBF) and 0x80 (bTrayoutBefore) but not 0x02 (bLS2NLS).
  b.bitByte = 0x81;
  // The asterisk sits at index 19, the place that turns bDoReg on.
  b.author = "abcdefghijklmnopqrs*";
  b.Load();
  InitVar();
  EXPECT_EQ(lHowManyBin, 2);
  EXPECT_EQ(bCompare, 2);
  EXPECT_EQ(bMTBF, 1);
  EXPECT_EQ(bLS2NLS, 0);
  EXPECT_EQ(bTrayoutBefore, 1);
  EXPECT_EQ(bDoReg, 1);
  EXPECT_EQ(bUseFWExt, 0);

  b.bitByte = 0x02;
  b.author = "abcdefghijklmnopqr*s";  // asterisk in the 19th place does not count
  b.Load();
  InitVar();
  EXPECT_EQ(bMTBF, 0);
  EXPECT_EQ(bLS2NLS, 1);
  EXPECT_EQ(bTrayoutBefore, 0);
  EXPECT_EQ(bDoReg, 0);
}

// Each case puts one row in the last image it adds, with the count forced to 1. The "beyond the
// image count" case shows the scan reads every image block whatever the count. Only the lowest
// bound matters, and it must be longer than 4 characters and not look like an empty row's label.
TEST_F(PackageTest, ExtendedRevisionScan) {
  struct Case {
    const char* name;
    int image;
    FcRowSpec row;
    int expected;
  } cases[] = {
      {"four-character bounds", 0, {"7Q!!", "7Q~~", "", ""}, 0},
      {"five-character lowest bound", 0, {"7Q2SA", "7Q~~", "", ""}, 1},
      {"beyond the image count", 3, {"7Q2SAB", "7Q~~", "", ""}, 1},
      {"long highest bound only", 0, {"7Q!!", "7Q~~~~~", "", ""}, 0},
      {"label-like bound", 0, {"#FLSH99", "", "", ""}, 0},
  };
  for (const Case& c : cases) {
    // InitVar only ever sets bUseFWExt to 1, so without this reset one match would carry into
    // every later case.
    ResetProgramState();
    PackageBuilder b;
    for (int n = 0; n <= c.image; ++n) b.AddImage(PatternBytes(16), n * 16);
    b.count = 1;
    b.images[static_cast<std::size_t>(c.image)].rows = {c.row};
    b.Load();
    InitVar();
    EXPECT_EQ(bUseFWExt, c.expected) << c.name;
  }
}

// Bytes 7 and 15 are the last bytes of the lowest and highest bound fields. InitVar overwrites
// them with terminators, so a row packed without them still reads as a 7-character string.
TEST_F(PackageTest, InitVarTerminatesTheRevisionFields) {
  PackageBuilder b;
  b.AddImage(PatternBytes(16), 0).rows = {{"7Q2SABC", "7Q3ZXYZ", "", ""}, {"7Q!!", "", "", ""}};
  b.Load();
  char* first = FlashControlRow(0, 0);
  first[7] = 'X';  // a packing tool that left no terminators
  first[15] = 'Y';
  InitVar();
  EXPECT_EQ(bUseFWExt, 1);
  EXPECT_EQ(first[7], '\0');
  EXPECT_EQ(first[15], '\0');
  EXPECT_STREQ(first, "7Q2SABC");
}

// Each case expects CheckPackage to accept the section or to write exactly the given reason, which
// numbers images from 1.
TEST_F(PackageTest, InvariantCheck) {
  struct Case {
    const char* name;
    std::function<void(PackageBuilder&)> setup;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"adjacent images",
       [](PackageBuilder& b) {
         // The first image ends at 2097152, exactly where the second starts, which is not an
         // overlap.
         b.AddImage(PatternBytes(32), 0).size = 2097152;
         b.AddImage(PatternBytes(32), 2097152).size = 1048576;
       },
       nullptr},
      {"no image", [](PackageBuilder&) {}, nullptr},
      {"image at the very end",
       [](PackageBuilder& b) {
         // A 64-byte image starting 64 bytes before the area's end fills it exactly.
         b.AddImage(PatternBytes(64), kImageArea - 64);
       },
       nullptr},
      {"five images",
       [](PackageBuilder& b) {
         b.AddImage(PatternBytes(16), 0);
         b.count = 5;
       },
       "the package names 5 images; 1 to 4 are possible"},
      {"past the area",
       [](PackageBuilder& b) {
         b.AddImage(PatternBytes(16), 0).size = kImageArea + 1;
       },
       "image 1 of the package lies outside the image area"},
      {"sealed tail past the area",
       [](PackageBuilder& b) {
         b.AddImage(PatternBytes(64), kImageArea - 64);
         // The same image with the encrypt option is refused, so the check counts room past an
         // encrypted image's size.
         b.Option(kOptEncrypt, 1);
       },
       "image 1 of the package lies outside the image area"},
      {"overlap",
       [](PackageBuilder& b) {
         b.AddImage(PatternBytes(32), 0).size = 4096;
         // The first image ends at 4096 and the second starts at 4095: one shared byte.
         b.AddImage(PatternBytes(32), 4095).size = 16;
       },
       "images 1 and 2 of the package overlap"},
      {"empty image",
       [](PackageBuilder& b) {
         b.AddImage(PatternBytes(16), 0);
         b.AddImage(PatternBytes(16), 64).size = 0;
       },
       "image 2 of the package is empty"},
      {"damaged option slot",
       [](PackageBuilder& b) {
         b.AddImage(PatternBytes(16), 0);
         b.digits[5] = 'x';
       },
       "the package's option slot is damaged"},
  };
  for (const Case& c : cases) {
    PackageBuilder b;
    c.setup(b);
    b.Load();
    char reason[128] = "";
    const bool ok = CheckPackage(reason, sizeof reason);
    EXPECT_EQ(ok, c.reason == nullptr) << c.name;
    if (c.reason) {
      EXPECT_STREQ(reason, c.reason) << c.name;
    }
  }
}

// A size row whose number field holds no digits reads as 0: the image is as empty as one of size 0.
TEST_F(PackageTest, SizeFieldWithoutDigitsIsAnEmptyImage) {
  PackageBuilder b;
  b.AddImage(PatternBytes(16), 0);
  b.Load();
  // The size row's label takes 11 bytes, so the ten digits start at byte 11; letters there parse
  // as 0.
  std::memcpy(_BINSIZE + 11, "abcdefghij", 10);  // BIN_SIZE1B= then the ten number digits
  char reason[128] = "";
  EXPECT_FALSE(CheckPackage(reason, sizeof reason));
  EXPECT_STREQ(reason, "image 1 of the package is empty");
}

}  // namespace
}  // namespace ternavox::testing
