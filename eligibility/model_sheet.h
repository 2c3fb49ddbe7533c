// The model sheet: every fact that belongs to a drive model or model variant (the identification
// texts the checks compare, revision lists and windows, image variant letters, tags, memory areas
// and probe registers) as rows of one table. The checks keep their procedure and read their facts
// here: the model guards, the MAC rule of the commits and the OEM variant choice. Adding a model
// variant, a revision or a window is adding a row. Every text of a row has exactly the width of
// its fact (product identification 16 characters, vendor and product 24, revisions 4, ...), so
// texts compare over their own length; the sheet's self-check test holds every row to that.
#pragma once

#include <span>

namespace ternavox {

// The check that reads a row.
enum class Check {
  k61C8P,          // Chk61C8P: the WT61C8 variants
  k5E3K,           // Chk5E3K: the QM5E3K variants
  kLoaderTag,      // Chk9T2W_P: the loader tag of the identification block
  kModelTag,       // Chk37F6_VK803N: the model tag of the identification block
  kMacByRevision,  // NotSendCmac for the models whose rule follows the firmware revisions
  kMacByBootCode,  // NotSendCmac for the models whose rule follows the boot-code revisions
  kOemVariant,     // ChkConstraint's choice between the two legacy images by the OEM tag
};

enum class Fact {
  // Texts.
  kProductText,         // product identification, trailing spaces removed (also searched in memory)
  kDriveText,           // vendor and product identification as the drive reports them
  kImageVariant,        // variant letter of the images meant for this variant
  kVariantExtension,    // firmware extension byte 4 of a drive of this variant
  kOtherExtension,      // firmware extension byte 4 of a drive of the other electronics
  kRejectedForVariant,  // revision that never takes an image of this variant
  kRejectedForVariantWithExtension,  // the same, when extension bytes 4-5 are the second text
  kRejectedForOthers,                // revision that never takes an image of another variant
  kRejectedForOthersWithExtension,   // the same, when extension bytes 4-5 are the second text
  kSearchExempt,                     // revision that the memory search does not reject
  kIdBlockTag,                       // tag at the start of the identification block
  kKnownWindow,          // revision window (text to second, bounds included) the rule knows
  kKnownCurrent,         // revision the rule knows for the drive's current firmware only
  kSpecialRevision,      // new firmware revision of the special package
  kSpecialBootRevision,  // new boot-code revision of the special package
  kBootLine,             // first two characters of a boot-code line of the old and new style
  kNewBootMark,          // fourth character of a new-style boot code on such a line
  kInquiryTag,           // tag in the standard INQUIRY answer
  kTaggedImage,          // format letter of the legacy image for drives with the tag
  kUntaggedImage,        // format letter of the legacy image for drives without it
  // Numbers.
  kMemorySelector,  // memory selector of the memory search
  kMemoryLength,    // bytes searched, from address 0
  kFlashId,         // flash identification bytes 2-3 of the chip with the register probe
  kProbeWindow,     // register address the probe reads from
  kProbeControl,    // register the probe sets its control bit in
  kProbeStatus,     // register the probe reads its status bit from
  kProbeControlBit,
  kProbeStatusBit,
  kIdBlockOffset,     // flash offset of the identification block
  kInquiryLength,     // allocation length of the INQUIRY that carries the tag
  kInquiryTagOffset,  // where the tag lies in that answer
};

struct SheetRow {
  Check check;
  Fact fact;
  const char* text;    // the fact as text, null for a number
  const char* second;  // the pair's second text (a window's upper bound, extension bytes), or null
  unsigned value;      // the fact as a number, 0 for a text
};

std::span<const SheetRow> ModelSheet();

// Text of the check's one row of fact; "" when the sheet has none.
const char* SheetText(Check check, Fact fact);
// The first character of that text.
char SheetLetter(Check check, Fact fact);
// Number of the check's one row of fact; 0 when the sheet has none.
unsigned SheetValue(Check check, Fact fact);
// Whether text begins with the text of one of the check's rows of fact.
bool SheetHolds(Check check, Fact fact, const char* text);
// The same, and second with the row's second text.
bool SheetHoldsPair(Check check, Fact fact, const char* text, const char* second);
// Whether text lies in one of the check's windows of fact, bounds included, compared over the
// bounds' length.
bool SheetInWindow(Check check, Fact fact, const char* text);

}  // namespace ternavox
