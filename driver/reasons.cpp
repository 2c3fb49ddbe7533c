#include "driver/reasons.h"

#include <cstdio>
#include <cstring>

#include "drive/discovery.h"
#include "eligibility/constraint.h"
#include "package/package.h"
#include "package/params.h"

namespace ternavox {
namespace {

// Length of at most width characters of src without their trailing blanks.
std::size_t TrimmedLength(const char* src, std::size_t width) {
  std::size_t n = strnlen(src, width);
  while (n > 0 && src[n - 1] == ' ') --n;
  return n;
}

// The package's new revision of the image ChkConstraint chose, in its first 4 characters.
void ImageRevision(char* buf, std::size_t size) {
  const char* n = NewRevision(iWhichBin);
  snprintf(buf, size, "%.*s", static_cast<int>(TrimmedLength(n, 4)), n);
}

// Why no image fits the drive, from the matching's record.
void DescribeNoMatch(char* buf, std::size_t size) {
  const MatchReason& m = gMatchReason;
  switch (m.noMatch) {
    case NoMatch::kNoRule:
    case NoMatch::kNone:
      snprintf(buf, size, "the package holds no rule for this maker and model");
      break;
    case NoMatch::kOutsideWindows:
      // A list of windows too long for the line is cut at buf's end, as snprintf does; g++ warns
      // of that cut when it inlines this into a caller whose buffer it knows.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
      snprintf(buf, size,
               "its revision %s lies outside every revision window of the package's rules for "
               "this model (%s)",
               m.revision, m.windows);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      break;
    case NoMatch::kOemVariant:
      snprintf(buf, size,
               "the package's image for this model and revision is for drives %s the OEM tag, "
               "and this drive %s it",
               m.oemTag ? "without" : "with", m.oemTag ? "carries" : "lacks");
      break;
    case NoMatch::kGuardRefused:
    case NoMatch::kGuardCannotTell:
      snprintf(buf, size, "%s", m.guard);
      break;
  }
}

// Why a drive at the image's revision or newer is left so, and what the package would have to
// say for it to be updated.
void DescribeCurrent(char* buf, std::size_t size, int drive, bool automatic) {
  char image[8];
  ImageRevision(image, sizeof image);
  if (devStatus[drive].bSameFW == 0 && gMatchReason.order == RevisionOrder::kNewer) {
    snprintf(buf, size,
             "its revision is newer than the package's %s, and an automatic run updates only "
             "older drives (a package with auto_mode = false would offer it)",
             image);
    return;
  }
  // The options that make an equal revision current in this mode.
  const bool never = bNFlashEq != 0;
  const bool equal = automatic && bN2NMessage != 0;
  snprintf(buf, size,
           "it is already at the package's revision %s, which the package's %s%s%s count%s as "
           "current (a package without %s would update it)",
           image, never ? "never_flash_equal" : "", never && equal ? " and " : "",
           equal ? "equal_is_current" : "", never && equal ? "" : "s",
           never && equal ? "them" : "it");
}

}  // namespace

void SelectedModel(char* buf, std::size_t size) {
  const char* vendor = InquiryString + kIdVendorOffset;
  const char* product = InquiryString + kIdProductOffset;
  const int v = static_cast<int>(TrimmedLength(vendor, kIdVendorLength));
  const int p = static_cast<int>(TrimmedLength(product, kIdProductLength));
  snprintf(buf, size, "%.*s%s%.*s", v, vendor, v > 0 && p > 0 ? " " : "", p, product);
}

void ReportNotUpdated(int drive, NotUpdated why, bool automatic) {
  const char* node = devtbl[drive].dev_name;
  fflush(stdout);
  if (why == NotUpdated::kNotIdentified) {
    fprintf(stderr, "%s: not updated: the drive did not identify itself.\n", node);
    return;
  }
  // A guard that could not read the drive has a line of its own, naming the read.
  if (why == NotUpdated::kNoMatch && gMatchReason.noMatch == NoMatch::kGuardCannotTell) {
    fprintf(stderr,
            "%s: the package's model check cannot tell this drive's variant (%s, twice); no "
            "image of the package is used for it.\n",
            node, gMatchReason.guard);
    return;
  }
  char reason[512];
  char image[8];
  switch (why) {
    case NotUpdated::kNoMatch:
      DescribeNoMatch(reason, sizeof reason);
      break;
    case NotUpdated::kCurrent:
      DescribeCurrent(reason, sizeof reason, drive, automatic);
      break;
    case NotUpdated::kDeclined:
      ImageRevision(image, sizeof image);
      snprintf(reason, sizeof reason,
               "the answer to the question was no (the package's revision is %s)", image);
      break;
    case NotUpdated::kInputEnded:
      snprintf(reason, sizeof reason,
               "the input ended before the question was answered, which counts as no");
      break;
    case NotUpdated::kNotIdentified:
      break;
  }
  char model[kIdModelLength + 2];
  SelectedModel(model, sizeof model);
  const char* revision = InquiryString + kIdRevisionOffset;
  fprintf(stderr, "%s (%s, %.*s): not updated: %s.\n", node, model,
          static_cast<int>(TrimmedLength(revision, kIdRevisionLength)), revision, reason);
}

void ReportNoSuchIndex(const char* line) {
  fflush(stdout);
  if (line[0] == '\0') {
    fprintf(stderr, "No index was typed; no drive was updated.\n");
  } else if (maxdrv == 1) {
    fprintf(stderr, "\"%s\" is not an index of the list (1); no drive was updated.\n", line);
  } else {
    fprintf(stderr, "\"%s\" is not an index of the list (1 to %d); no drive was updated.\n", line,
            maxdrv);
  }
}

}  // namespace ternavox
