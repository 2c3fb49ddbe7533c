#include "driver/guard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drive/discovery.h"
#include "drive/failure_report.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace ternavox {

bool LockDriveForUpdate(int index) {
  const DevEntry& e = devtbl[index];
  int holder = 0;
  const int result =
      platform::Current().LockDrive(e.host_no, e.channel, e.scsi_id, e.lun, &holder);
  if (result >= 0) {
    gDriveLock = result;
    return true;
  }
  const char* why = std::strerror(errno);
  // The directory or file concerned, where the lock implementation names it.
  const char* problem = platform::Current().LockProblem();
  if (problem[0] != '\0') why = problem;
  fflush(stdout);
  switch (result) {
    case platform::kLockBusy:
      if (holder > 0) {
        fprintf(stderr, "%s is being updated by another process (pid %d); it is left untouched.\n",
                e.dev_name, holder);
      } else {
        fprintf(stderr, "%s is being updated by another process; it is left untouched.\n",
                e.dev_name);
      }
      return false;
    case platform::kLockUnavailable:
      // Every instance on this machine is in the same position, so refusing would only stop
      // updates there altogether; the owner is told instead.
      fprintf(stderr,
              "%s cannot be locked against other processes (%s); the update goes on: make sure "
              "no other program updates this drive now.\n",
              e.dev_name, why);
      return true;
    default:
      fprintf(stderr, "%s cannot be locked against other processes (%s); it is left untouched.\n",
              e.dev_name, why);
      return false;
  }
}

void EndDriveUpdate() {
  if (gDriveLock >= 0) platform::Current().UnlockDrive(gDriveLock);
  gDriveLock = -1;
  SetReportedDrive(nullptr, nullptr);
  platform::EndSignalHold();
}

}  // namespace ternavox
