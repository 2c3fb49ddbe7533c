/*
 * Turns the outcome of the last drive command into words and prints one failure line on standard
 * error. The line names the drive set by SetReportedDrive, the step, the reason and advice chosen
 * by FirmwareState. DescribeLastAnswer reads the category and sense buffer left by the
 * pass-through layer, so it must run before another command replaces them; ReportFailure calls it
 * only when reason is null.
 */
#include "drive/failure_report.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <scsi/sg_lib.h>
}

#include "drive/passthrough.h"
#include "drive/progress.h"
#include "drive/state.h"

namespace ternavox {
namespace {

// The drive named by failure lines: "/dev/sg0 (VENDOR PRODUCT)", empty when none.
constexpr auto& gReportedDrive = gDriveState.progress.reportedDrive;

}  // namespace

void DescribeLastAnswer(char* buf, std::size_t size) {
  // The ioctl-failure and timeout cases come first because neither leaves drive sense to decode.
  if (gCategory == kIoctlFailed) {
    snprintf(buf, size, "no answer, the request did not reach the drive");
    return;
  }
  if (gCategory == SG_LIB_CAT_TIMEOUT) {
    snprintf(buf, size, "no answer within the time limit");
    return;
  }
  sg_scsi_sense_hdr sense{};
  // Empty or undecodable sense gives a fixed text instead of a sense key.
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
  // sizeof kLabel - 1 leaves out the NUL, so exactly the 18 label characters are skipped.
  if (std::strncmp(text, kLabel, sizeof kLabel - 1) == 0) text += sizeof kLabel - 1;
  snprintf(buf, size, "the drive answered %s, %s (%02X/%02X/%02X)", key, text,
           sense.sense_key, sense.asc, sense.ascq);
}

void SetReportedDrive(const char* node, const char* model) {
  // Cleared first so that a null node leaves no drive named in later lines.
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
  // The progress line is cleared and stdout flushed first, so the error line does not mix with
  // buffered output.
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
  // true maps to kPartlyWritten and false to kUnchanged; this overload never yields
  // kWrittenDiffers.
  ReportFailure(step, reason,
                firmwareTouched ? FirmwareState::kPartlyWritten : FirmwareState::kUnchanged);
}


}  // namespace ternavox
