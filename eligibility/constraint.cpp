#include "eligibility/constraint.h"

#include <cstdio>
#include <cstring>

#include "drive/passthrough.h"
#include "eligibility/guards.h"
#include "eligibility/model_sheet.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/signals.h"

namespace ternavox {

EligibilityState gEligibilityState;

namespace {

// Revision forms: the normal 4 characters, the extended 7 (revision and three vendor-specific
// bytes), of which trailing spaces beyond the fourth are dropped.
constexpr int kRevisionLength = 4;
constexpr int kExtRevisionLength = 7;
// Matching reads at most this many characters of a revision bound.
constexpr int kBoundLength = 6;
// A revision line is named by the first two characters, a major step by the third, a minor step
// by the fourth; the sixth breaks ties in the extended form.
constexpr int kLineLength = 2;
constexpr int kMajorIndex = 2;
constexpr int kMinorIndex = 3;
constexpr int kExtTieIndex = 5;

constexpr char kSmallestRevisionCharacter = ' ';
constexpr char kEmptyFieldMark = '#';


// The selected drive's texts, each NUL-terminated.
struct DriveTexts {
  char vendor[kIdVendorLength + 1];
  char product[kIdProductLength + 1];
  char rev4[kRevisionLength + 1];
  char rev[kExtRevisionLength + 1];  // in the package's revision form
  bool oemTag;
};

// Copies at most width characters of src (up to its NUL) to dst, which holds width + 1 bytes.
void TakeText(char* dst, const char* src, int width) {
  const std::size_t n = strnlen(src, static_cast<std::size_t>(width));
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Removes spaces from the end of text, but never below keep characters.
void TrimTrailingSpaces(char* text, std::size_t keep) {
  std::size_t n = std::strlen(text);
  while (n > keep && text[n - 1] == ' ') text[--n] = '\0';
}

// A revision in the package's form: 4 characters, or in the extended form up to 7.
void TakeRevision(char* dst, const char* src) {
  if (bUseFWExt) {
    TakeText(dst, src, kExtRevisionLength);
    TrimTrailingSpaces(dst, kRevisionLength);
  } else {
    TakeText(dst, src, kRevisionLength);
  }
}

// The OEM tag: the sheet's text at its place in a standard INQUIRY answer of the sheet's length.
bool ReadOemTag() {
  const OemVariantCheck& sheet = kModelSheet.oemVariant;
  const int length = static_cast<int>(sheet.inquiryLength);
  if (!Inquiry(0, 0, 0, length, 0)) return false;  // no answer: no tag
  const char* tag = sheet.inquiryTag.c_str();
  const unsigned offset = sheet.inquiryTagOffset;
  if (!Received(offset + std::strlen(tag))) return false;  // cut off before the tag
  return std::memcmp(gRBuf + offset, tag, std::strlen(tag)) == 0;
}

void TakeDriveTexts(DriveTexts& t) {
  TakeText(t.vendor, InquiryString + kIdVendorOffset, kIdVendorLength);
  TakeText(t.product, InquiryString + kIdProductOffset, kIdProductLength);
  TakeText(t.rev4, InquiryString + kIdRevisionOffset, kRevisionLength);
  TakeRevision(t.rev, InquiryString + kIdRevisionOffset);
  t.oemTag = bTarn582Or3 ? ReadOemTag() : false;
}

// The fields of one flash-control row as matching reads them.
struct RowTexts {
  char low[kBoundLength + 1];
  char high[kBoundLength + 1];
  char vendor[kIdVendorLength + 1];
  char product[kIdProductLength + 1];
};

void TakeBound(char* dst, const char* field) {
  TakeText(dst, field, kBoundLength);
  TrimTrailingSpaces(dst, kRevisionLength);
}

void TakeRowTexts(RowTexts& r, const char* row) {
  TakeBound(r.low, row + kFcLowRevOffset);
  TakeBound(r.high, row + kFcHighRevOffset);
  TakeText(r.vendor, row + kFcVendorOffset, kIdVendorLength);
  TakeText(r.product, row + kFcProductOffset, kIdProductLength);
}

bool IsEmptyRow(const RowTexts& r) {
  return std::strncmp(r.low, kEmptyRowLabel, kEmptyRowMarkLength) == 0 &&
         r.high[0] == kEmptyFieldMark && r.vendor[0] == kEmptyFieldMark &&
         r.product[0] == kEmptyFieldMark;
}

// Drive revision against a bound: below 0 when the drive's is the smaller. The normal form
// compares 4 characters, the extended form as many as the bound has.
int CompareWithBound(const char* rev, const char* bound, bool extendedForm) {
  const std::size_t n = extendedForm ? std::strlen(bound) : kRevisionLength;
  return std::strncmp(rev, bound, n);
}

int CompareWithBound(const char* rev, const char* bound) {
  return CompareWithBound(rev, bound, bUseFWExt != 0);
}

// Vendor and product of row r against the drive.
bool RowNamesModel(const RowTexts& r, const DriveTexts& t) {
  if (r.vendor[0] != '\0' && std::strncmp(t.vendor, r.vendor, kIdVendorLength) != 0) return false;
  return r.product[0] == '\0' || std::strncmp(t.product, r.product, kIdProductLength) == 0;
}

// Both revision bounds of row r against the drive.
bool RowWindowHolds(const RowTexts& r, const DriveTexts& t) {
  if (r.low[0] != '\0' && CompareWithBound(t.rev, r.low) < 0) return false;
  return r.high[0] == '\0' || CompareWithBound(t.rev, r.high) <= 0;
}

// The OEM variant of image against the drive, while the package chooses by it.
bool OemVariantFits(const DriveTexts& t, int image) {
  if (!bTarn582Or3) return true;
  const char format = ImageFormatLetter(image);
  if (format == kModelSheet.oemVariant.taggedImage && !t.oemTag) return false;
  if (format == kModelSheet.oemVariant.untaggedImage && t.oemTag) return false;
  return true;
}

// Adds row r's window to the reason's list, once.
void NoteWindow(const RowTexts& r) {
  char window[2 * kBoundLength + 3];
  snprintf(window, sizeof window, "%s..%s", r.low, r.high);
  char* list = gMatchReason.windows;
  const std::size_t len = std::strlen(window);
  for (const char* at = list; (at = std::strstr(at, window)) != nullptr; at += len) {
    const bool starts = at == list || at[-1] == ' ';
    if (starts && (at[len] == ',' || at[len] == '\0')) return;
  }
  const std::size_t used = std::strlen(list);
  snprintf(list + used, sizeof gMatchReason.windows - used, "%s%s", used > 0 ? ", " : "", window);
}

// The model guards, as the reason line names them.
enum class Guard { k61C8, k5E3K, kLoaderTag, kModelTag };

// Keeps the first plain refusal of a guard (one that read what it needed) for the reason line.
bool Refused(Guard guard, bool forVariant, int require, const char* cannotTellBefore) {
  if (std::strcmp(GuardCannotTell(), cannotTellBefore) != 0 || GuardCannotTell()[0] != '\0' ||
      gMatchReason.guard[0] != '\0') {
    return false;
  }
  char* out = gMatchReason.guard;
  const std::size_t size = sizeof gMatchReason.guard;
  const ModelSheet& sheet = kModelSheet;
  switch (guard) {
    case Guard::k61C8:
    case Guard::k5E3K: {
      const bool is61C8 = guard == Guard::k61C8;
      const char* name = is61C8 ? "61C8" : "5E3K";
      const char* model = is61C8 ? sheet.wt61c8.product.c_str() : sheet.qm5e3k.product.c_str();
      const char variant = is61C8 ? sheet.wt61c8.imageVariant : sheet.qm5e3k.imageVariant;
      const char* evidence = is61C8
                                 ? "revision, firmware extension or memory"
                                 : "model name or register probe";
      if (forVariant) {
        snprintf(out, size,
                 "the %s model check refused the image: it is for the \"%s\" variant (%c), which "
                 "the drive's %s does not show",
                 name, model, variant, evidence);
      } else {
        snprintf(out, size,
                 "the %s model check refused the image: it is not for the \"%s\" variant, which "
                 "the drive's %s shows",
                 name, model, evidence);
      }
      break;
    }
    default: {
      const bool loader = guard == Guard::kLoaderTag;
      const char* name = loader ? "loader" : "model";
      const char* tag = loader ? sheet.loaderTag.tag.c_str() : sheet.modelTag.tag.c_str();
      if (require == 1) {
        snprintf(out, size,
                 "the %s tag check refused the image: it is for drives whose identification "
                 "block begins \"%s\", and this drive's does not",
                 name, tag);
      } else {
        snprintf(out, size,
                 "the %s tag check refused the image: this drive's identification block begins "
                 "\"%s\", and the image is not for such drives",
                 name, tag);
      }
      break;
    }
  }
  return false;
}

// The model guards, in their order; iWhichBin already names the image under test. A refusal is
// kept for the reason line.
bool GuardsLetRowStand(int image) {
  const bool plain = ImageFormatLetter(image) == kPlainFormatLetter;
  const char variant = ImageVariantLetter(image);
  char before[sizeof gMatchReason.guard];
  snprintf(before, sizeof before, "%s", GuardCannotTell());
  const bool is61C8 = variant == kModelSheet.wt61c8.imageVariant;
  if (!bUnChk61C8 && Chk61C8P() == 0) return Refused(Guard::k61C8, is61C8, 0, before);
  const bool is5E3K = variant == kModelSheet.qm5e3k.imageVariant;
  if (Chk5E3K() == 0) return Refused(Guard::k5E3K, is5E3K, 0, before);
  if (platform::HeldSignal() != 0) return false;
  const char loaderVariant = kModelSheet.loaderTag.imageVariant;
  const char modelTagVariant = kModelSheet.modelTag.imageVariant;
  const int loader = plain && variant == loaderVariant ? 1 : 0;
  if (Chk9T2W_P(loader) == 0) return Refused(Guard::kLoaderTag, false, loader, before);
  const int modelTag = plain && variant == modelTagVariant ? 1 : 0;
  if (Chk37F6_VK803N(modelTag) == 0) return Refused(Guard::kModelTag, false, modelTag, before);
  return true;
}

// First image whose rows let the drive in, or -1. On the way notes for the reason what stopped
// the rows that name the drive's maker and model.
int FindImage(const DriveTexts& t) {
  bool modelNamed = false;
  bool oemRefused = false;
  for (int j = 0; j < lHowManyBin && j < kMaxImages; ++j) {
    for (int k = 0; k < kRowsPerImage; ++k) {
      RowTexts r{};
      TakeRowTexts(r, FlashControlRow(j, k));
      if (k == 0 && IsEmptyRow(r)) return j;  // no constraints, no guards
      if (!RowNamesModel(r, t)) continue;
      modelNamed = true;
      if (!RowWindowHolds(r, t)) {
        NoteWindow(r);
        continue;
      }
      if (!OemVariantFits(t, j)) {
        oemRefused = true;
        continue;
      }
      iWhichBin = j;
      const bool stands = GuardsLetRowStand(j);
      // A signal held during a guard's register probe: no further command goes to the drive.
      if (platform::HeldSignal() != 0) return -1;
      if (stands) return j;
    }
  }
  MatchReason& m = gMatchReason;
  if (GuardCannotTell()[0] != '\0') {
    m.noMatch = NoMatch::kGuardCannotTell;
    snprintf(m.guard, sizeof m.guard, "%s", GuardCannotTell());
  } else if (m.guard[0] != '\0') {
    m.noMatch = NoMatch::kGuardRefused;
  } else if (oemRefused) {
    m.noMatch = NoMatch::kOemVariant;
  } else if (modelNamed) {
    m.noMatch = NoMatch::kOutsideWindows;
  } else {
    m.noMatch = NoMatch::kNoRule;
  }
  return -1;
}

unsigned char At(const char* text, int i) {
  return static_cast<unsigned char>(text[i]);
}

// Whether a drive at t should receive image j's revision n; fills bNeedFlash and bSameFW.
void CompareRevisions(DriveStatus& st, const DriveTexts& t, const char* n) {
  st.bNeedFlash = 1;
  st.bSameFW = 0;
  RevisionOrder& order = gMatchReason.order;
  order = RevisionOrder::kOtherLine;
  const char* r4 = t.rev4;
  if (std::strncmp(r4, n, kLineLength) != 0) return;  // another revision line takes the image

  if (At(r4, kMajorIndex) != At(n, kMajorIndex)) {
    const char majors[] = {r4[kMajorIndex], n[kMajorIndex]};
    for (char c : majors) {
      if (c == 'T' || c == 't' || c == 'V' || c == 'v') return;
    }
    order = RevisionOrder::kOlder;
    if (At(r4, kMajorIndex) > At(n, kMajorIndex)) {
      st.bNeedFlash = 0;
      order = RevisionOrder::kNewer;
    }
    return;
  }
  if (At(r4, kMinorIndex) > At(n, kMinorIndex)) {
    st.bNeedFlash = 0;
    order = RevisionOrder::kNewer;
    return;
  }
  order = RevisionOrder::kOlder;
  if (At(r4, kMinorIndex) < At(n, kMinorIndex)) return;

  // The 4-character revisions are equal.
  order = RevisionOrder::kEqual;
  if (bNFlashEq) {
    st.bNeedFlash = 0;
    st.bSameFW = 1;
  }
  if (bUseFWExt && std::strlen(t.rev) > kExtTieIndex && std::strlen(n) > kExtTieIndex) {
    if (At(t.rev, kExtTieIndex) > At(n, kExtTieIndex)) {
      st.bNeedFlash = 0;
      order = RevisionOrder::kNewer;
      return;
    }
    if (At(t.rev, kExtTieIndex) < At(n, kExtTieIndex)) {
      order = RevisionOrder::kOlder;
      return;
    }
  }
  if (bN2NMessage) st.bNeedFlash = 0;
}

}  // namespace

RuleProblem CheckRuleRow(const char* row, bool extendedForm) {
  RowTexts r;
  TakeRowTexts(r, row);
  if (r.vendor[0] != '\0' && std::strlen(r.vendor) != kIdVendorLength) {
    return RuleProblem::kVendorNotWhole;
  }
  if (r.product[0] != '\0' && std::strlen(r.product) != kIdProductLength) {
    return RuleProblem::kProductNotWhole;
  }
  // The smallest revision a drive can report that passes the lowest bound (drives report
  // printable characters, the blank the smallest): the bound itself, filled with blanks to the
  // 4 characters every revision has. When even that passes the highest bound, the window is open.
  char smallest[kBoundLength + 1];
  std::memset(smallest, 0, sizeof smallest);
  std::memcpy(smallest, r.low, std::strlen(r.low));
  for (int i = static_cast<int>(std::strlen(smallest)); i < kRevisionLength; ++i) {
    smallest[i] = kSmallestRevisionCharacter;
  }
  if (!extendedForm) smallest[kRevisionLength] = '\0';
  if (r.high[0] != '\0' && CompareWithBound(smallest, r.high, extendedForm) > 0) {
    return RuleProblem::kEmptyWindow;
  }
  return RuleProblem::kNone;
}

int ChkConstraint(int drive) {
  if (drive < 0 || drive >= kMaxDrives) return 0;
  gMatchReason = MatchReason{};
  DriveTexts t{};
  TakeDriveTexts(t);
  snprintf(gMatchReason.revision, sizeof gMatchReason.revision, "%s", t.rev);
  ResetGuardVerdicts();
  const int image = FindImage(t);
  if (image < 0) {
    gMatchReason.oemTag = t.oemTag;
    return 0;
  }

  iWhichBin = image;
  DriveStatus& st = devStatus[drive];
  st.iBin = image;
  st.bMatched = 1;
  char n[kExtRevisionLength + 1] = {};
  TakeRevision(n, NewRevision(image));
  CompareRevisions(st, t, n);
  return 1;
}

void ResetEligibilityState() {
  gEligibilityState = EligibilityState{};
}

}  // namespace ternavox
