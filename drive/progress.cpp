#include "drive/progress.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <scsi/sg_lib.h>
}

#include "drive/passthrough.h"
#include "drive/state.h"
#include "platform/platform.h"

namespace ternavox {
namespace {

constexpr auto& gProgressShown = gDriveState.progress.shown;

// The drive named by failure lines: "/dev/sg0 (VENDOR PRODUCT)", empty when none.
constexpr auto& gReportedDrive = gDriveState.progress.reportedDrive;

constexpr unsigned long long kUsPerSecond = 1000000ULL;

}  // namespace

void ShowProgress(const char* text) {
  if (!platform::StderrIsTerminal()) return;
  fflush(stdout);
  // Back to the start of the line, the text, then the rest of the old line erased.
  fprintf(stderr, "\r%s\033[K", text);
  fflush(stderr);
  gProgressShown = true;
}

void ClearProgress() {
  if (!gProgressShown) return;
  fprintf(stderr, "\r\033[K");
  fflush(stderr);
  gProgressShown = false;
}

void ShowTransferProgress(const char* what, long done, long total, unsigned long long startUs) {
  if (!platform::StderrIsTerminal()) return;
  const unsigned long long elapsedUs = platform::Current().NowMicroseconds() - startUs;
  char elapsed[32];
  char left[32] = "?";
  FormatDuration(elapsedUs, elapsed, sizeof elapsed);
  if (done > 0 && total >= done) {
    FormatDuration(elapsedUs * static_cast<unsigned long long>(total - done) /
                       static_cast<unsigned long long>(done),
                   left, sizeof left);
  }
  char text[320];
  snprintf(text, sizeof text, "%s: %ld of %ld KiB (%ld%%), %s elapsed, about %s left", what,
           done / 1024, total / 1024, total > 0 ? done * 100 / total : 0, elapsed, left);
  ShowProgress(text);
}

void FormatDuration(unsigned long long us, char* buf, std::size_t size) {
  const unsigned long long s = us / kUsPerSecond;
  if (s >= 3600) {
    snprintf(buf, size, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  } else {
    snprintf(buf, size, "%llu:%02llu", s / 60, s % 60);
  }
}

void DescribeLastAnswer(char* buf, std::size_t size) {
  if (gCategory == kIoctlFailed) {
    snprintf(buf, size, "no answer, the request did not reach the drive");
    return;
  }
  if (gCategory == SG_LIB_CAT_TIMEOUT) {
    snprintf(buf, size, "no answer within the time limit");
    return;
  }
  sg_scsi_sense_hdr sense{};
  if (gSenseLength <= 0 || !sg_scsi_normalize_sense(gSenseBuf, gSenseLength, &sense)) {
    snprintf(buf, size, "no sense data from the drive");
    return;
  }
  char key[64];
  char additional[128];
  sg_get_sense_key_str(sense.sense_key, sizeof key, key);
  sg_get_asc_ascq_str(sense.asc, sense.ascq, sizeof additional, additional);
  // sg3_utils leads some texts in with a label of its own.
  const char* text = additional;
  constexpr const char kLabel[] = "Additional sense: ";
  if (std::strncmp(text, kLabel, sizeof kLabel - 1) == 0) text += sizeof kLabel - 1;
  snprintf(buf, size, "the drive answered %s, %s (%02X/%02X/%02X)", key, text,
           sense.sense_key, sense.asc, sense.ascq);
}

void ClearOutputRow() {
  if (!platform::StderrIsTerminal()) return;
  fflush(stdout);
  fprintf(stderr, "\r\033[K");
  fflush(stderr);
}

void SetReportedDrive(const char* node, const char* model) {
  gReportedDrive[0] = '\0';
  if (node == nullptr) return;
  snprintf(gReportedDrive, sizeof gReportedDrive, "%s (%s)", node, model);
}

void ReportFailure(const char* step, const char* reason, FirmwareState state) {
  char answer[256];
  if (reason == nullptr) {
    DescribeLastAnswer(answer, sizeof answer);
    reason = answer;
  }
  const char* advice = "The drive's firmware was not changed; you may run the update again.";
  if (state == FirmwareState::kPartlyWritten) {
    advice = "Do not power off or reboot; run the update again.";
  } else if (state == FirmwareState::kWrittenDiffers) {
    advice = "Run the update again before rebooting.";
  }
  ClearProgress();
  fflush(stdout);
  if (gReportedDrive[0] != '\0') {
    fprintf(stderr, "Update of %s failed at %s: %s. %s\n", gReportedDrive, step, reason, advice);
  } else {
    fprintf(stderr, "Update failed at %s: %s. %s\n", step, reason, advice);
  }
  fflush(stderr);
}

void ReportFailure(const char* step, const char* reason, bool firmwareTouched) {
  ReportFailure(step, reason,
                firmwareTouched ? FirmwareState::kPartlyWritten : FirmwareState::kUnchanged);
}

}  // namespace ternavox
