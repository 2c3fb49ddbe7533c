#include "driver/entry.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "crypto/digest.h"
#include "crypto/state.h"
#include "drive/discovery.h"
#include "drive/microcontroller.h"
#include "drive/passthrough.h"
#include "drive/state.h"
#include "driver/guard.h"
#include "driver/run.h"
#include "eligibility/state.h"
#include "flash/legacy.h"
#include "flash/state.h"
#include "package/package.h"
#include "package/params.h"
#include "package/state.h"
#include "platform/platform.h"
#include "platform/record.h"
#include "platform/signals.h"

namespace ternavox {

DriverState gDriverState;

namespace {


struct Probe {
  const char* prefix;
  int numeric;
  int count;
};

// The whole-system scan, in this order.
constexpr Probe kProbes[] = {
    {"/dev/hd", 0, 4},  {"/dev/sg", 0, 10},  {"/dev/scd", 0, 10},
    {"/dev/sg", 1, 10}, {"/dev/scd", 1, 10},
};

bool StartsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The program's name as it was called (the base name of argv[0]), for hints that show a command.
constexpr auto& gProgramName = gDriverState.commandLine.programName;

void TakeProgramName(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return;
  const char* slash = std::strrchr(argv[0], '/');
  const char* base = slash != nullptr ? slash + 1 : argv[0];
  if (base[0] != '\0') snprintf(gProgramName, sizeof gProgramName, "%s", base);
}

// Names of device nodes the scan knows, given without their directory.
bool LooksLikeNodeName(const char* word) {
  for (const char* prefix : {"sg", "sr", "scd", "hd"}) {
    if (StartsWith(word, prefix) && std::strchr(word, '/') == nullptr) return true;
  }
  return false;
}

// A word of the command line that is neither a device name nor a switch: the run goes on without
// it (a whole-system scan when no device was named), and standard error says so and what was
// expected.
void ReportIgnoredWord(const char* word) {
  fflush(stdout);
  if (LooksLikeNodeName(word)) {
    fprintf(stderr, "\"%s\" is ignored: a device name begins with /dev/ (/dev/%s).\n", word, word);
  } else if (StartsWith(word, "dev/")) {
    fprintf(stderr, "\"%s\" is ignored: a device name begins with /dev/ (/%s).\n", word, word);
  } else {
    fprintf(stderr,
            "\"%s\" is ignored: a device name begins with /dev/ (e.g. /dev/sg0), a switch with "
            "-.\n",
            word);
  }
}

void ScanDrives() {
  maxdrv = 0;
  std::memset(devtbl, 0, sizeof devtbl);
  if (bDevPath) {
    maxdrv += FindAtapiCD(DevPath, 1);
    return;
  }
  for (const Probe& probe : kProbes) {
    do_numeric = probe.numeric;
    maxdrv += FindAtapiCD(probe.prefix, probe.count);
  }
}

// Last node name of a probe: its prefix and the last suffix it tries.
void ProbeRange(const Probe& probe, char* buf, std::size_t size) {
  if (probe.numeric) {
    snprintf(buf, size, "%s0..%s%d", probe.prefix, probe.prefix, probe.count - 1);
  } else {
    snprintf(buf, size, "%sa..%s%c", probe.prefix, probe.prefix, 'a' + probe.count - 1);
  }
}

// After "NO DEVICE FOUND !": which nodes were probed, and how to name one the scan does not try.
void PrintScanHint() {
  if (bDevPath) {
    fprintf(stderr, "No drive answered at %s.\n", DevPath);
  } else {
    fprintf(stderr, "Nodes probed:");
    for (const Probe& probe : kProbes) {
      char range[48];
      ProbeRange(probe, range, sizeof range);
      fprintf(stderr, " %s", range);
    }
    fprintf(stderr, ".\n");
  }
  fprintf(stderr,
          "A drive on another node (an sr node such as /dev/sr0, or /dev/sg10 and above) is found "
          "when the node is named, e.g. %s /dev/sg12; `lsscsi -g` or "
          "/sys/class/scsi_generic shows the sg node of each drive.\n",
          gProgramName);
}

// A signal held during an update takes its effect last, once everything is said.
int ExitSequence(int result) {
  EndDriveUpdate();
  if (gsg_fd != 0) platform::Current().Close(gsg_fd);
  ReleaseRnsasBuf();
  if (result == kResultDamagedImages) {
    fflush(stdout);
    return kResultUsage;
  }
  ShowErrorMessage(result);
  fflush(stdout);
  platform::DeliverHeldSignal();
  return result;
}

}  // namespace

void PrintTitle() {
  if (std::strncmp(_APPTITLE, kTitlePlaceholderPrefix, std::strlen(kTitlePlaceholderPrefix)) == 0) {
    printf("KOVA Flash Utility For ODD \n");
  } else {
    printf("%.48s \n", _APPTITLE);
  }
  printf("Linux Version --- TERNAVOX Ver 1.78 Date 04/19/2013. \n\n");
}

void PrintUsage() {
  printf("Usage: ternavox [DeviceName] [-fFileName] [-n] [-a] [-l] [-b]\n");
  printf("\n");
  printf("\t   DeviceName : Scsi Generic Device Name. Ex: /dev/sg0  \n");
  printf("\t   FileName   : File in BIN form.  \n");
  printf("\t   -n   -> Do numeric scan (ie sg0, sg1...) [default]\n");
  printf("\t   -a   -> Do alpha scan (ie sga, sgb, sgc)\n");
  printf("\t   -l   -> List all drives are detected\n");
  printf("\t   -b   -> Also update the Boot Code. For advanced user only\n\n");
}

int CheckUsage(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-n") == 0) {
      do_numeric = 1;
    } else if (std::strcmp(arg, "-a") == 0) {
      do_numeric = 0;
    } else if (StartsWith(arg, "-f")) {
      // The images always come from the package; the file name is not used.
    } else if (std::strcmp(arg, "-l") == 0) {
      bShowAllDrives = 1;
    } else if (std::strcmp(arg, "-b") == 0) {
      bFlashAll = 1;
    } else if (StartsWith(arg, "/dev/")) {
      if (std::strlen(arg) >= sizeof DevPath) {
        fprintf(stderr, "Device name too long (at most %zu characters): %s\n", sizeof DevPath - 1,
                arg);
        return kResultUsage;
      }
      bDevPath = 1;
      snprintf(DevPath, sizeof DevPath, "%s", arg);
    } else if (arg[0] == '?' || StartsWith(arg, "/?")) {
      PrintUsage();
      return kResultUsage;
    } else if (arg[0] == '-') {
      printf("Unknown switch: %s\n", arg);
      PrintUsage();
      return kResultUsage;
    } else {
      ReportIgnoredWord(arg);
    }
  }
  if (lHowManyBin == 0) {
    printf("No BIN file specified !\n");
    return kResultUsage;
  }
  return -1;
}

void ShowErrorMessage(int code) {
  switch (code) {
    case kResultNoMemory:
      printf("MEMORY ALLOCATION ERROR !\n");
      break;
    case kResultNoDevice:
      printf("NO DEVICE FOUND !\n");
      break;
    case kResultNoMatch:
      printf("NO MATCHED DRIVE !\n");
      break;
    case kResultDeviceError:
      printf("DEVICE ERROR !\n");
      break;
    case kResultFlashFailed:
      printf("FLASH FAILED !\n");
      break;
    case kResultCompareError:
      printf("DATA COMPARE ERROR !\n");
      break;
    case kResultNotRoot:
      printf("Permission denied, require root privilege ! \n");
      break;
    default:
      break;
  }
}

namespace {

int Run(int argc, char** argv) {
  platform::IgnoreBrokenPipe();
  TakeProgramName(argc, argv);
  printf("\n");
  PrintTitle();
  if (platform::Current().RealUserId() != 0) return ExitSequence(kResultNotRoot);

  // Start-up state: the run puts back its own (the typed index line), InitVar the package
  // parameters and the shared state of the drive layer below it.
  ResetRunState();
  InitVar();
  const int usage = CheckUsage(argc, argv);
  if (usage >= 0) {
    fflush(stdout);
    return usage;
  }
  // The images of a sealed package can be checked only once unsealed, and only against their
  // digests: without them it is refused before any node is opened. The legacy images of a plain
  // package are checked here, those of a sealed one once unsealed.
  char reason[192];
  if (!CheckPackage(reason, sizeof reason) ||
      !CheckDigestsPresent(gPackage, gDigest, reason, sizeof reason) ||
      (!bEncrypt && !CheckLegacyImages(gPackage, reason, sizeof reason))) {
    fflush(stdout);
    fprintf(stderr, "Broken package: %s\n", reason);
    return kResultUsage;
  }

  ScanDrives();
  if (maxdrv < 1) {
    const int result = ExitSequence(kResultNoDevice);
    PrintScanHint();
    return result;
  }
  return ExitSequence(RunSelection());
}

}  // namespace

// A recording (TERNAVOX_RECORD) starts before anything else; a file it cannot write ends the run
// as a refused start does, before anything is printed or any node opened.
int Main(int argc, char** argv) {
  if (!platform::StartRecording(argc, argv)) return kResultUsage;
  const int status = Run(argc, argv);
  platform::StopRecording(status);
  return status;
}

void ResetDriverState() {
  gDriverState = DriverState{};
}

// Each folder puts back its own state.
void ResetProgramState() {
  ResetDriveState();
  ResetPackageState();
  ResetCryptoState();
  ResetEligibilityState();
  ResetFlashState();
  ResetDriverState();
  platform::ResetSignalState();
  platform::ResetRecording();
}

}  // namespace ternavox
