#include "driver/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/digest.h"
#include "crypto/unseal.h"
#include "drive/discovery.h"
#include "drive/maintenance.h"
#include "drive/failure_report.h"
#include "driver/entry.h"
#include "driver/guard.h"
#include "driver/reasons.h"
#include "driveupdate/maintenance.h"
#include "eligibility/constraint.h"
#include "flash/legacy.h"
#include "flash/sequence.h"
#include "flash/verify.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace ternavox {

namespace {

constexpr int kEscape = 27;
// The new-revision text of a row ends with the row.
constexpr int kNewRevisionWidth = kNewFwRowSize - kNewFwTextOffset;

const char* Model() {
  return InquiryString + kIdVendorOffset;
}
const char* Revision() {
  return InquiryString + kIdRevisionOffset;
}

void ListDrives() {
  printf("\nIndex Dev_Name   SCSI_ID Channel LUN Model Number             F/W \n");
  printf("---------------- ------- ------- --- ------------------------ ----\n");
  for (int k = 0; k < maxdrv; ++k) {
    std::memset(InquiryString, 0, sizeof InquiryString);
    if (!SelectPort(k)) continue;  // no row, but the indices of the others stay
    const DevEntry& e = devtbl[k];
    printf("%4d. %.16s  %.1d       %.1d       %.1d   %.24s %.4s\n", k + 1, e.dev_name, e.scsi_id,
           e.channel, e.lun, Model(), Revision());
  }
  printf("\n");
}

void PrintDrive() {
  printf("Model Number : %.24s \n", Model());
  printf("F/W Revision : %.4s \n", Revision());
}

void PrintNewRevision() {
  printf("Flash F/W Revision : %.4s \n", NewRevision(iWhichBin));
}

void PrintAlreadyUpdated() {
  printf("Your drive's Firmware is already the most updated !\n");
}

void PrintCurrentDrive() {
  printf("Current Model Number : %.24s \n", Model());
  printf("Current F/W Revision : %.4s \n", Revision());
}

void PrintRebootBanner() {
  printf("*******************************\n");
  printf("* Please reboot your computer *\n");
  printf("*******************************\n");
}

// The vendor and product of a drive, to tell it from another device on its node afterwards.
struct DriveIdentity {
  char text[kIdVendorLength + kIdProductLength];
};

DriveIdentity IdentityOfSelected() {
  DriveIdentity id{};
  std::memcpy(id.text, InquiryString + kIdVendorOffset, sizeof id.text);
  return id;
}

// Announces the flash, takes the chosen image's rows and runs the flash sequence; 1 on success.
// From here on a failure line names the drive.
int FlashChosenImage(int drive) {
  char model[kIdModelLength + 2];
  SelectedModel(model, sizeof model);
  SetReportedDrive(devtbl[drive].dev_name, model);
  printf("\nFlash is in progress , please wait ... \n");
  TakeImageRows(iWhichBin);
  bCVTFile = ImageFormatLetter(iWhichBin) == kPlainFormatLetter ? 0 : 1;
  return StartFlash();
}

void RunMaintenance() {
  if (bMTBF) WriteMTBF();
  if (bLS2NLS) LS2NLS();
}

// Verification when the package asks for it exactly; false only on a compare failure.
bool VerifiedOrNotAsked() {
  if (bCompare != 1 || VerifyFW() != 0) return true;
  ReportFailure("verification", "the firmware was written but does not read back as the image",
                FirmwareState::kWrittenDiffers);
  return false;
}

// Identifies the drive again after its update; false, with the reason, when it cannot be, or when
// what answers on the node now is not the drive that was flashed (another device after the bus
// was enumerated again): verification and maintenance must not go to it.
bool Reidentified(int drive, const DriveIdentity& flashed) {
  printf("\nRe-inquiry ... \n");
  if (!SelectPort(drive)) {
    ReportFailure("identification after the update",
                  "the drive's node could not be opened, or the drive did not identify itself",
                  true);
    return false;
  }
  const DriveIdentity now = IdentityOfSelected();
  if (std::memcmp(now.text, flashed.text, sizeof now.text) == 0) return true;
  char reason[256];
  snprintf(reason, sizeof reason,
           "%s now answers as \"%.*s\", not as the flashed \"%.*s\"; nothing more is sent to it",
           devtbl[drive].dev_name, static_cast<int>(sizeof now.text), now.text,
           static_cast<int>(sizeof flashed.text), flashed.text);
  ReportFailure("identification after the update", reason, true);
  return false;
}

// Takes the drive's lock before any further command goes to it; false when another process holds
// it (or it cannot be taken), and then the drive gets nothing.
bool Locked(int drive) {
  return LockDriveForUpdate(drive);
}

// Leading decimal number of the typed line (blanks and a sign allowed); 0 without digits.
long IndexOfLine(const char* line) {
  return std::strtol(line, nullptr, 10);
}

enum class Answer { kYes, kNo, kInputEnded };

// The question after "already the most updated". Each key is echoed; keys other than y, n and
// Escape are ignored. Ended input counts as n, so the question cannot wait forever.
Answer UserConfirms() {
  printf("Do you wish to continue ? (y/n)");
  for (;;) {
    const int key = getch();
    if (key == EOF) {
      printf("\n");
      return Answer::kInputEnded;
    }
    printf(" %c\n", key);
    if (key == 'y' || key == 'Y') return Answer::kYes;
    if (key == 'n' || key == 'N' || key == kEscape) return Answer::kNo;
  }
}

int RunInteractive() {
  printf("Select a index number to flash firmware: ");
  // At most 15 characters are kept, and echoed as kept; the rest of the line is read and dropped.
  platform::Current().ReadLine(gfname, sizeof gfname);
  const long n = IndexOfLine(gfname);
  printf("\nTarget : %s\n", gfname);
  if (n < 1 || n > maxdrv) {
    ReportNoSuchIndex(gfname);
    return kResultOk;
  }
  const int drive = static_cast<int>(n - 1);

  if (!Locked(drive)) return kResultFlashFailed;
  if (!SelectPort(drive)) {
    printf("\nSelectPort Failure\n");
    ReportNotUpdated(drive, NotUpdated::kNotIdentified, false);
    return kResultNoDevice;
  }
  PrintDrive();
  ChkConstraint(drive);
  // A signal held while a guard had the drive's register changed ends the run here.
  if (platform::HeldSignal() != 0) return kResultOk;
  const DriveStatus& st = devStatus[drive];
  if (!st.bMatched) {
    printf("\n%.*s is unable to update current version %.4s !!\n", kNewRevisionWidth,
           NewRevision(iWhichBin), Revision());
    ReportNotUpdated(drive, NotUpdated::kNoMatch, false);
    return kResultOk;
  }
  PrintNewRevision();
  if (bNFlashEq && !st.bNeedFlash && st.bSameFW) {
    PrintAlreadyUpdated();
    ReportNotUpdated(drive, NotUpdated::kCurrent, false);
    return kResultOk;
  }
  if (bN2OMessage && !st.bNeedFlash) {
    PrintAlreadyUpdated();
    const Answer answer = UserConfirms();
    if (answer != Answer::kYes) {
      ReportNotUpdated(drive,
                       answer == Answer::kNo ? NotUpdated::kDeclined : NotUpdated::kInputEnded,
                       false);
      return kResultOk;
    }
  }

  const DriveIdentity flashed = IdentityOfSelected();
  if (FlashChosenImage(drive) != 1) return kResultFlashFailed;
  if (!Reidentified(drive, flashed)) return kResultDeviceError;
  PrintCurrentDrive();
  // A compare failure is reported after the banner, by the exit sequence.
  const int result = VerifiedOrNotAsked() ? kResultOk : kResultCompareError;
  RunMaintenance();
  PrintRebootBanner();
  return result;
}

// Flashes drive i when it matches and needs the image. Returns kResultOk when nothing failed,
// otherwise the code of the failure; *flashed tells whether the banner is due.
int RunAutomaticDrive(int i, bool* flashed) {
  if (!Locked(i)) return kResultFlashFailed;
  if (!SelectPort(i)) {
    ReportNotUpdated(i, NotUpdated::kNotIdentified, true);
    return kResultOk;
  }
  ChkConstraint(i);
  if (platform::HeldSignal() != 0) return kResultOk;
  const DriveStatus& st = devStatus[i];
  if (!st.bMatched) {
    ReportNotUpdated(i, NotUpdated::kNoMatch, true);
    return kResultOk;
  }
  PrintDrive();
  PrintNewRevision();
  if (!st.bNeedFlash) {
    PrintAlreadyUpdated();
    ReportNotUpdated(i, NotUpdated::kCurrent, true);
    return kResultOk;
  }
  const DriveIdentity before = IdentityOfSelected();
  if (FlashChosenImage(i) != 1) return kResultFlashFailed;
  if (!Reidentified(i, before)) {
    printf("DEVICE ERROR !\n");
    return kResultDeviceError;
  }
  PrintCurrentDrive();
  int result = kResultOk;
  if (!VerifiedOrNotAsked()) {
    printf("DATA COMPARE ERROR !\n");
    result = kResultCompareError;
  }
  RunMaintenance();
  *flashed = true;
  return result;
}

// Every drive in table order, without questions. The run's result is the code of the first drive
// that failed, so a failed update never ends with status 0. After a signal held during an update
// no further drive is started.
int RunAutomatic() {
  bool anyFlashed = false;
  int result = kResultOk;
  for (int i = 0; i < maxdrv && platform::HeldSignal() == 0; ++i) {
    bool flashed = false;
    const int r = RunAutomaticDrive(i, &flashed);
    EndDriveUpdate();
    if (result == kResultOk) result = r;
    anyFlashed = anyFlashed || flashed;
  }
  if (anyFlashed) PrintRebootBanner();
  return result;
}

}  // namespace

int RunSelection() {
  // Images that could not be unsealed must never reach a drive.
  if (bEncrypt && !UnsealImages()) return kResultNoMemory;
  // Damaged key material or a damaged image must be caught before anything is sent, and so must a
  // broken legacy image of a sealed package, which only now can be read.
  char reason[192];
  if (!CheckImageDigests(gPackage, gDigest, reason, sizeof reason) ||
      (bEncrypt && !CheckLegacyImages(gPackage, reason, sizeof reason))) {
    fflush(stdout);
    fprintf(stderr, "Broken package: %s\n", reason);
    return kResultDamagedImages;
  }
  if (bShowAllDrives) ListDrives();
  const int result = bAutoMode ? RunAutomatic() : RunInteractive();
  EndDriveUpdate();
  return result;
}

void ResetRunState() {
  gDriverState.run = RunState{};
}

}  // namespace ternavox
