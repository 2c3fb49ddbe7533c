#include <gtest/gtest.h>

#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

class StartupTest : public ProgramTest {};

TEST_F(StartupTest, NotRootStopsAfterTitle) {
  host.uid = 1000;
  RunResult r = Run();
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.out, TitleLines() + "Permission denied, require root privilege ! \n");
  EXPECT_TRUE(host.opens.empty());
}

}  // namespace
}  // namespace ternavox::testing
