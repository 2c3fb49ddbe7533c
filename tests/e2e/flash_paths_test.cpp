// Whole runs whose image takes one of the other flash paths: a legacy image (format letter other
// than "B") through the drive's service protocol, and a microcontroller image through its own
// command set. Neither touches the download channel; an update that goes through ends with the
// banner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drive/microcontroller.h"
#include "sim/drive.h"
#include "sim/transcript.h"
#include "tests/support/firmware_images.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

constexpr std::size_t kLegacyBlock = 16384;

class FlashPathsTest : public ProgramTest {
 protected:
  std::shared_ptr<sim::Drive> Drive() {
    return AddDrive("/dev/sg0", "TERNA   ", "DVD-RW TV8A4S   ", "7Q2R");
  }

  // The drive received nothing on the download channel.
  bool DownloadChannelUntouched() const { return Transcript(host.log, 0, sim::DownloadChannel).empty(); }
};

TEST_F(FlashPathsTest, LegacyImageGoesThroughTheServiceProtocol) {
  const std::vector<uint8_t> payload = PatternBytes(3 * kLegacyBlock, 4);
  PackageBuilder pkg;
  pkg.AddImage(LegacyImage(payload), 8192, "7Q2S").format = 'K';
  pkg.Option(kOptAutoMode, 1);
  pkg.Load();
  auto d = Drive();

  const RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      r.out.ends_with("\nFlash is in progress , please wait ... \n\nDone. \n"
                      "\nRe-inquiry ... \n"
                      "Current Model Number : TERNA   DVD-RW TV8A4S    \n"
                      "Current F/W Revision : 7Q2R \n" +
                      RebootBanner()))
      << r.out;
  EXPECT_TRUE(d->legacy.payloadComplete);
  EXPECT_EQ(d->legacy.payload, payload);
  EXPECT_TRUE(DownloadChannelUntouched());
}

// The run ends with the staging buffer of the microcontroller flash released by the exit
// sequence. A microcontroller image goes this way whatever its format letter: with a legacy letter
// it is not taken for a legacy image, neither at start-up nor in the flash.
TEST_F(FlashPathsTest, MicrocontrollerImageGoesThroughItsOwnCommandSet) {
  for (const char format : {'B', 'K'}) {
    SCOPED_TRACE(std::string(1, format));
    Restart();
    const std::vector<uint8_t> form = MicroMainForm();
    PackageBuilder pkg;
    pkg.AddImage(form, 0, "7Q2S").format = format;
    pkg.Option(kOptAutoMode, 1);
    pkg.Load();
    auto d = Drive();
    d->micro.present = true;

    const RunResult r = Run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        r.out.ends_with("Done. \n\nRe-inquiry ... \n"
                        "Current Model Number : TERNA   DVD-RW TV8A4S    \n"
                        "Current F/W Revision : 7Q2R \n" +
                        RebootBanner()))
        << r.out;
    ASSERT_EQ(d->micro.main.size(), kMicroMainCodeSize);
    EXPECT_TRUE(std::equal(d->micro.main.begin(), d->micro.main.end(), form.begin()));
    EXPECT_FALSE(d->micro.flashMode);
    EXPECT_TRUE(DownloadChannelUntouched());
    EXPECT_EQ(CountSent(0xFD), 0);  // nothing of the legacy protocol
    EXPECT_EQ(gRnsasBuf, nullptr);
  }
}

// A microcontroller that shows, in flash mode, other INQUIRY bytes than the image expects is not
// the one the image is for: nothing is erased or written, the drive keeps its code, and the report
// says so instead of asking not to power off.
TEST_F(FlashPathsTest, MicrocontrollerOfAnotherDriveIsRefusedBeforeAnythingIsErased) {
  PackageBuilder pkg;
  pkg.AddImage(MicroMainForm(), 0, "7Q2S");
  pkg.Option(kOptAutoMode, 1);
  pkg.Load();
  auto d = Drive();
  d->micro.present = true;
  d->micro.flashInquiry = {'F', 'N'};
  const std::vector<uint8_t> old = PatternBytes(kMicroMainCodeSize, 77);
  d->micro.main = old;

  const RunResult r = Run();
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(r.out.ends_with("\nFlash is in progress , please wait ... \nFLASH FAILED !\n"))
      << r.out;
  EXPECT_EQ(r.err,
            "Update of /dev/sg0 (TERNA DVD-RW TV8A4S) failed at microcontroller transfer: the "
            "microcontroller in flash mode shows "
            "46 4E in INQUIRY bytes 34-35 where the image expects 46 4D, so the image is not for "
            "it; nothing of the image was sent (the drive was left in flash mode). The drive's "
            "firmware was not changed; you may run the update again.\n");
  EXPECT_EQ(CountSent(0xCB), 0);     // nothing erased, written or synchronised
  EXPECT_EQ(CountSent(0xCC, 1), 1);  // the switch into flash mode only
  EXPECT_EQ(d->micro.main, old);
  EXPECT_TRUE(d->micro.flashMode);
  EXPECT_TRUE(DownloadChannelUntouched());
}

}  // namespace
}  // namespace ternavox::testing
