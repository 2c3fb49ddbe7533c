/*
 * Shared pieces of the fuzz targets. AddTargetDrive bounds a host and places one drive with a
 * fixed identity at /dev/sg0, and RunProgram resets program state and runs Main in-process with
 * stdout and stderr swapped for memory streams. Check aborts when a target's invariant fails.
 */
#include "fuzz/harness.h"

#include <stdio.h>

#include <cstdio>
#include <cstdlib>

#include "driver/entry.h"

namespace ternavox::fuzz {

std::shared_ptr<sim::Drive> AddTargetDrive(sim::Host& host, std::size_t requestLimit) {
  host.requestLimit = requestLimit;
  // One day in microseconds (86,400,000,000); the ull keeps the product out of int.
  host.clockLimitUs = 24ull * 3600 * 1000000;
  auto drive = std::make_shared<sim::Drive>();
  drive->id.vendor = "TERNA   ";
  drive->id.product = "DVD-RW TV8A4S   ";
  host.AddNode("/dev/sg0", drive);
  return drive;
}

RunOutput RunProgram(const std::vector<std::string>& args) {
  ResetProgramState();
  std::vector<std::string> words = args;
  words.insert(words.begin(), "ternavox");
  std::vector<char*> argv;
  // These pointers point into words, which stays alive until Main returns.
  for (std::string& w : words) argv.push_back(w.data());
  // argv ends with a null pointer, so argc is one less than its size.
  argv.push_back(nullptr);

  RunOutput r;
  char* outText = nullptr;
  std::size_t outSize = 0;
  char* errText = nullptr;
  std::size_t errSize = 0;
  FILE* out = open_memstream(&outText, &outSize);
  FILE* err = open_memstream(&errText, &errSize);
  if (out == nullptr || err == nullptr) std::abort();
  // Flushing before the swap sends already-buffered output to the real streams, not into the
  // capture.
  fflush(stdout);
  fflush(stderr);
  FILE* savedOut = stdout;
  FILE* savedErr = stderr;
  stdout = out;
  stderr = err;
  try {
    r.status = Main(static_cast<int>(argv.size()) - 1, argv.data());
  } catch (const sim::HostGaveUp&) {
    r.gaveUp = true;
  }
  stdout = savedOut;
  stderr = savedErr;
  // Closing the memory streams finalizes outText and outSize; both buffers are freed below.
  std::fclose(out);
  std::fclose(err);
  r.out.assign(outText, outSize);
  // For looking at what one input does: fuzz_drive INPUT with TERNAVOX_FUZZ_SHOW set.
  if (std::getenv("TERNAVOX_FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "--- status %d\n%s--- stderr\n%.*s", r.status, r.out.c_str(),
                 static_cast<int>(errSize), errText);
  }
  std::free(outText);
  std::free(errText);
  return r;
}

void Check(bool cond, const char* what, const std::string& detail) {
  if (cond) return;
  // Straight to descriptor 2: the run may have stderr pointing elsewhere.
  dprintf(2, "invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace ternavox::fuzz
