// In-process runs of the program against the emulated host, with stdout and stderr captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/host.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Binds a fresh emulated host and puts all program state back to program start around each test.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the whole program with args (argv[0] is added).
  RunResult Run(std::vector<std::string> args = {});
  // A drive with the given identification, reachable at path.
  std::shared_ptr<sim::Drive> AddDrive(const std::string& path, const std::string& vendor,
                                       const std::string& product, const std::string& revision,
                                       int host = 0, int channel = 0, int id = 0, int lun = 0);

  sim::Host host;

 private:
  SavedPackage savedPackage_;  // each test leaves the program's package as it found it
};

// The title lines every run starts with, for the unfilled title slot.
std::string TitleLines();

}  // namespace ternavox::testing
