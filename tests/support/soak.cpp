#include "tests/support/soak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

#include "drive/passthrough.h"
#include "driver/entry.h"
#include "flash/sequence.h"
#include "flash/verify.h"
#include "package/params.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/harness.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

constexpr long kImageStart = 8192;
constexpr std::size_t kBank = 65536;
constexpr std::size_t kChunk = 16384;
constexpr std::size_t kVerifyBlock = 128;
constexpr uint8_t kNoProfile = 0x04;
constexpr uint8_t kBankWise = 0x01;
constexpr uint8_t kDescending = 0x10;
constexpr uint8_t kCommit = 0x80;
constexpr uint8_t kCommitAll = 0xA0;

// Where the program is given up on as hung: far beyond what one flash and verification of these
// small images can take, even with every wait of the sequence run out.
constexpr std::size_t kRequestLimit = 200000;
constexpr uint64_t kClockLimitUs = 6ull * 3600 * 1000000;
// A drive that is lost is lost within the first requests of a case, flash and verification.
constexpr uint64_t kLostWithin = 1500;

// Everything of a case that follows from its seed.
struct Setting {
  std::vector<uint8_t> image;
  uint8_t updateFlags = kNoProfile;
  int flashAll = 0;
  int checkDisc = 0;
  std::optional<uint32_t> corruptFlashAt;
  std::optional<int> lostAtRequest;  // the node fails every request from this one on (ENODEV)
  sim::RandomFaults flashFaults;
  sim::RandomFaults verifyFaults;
};

uint32_t OneOf(std::mt19937_64& rng, std::initializer_list<uint32_t> values) {
  return *(values.begin() + rng() % values.size());
}

sim::RandomFaults Faults(std::mt19937_64& rng, uint64_t seed, bool shortInquiry) {
  sim::RandomFaults f;
  f.seed = seed;
  f.failPerMillion = OneOf(rng, {0, 500, 4000, 20000});
  f.shortPerMillion = OneOf(rng, {0, 500, 4000, 20000});
  f.liePerMillion = OneOf(rng, {0, 2000, 20000, 80000});
  f.corruptPerMillion = OneOf(rng, {0, 2000, 20000, 80000});
  f.latePerMillion = OneOf(rng, {0, 1000, 10000});
  f.maxLateUs = 130000000;  // some answers come past the 120-second timeout
  f.busyPerMillion = OneOf(rng, {0, 1000, 10000});
  f.maxBusyUs = 30000000;
  // Every data-in command but INQUIRY (see SoakCase::shortInquiry).
  f.shortOpcodes = {0x03, 0x1B, 0x23, 0x25, 0x28, 0x3C, 0x46, 0x4A, 0x5A, 0xDF, 0xF3};
  if (shortInquiry) f.shortOpcodes.clear();
  return f;
}

// The verification reads one block per command, so it sees far fewer faults per command or it
// would hardly ever get through.
sim::RandomFaults Fewer(sim::RandomFaults f) {
  constexpr uint32_t kDivisor = 50;
  f.seed = f.seed * 2 + 1;
  for (uint32_t* rate : {&f.failPerMillion, &f.shortPerMillion, &f.liePerMillion,
                         &f.corruptPerMillion, &f.latePerMillion, &f.busyPerMillion}) {
    *rate /= kDivisor;
  }
  return f;
}

Setting Derive(const SoakCase& c) {
  std::mt19937_64 rng(c.seed * 0x9E3779B97F4A7C15ull + (c.protectedDrive ? 1 : 0) +
                      (c.bankWise ? 2 : 0) + (c.wholeRun ? 4 : 0));
  Setting s;
  std::size_t size = 0;
  if (c.bankWise) {
    size = OneOf(rng, {2, 2, 3}) * kBank;
    s.updateFlags |= kBankWise;
    if (rng() % 2) s.updateFlags |= kDescending;
  } else {
    // Never two whole banks, which go bank by bank on any drive. A whole run verifies every
    // byte, so its image ends on a verification block.
    // The MAC of a protected single transfer is completed by the chunk that ends the protected
    // bank, so a protected drive gets images that reach the end of it.
    if (c.protectedDrive) {
      size = OneOf(rng, {kBank, kBank + kChunk, kBank + 3 * kChunk});
    } else {
      size = c.wholeRun ? OneOf(rng, {4096, 3 * kChunk, kBank + kChunk})
                        : OneOf(rng, {4096, 40000, 3 * kChunk + 1000, kBank + kChunk});
    }
  }
  s.image = PatternBytes(size, static_cast<uint32_t>(rng()));
  s.flashAll = static_cast<int>(rng() % 2);
  s.checkDisc = static_cast<int>(rng() % 2);
  if (rng() % 6 == 0)
    s.corruptFlashAt = static_cast<uint32_t>(rng() % (size / kVerifyBlock * kVerifyBlock));
  s.flashFaults = Faults(rng, rng(), c.shortInquiry);
  s.verifyFaults = Fewer(s.flashFaults);
  // A whole run verifies with the drive's faults as they are, so it gets the fewer faults
  // throughout or it would hardly ever get through.
  if (c.wholeRun) s.flashFaults = s.verifyFaults;
  if (rng() % 10 == 0) s.lostAtRequest = static_cast<int>(1 + rng() % kLostWithin);
  return s;
}

std::shared_ptr<sim::Drive> MakeDrive(const SoakCase& c, const Setting& s, uint64_t keySeed) {
  auto d = std::make_shared<sim::Drive>();
  d->id.revision = "7Q2R";
  sim::VendorState& v = d->vendor;
  v.flashId = {0x5A, 0x5B, 0x00, 0x00};  // the protected bank is 181 modulo the bank count
  v.updateFlags = s.updateFlags;
  v.bankCount = static_cast<uint8_t>(c.bankWise ? s.image.size() / kBank : 1);
  v.corruptFlashAt = s.corruptFlashAt;
  if (c.protectedDrive) {
    v.demandsProtection = true;
    v.cipherCapability = sim::kCipherProtected;
    std::mt19937_64 rng(keySeed);
    for (uint8_t& b : v.transferKey) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : v.transferIv) b = static_cast<uint8_t>(rng());
  }
  return d;
}

bool Holds(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image, std::size_t n) {
  return flash.size() >= n &&
         std::equal(image.begin(), image.begin() + static_cast<long>(n), flash.begin());
}

bool CommitLiedTo(const sim::InjectedFaults& injected) {
  return std::any_of(injected.liedTo.begin(), injected.liedTo.end(),
                     [](const auto& cdb) { return cdb[9] == kCommit || cdb[9] == kCommitAll; });
}

void Add(sim::InjectedFaults& sum, const sim::InjectedFaults& more) {
  sum.failed += more.failed;
  sum.shortened += more.shortened;
  sum.lied += more.lied;
  sum.corrupted += more.corrupted;
  sum.late += more.late;
  sum.busy += more.busy;
  sum.liedTo.insert(sum.liedTo.end(), more.liedTo.begin(), more.liedTo.end());
}

// StartFlash, then VerifyFW whatever the flash said, as the run would call them.
void FlashAndVerify(const Setting& s, sim::Host& host, sim::Drive& drive, SoakOutcome& o) {
  PackageBuilder pkg;
  pkg.AddImage(s.image, kImageStart, "7Q2S").newBootFw = "0B01";
  pkg.Load();
  InitVar();
  iWhichBin = 0;
  lBinSize = static_cast<long>(s.image.size());
  lBinStartAddr = kImageStart;
  bCVTFile = 0;
  bFlashAll = s.flashAll;
  bCheckDisc = s.checkDisc;
  bAutoMode = 1;
  gsg_fd = host.Open("/dev/sg0", 0);

  drive.RandomMode(s.flashFaults);
  o.flashResult = StartFlash();
  o.holdsImage = Holds(drive.vendor.flash, s.image, s.image.size());
  Add(o.injected, drive.injected);
  drive.injected = {};
  o.commitLiedTo = CommitLiedTo(o.injected);
  if (o.flashResult != 0 && o.flashResult != 1) {
    o.violations.push_back("StartFlash returned " + std::to_string(o.flashResult));
  }
  if (o.flashResult == 1 && !o.holdsImage && !o.commitLiedTo && !s.corruptFlashAt) {
    o.violations.push_back("StartFlash returned 1 but the flash does not hold the image");
  }

  drive.RandomMode(s.verifyFaults);
  o.verifyResult = VerifyFW();
  Add(o.injected, drive.injected);
  const std::size_t verified = s.image.size() / kVerifyBlock * kVerifyBlock;
  if (o.verifyResult == 1 && !Holds(drive.vendor.flash, s.image, verified)) {
    o.violations.push_back("VerifyFW returned 1 but the flash does not hold the image");
  }
  if (o.verifyResult != 0 && o.verifyResult != 1) {
    o.violations.push_back("VerifyFW returned " + std::to_string(o.verifyResult));
  }
}

// The whole program, interactively choosing the one drive, with verification on.
void WholeRun(const Setting& s, sim::Host& host, sim::Drive& drive, SoakOutcome& o) {
  PackageBuilder pkg;
  pkg.AddImage(s.image, kImageStart, "7Q2S").newBootFw = "0B01";
  pkg.Option(kOptCompare, 1);
  pkg.Option(kOptFlashAll, s.flashAll);
  pkg.Option(kOptCheckDisc, s.checkDisc);
  pkg.Load();
  host.lines = {"1"};
  drive.RandomMode(s.flashFaults);

  std::string name = "ternavox";
  char* argv[] = {name.data(), nullptr};
  o.flashResult = Main(1, argv);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  o.injected = drive.injected;
  o.commitLiedTo = CommitLiedTo(o.injected);
  o.holdsImage = Holds(drive.vendor.flash, s.image, s.image.size());
  const int status = o.flashResult;
  if (status != 0 && status != 2 && status != 4 && status != 5 && status != 7) {
    o.violations.push_back("the run ended with status " + std::to_string(status));
  }
  if (status == 0 && out.find(RebootBanner()) != std::string::npos && !o.holdsImage) {
    o.violations.push_back(
        "the run ended with status 0 and the banner, but the flash does not "
        "hold the image");
  }
  if (host.OpenDescriptors() != 0) o.violations.push_back("the run left the drive open");
}

}  // namespace

const std::vector<SoakKind> kSoakKinds = {
    {"plain, single transfer", false, false, false},
    {"plain, bank by bank", false, true, false},
    {"protected, single transfer", true, false, false},
    {"protected, bank by bank", true, true, false},
    {"whole run, plain, single transfer", false, false, true},
    {"whole run, plain, bank by bank", false, true, true},
    {"whole run, protected, single transfer", true, false, true},
    {"whole run, protected, bank by bank", true, true, true},
};

std::string Describe(const SoakCase& c) {
  return "seed " + std::to_string(c.seed) + (c.protectedDrive ? " protected" : " plain") +
         (c.bankWise ? " bank-wise" : " single") + (c.wholeRun ? " whole-run" : "") +
         (c.shortInquiry ? " short-inquiry" : "");
}

SoakOutcome RunSoakCase(const SoakCase& c) {
  const Setting s = Derive(c);
  SavedPackage savedPackage;
  ResetProgramState();
  sim::Host host;
  host.requestLimit = kRequestLimit;
  host.clockLimitUs = kClockLimitUs;
  auto drive = MakeDrive(c, s, c.seed + 77);
  sim::Node& node = host.AddNode("/dev/sg0", drive);
  if (s.lostAtRequest) {
    node.sgIoErrno = ENODEV;
    node.failSgIoFrom = *s.lostAtRequest;
  }
  platform::Bind(&host);

  SoakOutcome o;
  fflush(stdout);
  fflush(stderr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    if (c.wholeRun) {
      WholeRun(s, host, *drive, o);
    } else {
      FlashAndVerify(s, host, *drive, o);
    }
  } catch (const sim::HostGaveUp& e) {
    o.violations.push_back(std::string("the program did not end: ") + e.what());
  }
  fflush(stdout);
  fflush(stderr);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  o.clockUs = host.nowUs;
  o.commands = host.log.size();
  platform::Bind(nullptr);
  ResetProgramState();
  for (std::string& v : o.violations) v = Describe(c) + ": " + v;
  return o;
}

}  // namespace ternavox::testing
