// The model sheet: every fact that belongs to a drive model or model variant (the identification
// texts the checks compare, revision lists and windows, image variant letters, tags, memory areas
// and probe registers), one record per check. The checks keep their procedure and read their facts
// here: the model guards, the MAC rule of the commits and the OEM variant choice. Adding a model
// variant, a revision or a window is adding a row to a list of the record.
//
// Each field has the width of its fact: a text takes a literal of exactly its number of
// characters (product identification 16, vendor and product 24, revisions 4, ...), a number a
// value that fits the field, and no field may be left out; otherwise the sheet does not compile.
// What the types cannot say (printable texts, windows the right way round, no row twice) the
// sheet's self-check test holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ternavox {

// A text of exactly N characters, compared over its own length.
template <std::size_t N>
struct SheetText {
  char chars[N + 1];

  // Only a literal of N characters: a shorter or longer one has another array type, and a NUL
  // inside it stops the sheet's constant evaluation.
  consteval SheetText(const char (&text)[N + 1]) : chars{} {
    for (std::size_t i = 0; i < N; ++i) {
      if (text[i] == '\0') throw "sheet text shorter than its field";
      chars[i] = text[i];
    }
    chars[N] = '\0';
  }
  constexpr const char* c_str() const { return chars; }
  static constexpr std::size_t kWidth = N;
};

// A character of a fact: an image's variant or format letter, an extension byte, a mark.
struct SheetLetter {
  char value;
  consteval SheetLetter(char letter) : value(letter) {}
  constexpr operator char() const { return value; }
};

// A number no larger than Max, held in T.
template <typename T, unsigned long Max>
struct SheetNumber {
  T value;
  consteval SheetNumber(unsigned long number) : value(static_cast<T>(number)) {
    if (number > Max) throw "sheet number wider than its field";
  }
  constexpr operator T() const { return value; }
};

using SheetByte = SheetNumber<std::uint8_t, 0xFF>;
using SheetWord = SheetNumber<std::uint16_t, 0xFFFF>;
// Register addresses (XBYTE) and flash offsets travel in 24 bits.
using SheetAddress = SheetNumber<std::uint32_t, 0xFFFFFF>;
// The memory search gathers at most 8 KiB.
using SheetSearchLength = SheetNumber<std::uint16_t, 8192>;

using ProductText = SheetText<16>;  // product identification of a standard INQUIRY
using DriveText = SheetText<24>;    // vendor (8) and product (16) identification
using RevisionText = SheetText<4>;  // a firmware or boot-code revision
using ExtensionText = SheetText<2>; // firmware extension bytes 4 and 5
using IdBlockTag = SheetText<7>;    // tag at the start of the identification block
using OemTag = SheetText<4>;        // tag in bytes 84..87 of the standard INQUIRY answer
using BootLine = SheetText<2>;      // first two characters of a boot-code revision

// A revision that counts only with the firmware extension's bytes 4-5.
struct RevisionWithExtension {
  RevisionText revision;
  ExtensionText extension;
};

// A revision window, bounds included.
struct RevisionWindow {
  RevisionText low;
  RevisionText high;
};

// Chk61C8P: the WT61C8 model and its variant.
struct Wt61c8Check {
  ProductText product;      // trailing spaces removed; also searched in the drive's memory
  SheetLetter imageVariant; // variant letter of the images meant for this variant
  SheetLetter variantExtension;  // firmware extension byte 4 of a drive of this variant
  SheetLetter otherExtension;    // firmware extension byte 4 of a drive of the other electronics
  std::span<const RevisionText> rejectedForVariant;  // never take an image of this variant
  std::span<const RevisionWithExtension> rejectedForVariantWithExtension;
  std::span<const RevisionText> rejectedForOthers;  // never take an image of another variant
  std::span<const RevisionWithExtension> rejectedForOthersWithExtension;
  std::span<const RevisionText> searchExempt;  // revisions the memory search does not reject
  SheetByte memorySelector;                    // memory selector of the memory search
  SheetSearchLength memoryLength;              // bytes searched, from address 0
};

// Chk5E3K: the QM5E3K model, its variant and the register probe of its flash chip.
struct Qm5e3kCheck {
  ProductText product;
  SheetLetter imageVariant;
  SheetWord flashId;           // flash identification bytes 2-3 of the chip with the probe
  SheetAddress probeWindow;    // register address the probe reads from
  SheetAddress probeControl;   // register the probe sets its control bit in
  SheetAddress probeStatus;    // register the probe reads its status bit from
  SheetByte probeControlBit;
  SheetByte probeStatusBit;
};

// Chk9T2W_P and Chk37F6_VK803N: a tag of the identification block.
struct TagCheck {
  IdBlockTag tag;
  SheetLetter imageVariant;
  SheetAddress idBlockOffset;  // flash offset of the identification block
};

// NotSendCmac for the models whose rule follows the firmware revisions.
struct MacByRevisionCheck {
  std::span<const DriveText> drives;  // vendor and product as the drive reports them
  std::span<const RevisionWindow> knownWindows;
  std::span<const RevisionText> knownCurrent;  // known for the drive's current firmware only
};

// NotSendCmac for the models whose rule follows the boot-code revisions.
struct MacByBootCodeCheck {
  std::span<const DriveText> drives;
  std::span<const RevisionText> specialRevisions;      // new firmware of the special package
  std::span<const RevisionText> specialBootRevisions;  // new boot code of the special package
  std::span<const BootLine> bootLines;                 // lines of the old and new style
  SheetLetter newBootMark;  // fourth character of a new-style boot code on such a line
};

// ChkConstraint's choice between the two legacy images by the OEM tag.
struct OemVariantCheck {
  OemTag inquiryTag;
  SheetByte inquiryLength;     // allocation length of the INQUIRY that carries the tag
  SheetByte inquiryTagOffset;  // where the tag lies in that answer
  SheetLetter taggedImage;     // format letter of the legacy image for drives with the tag
  SheetLetter untaggedImage;   // format letter of the legacy image for drives without it
};

struct ModelSheet {
  Wt61c8Check wt61c8;
  Qm5e3kCheck qm5e3k;
  TagCheck loaderTag;
  TagCheck modelTag;
  MacByRevisionCheck macByRevision;
  MacByBootCodeCheck macByBootCode;
  OemVariantCheck oemVariant;
};

extern const ModelSheet kModelSheet;

// Whether text begins with one of texts.
template <std::size_t N>
bool SheetHolds(std::span<const SheetText<N>> texts, const char* text) {
  for (const SheetText<N>& row : texts) {
    if (std::strncmp(text, row.c_str(), N) == 0) return true;
  }
  return false;
}

// Whether revision begins with one of the rows' revisions and extension with its extension.
bool SheetHolds(std::span<const RevisionWithExtension> rows, const char* revision,
                const char* extension);

// Whether text lies in one of the windows, bounds included, compared over the bounds' length.
bool SheetInWindow(std::span<const RevisionWindow> windows, const char* text);

}  // namespace ternavox
