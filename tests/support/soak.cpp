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
#include "sim/protocol.h"
#include "sim/transcript.h"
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
constexpr uint32_t kTagAndLengthEnd = 106;  // the block's tag and length end before this byte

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
  std::optional<uint32_t> extendedCut;  // every extended INQUIRY answer cut at this length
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
  // Drawn last, so the rest of a seed's case stays what it was without the cut. Half the cuts end
  // before the block's tag and length (bytes 96..105), half inside the block.
  if (c.cutExtended == kCutFromSeed) {
    s.extendedCut = static_cast<uint32_t>(
        rng() % 2 ? rng() % kTagAndLengthEnd
                  : kTagAndLengthEnd + rng() % (sim::kBlockSize - kTagAndLengthEnd));
  } else if (c.cutExtended >= 0) {
    s.extendedCut = static_cast<uint32_t>(c.cutExtended);
  }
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
  if (s.extendedCut) v.extendedAnswerCut = *s.extendedCut;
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
                     [](const sim::Cdb& cdb) { return sim::CommandName(cdb) == "commit"; });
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


// A chunk of an image (WRITE BUFFER mode 5, buffer 1, control 0, with data) that reached the drive.
bool IsImageChunk(const sim::LogEntry& e) {
  return sim::CommandName(e) == "write" && e.length > 0 && !e.ioctlFailed;
}

// With every extended answer cut short of its 240 bytes, no block can tell the flags or the
// protection: after the first such answer that reached the host, no image chunk may follow.
void CheckNothingSentAfterCutAnswer(const Setting& s, const sim::Host& host, SoakOutcome& o) {
  if (!s.extendedCut || *s.extendedCut >= sim::kBlockSize) return;
  bool cutSeen = false;
  for (const sim::LogEntry& e : host.log) {
    if (sim::CommandName(e) == "capability" && !e.ioctlFailed && e.sense.Good()) cutSeen = true;
    if (cutSeen && IsImageChunk(e)) {
      o.violations.push_back("an image chunk was sent after a capability answer cut at " +
                             std::to_string(*s.extendedCut) + " bytes");
      return;
    }
  }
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

// ---- Guard cases ----

constexpr long kOtherImageStart = 0x40000;  // the second image's place in the image area
constexpr uint32_t kIdBlockAt = 0x2FA0;     // the identification block in the drive's flash
constexpr uint32_t kProbeWindow = 0x4810;
constexpr uint32_t kProbeControl = 0x4816;
constexpr uint32_t kProbeStatus = 0x4814;

// A guard read as the drive sees it: operation code, the byte that tells it apart and its value,
// and the length of its answer.
struct GuardRead {
  const char* name;
  uint8_t opcode;
  int subByte;
  uint8_t subValue;
  uint32_t length;
};
constexpr GuardRead kGuardReads[] = {
    {"firmware extension", 0xF3, 1, 0x0E, 16},
    // Flash reads of the verification lie on 128-byte blocks: byte 5 is 00 or 80 there.
    {"identification block", 0x3C, 5, 0xA0, 128},
    {"capability INQUIRY", 0x12, 5, 0x40, 240},
    {"flash identification", 0xDF, 1, 0x11, 128},
    {"register window", 0xDF, 1, 0x03, 128},
    {"drive memory", 0xDF, 1, 0x83, 128},
};
const sim::Sense kGuardSenses[] = {sim::kInvalidField, sim::kInvalidOpcode, sim::kBecomingReady,
                                   sim::kInternalFailure};

struct GuardSetting {
  char variant = 'B';           // the guard's variant letter
  bool driveIsVariant = false;  // the drive is of the guard's variant
  bool variantImageFirst = false;
  std::vector<uint8_t> variantImage;  // for drives of the guard's variant
  std::vector<uint8_t> otherImage;    // for every other drive
  std::vector<std::string> faults;    // the scripted faults, for messages
};

char VariantLetter(GuardCheck g) {
  switch (g) {
    case GuardCheck::kLoaderTag:
      return 'P';
    case GuardCheck::kModelTag:
      return 'E';
    case GuardCheck::kExtension:
      return 'S';
    case GuardCheck::kRegisterProbe:
      return 'L';
    case GuardCheck::kNone:
      break;
  }
  return 'B';
}

// Sets up the drive of a guard case (its variant as the guard's own reads tell it), scripts the
// faults of its guard reads, and builds the package of the two images.
GuardSetting SetUpGuardCase(const SoakCase& c, sim::Drive& d) {
  std::mt19937_64 rng(c.seed * 0xD1B54A32D192ED03ull + static_cast<uint64_t>(c.guard) * 2 +
                      (c.protectedDrive ? 1 : 0));
  GuardSetting g;
  g.variant = VariantLetter(c.guard);
  g.driveIsVariant = rng() % 2 == 0;
  g.variantImageFirst = rng() % 2 == 0;
  // A protected single transfer reaches past the end of its protected bank 0; its last chunk goes
  // in the clear.
  const std::size_t size = c.protectedDrive ? kBank + kChunk : 40000;
  g.variantImage = PatternBytes(size, static_cast<uint32_t>(rng()));
  g.otherImage = PatternBytes(size, static_cast<uint32_t>(rng()));

  d.id.revision = "7Q2R";
  sim::VendorState& v = d.vendor;
  v.updateFlags = kNoProfile;
  v.bankCount = 1;
  if (c.protectedDrive) {
    v.demandsProtection = true;
    v.cipherCapability = sim::kCipherProtected;
    for (uint8_t& b : v.transferKey) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : v.transferIv) b = static_cast<uint8_t>(rng());
  }
  switch (c.guard) {
    case GuardCheck::kLoaderTag:
    case GuardCheck::kModelTag: {
      const std::string tag = c.guard == GuardCheck::kLoaderTag ? "LD:MELK" : "VK803N ";
      v.flash.assign(kIdBlockAt + 128, sim::kErasedFlash);
      if (g.driveIsVariant) std::copy(tag.begin(), tag.end(), v.flash.begin() + kIdBlockAt);
      break;
    }
    case GuardCheck::kExtension:
      v.fwExtension[4] = g.driveIsVariant ? 'S' : 'A';
      break;
    case GuardCheck::kRegisterProbe: {
      v.flashId = {0xC2, 0x20, 0x00, 0x16};
      // The status bit follows the control bit on the other variants and stays clear on this one.
      const bool variant = g.driveIsVariant;
      v.onXbyteWrite = [variant](sim::VendorState& state, uint32_t address, uint8_t value) {
        if (address != kProbeControl) return;
        state.xbyte[kProbeStatus] = (value & 0x01) != 0 && !variant ? 0x02 : 0x00;
      };
      v.xbyte[kProbeWindow] = 0;
      break;
    }
    case GuardCheck::kNone:
      break;
  }

  // Each guard read is failed or cut, from its first, second or third occurrence on, or not.
  for (const GuardRead& r : kGuardReads) {
    if (rng() % 2 == 0) continue;
    const int nth = static_cast<int>(1 + rng() % 3);
    const bool repeat = rng() % 2 == 0;
    const bool cut = rng() % 2 == 0;
    const uint32_t keep = static_cast<uint32_t>(rng() % r.length);
    const sim::Sense sense = kGuardSenses[rng() % std::size(kGuardSenses)];
    if (cut) {
      d.ShortenNth(r.opcode, nth, keep, repeat, r.subByte, r.subValue);
    } else {
      d.FailNth(r.opcode, nth, sense, repeat, r.subByte, r.subValue);
    }
    g.faults.push_back(std::string(r.name) + (cut ? " cut at " + std::to_string(keep) : " failed") +
                       " from its " + std::to_string(nth) + (repeat ? ". on" : ". only"));
  }
  return g;
}

void AddGuardImage(PackageBuilder& pkg, const std::vector<uint8_t>& bytes, long start,
                   char variant) {
  ImageSpec& image = pkg.AddImage(bytes, start, "7Q2S");
  image.newBootFw = "0B01   ";
  image.variant = variant;
  image.rows.push_back({"7Q2A", "7Q2R", "TERNA   ", "DVD-RW TV8A4S   "});
}

// Whether the drive received any of image (chunks in the clear, compared at their offset in the
// single transfer), or holds it.
bool ReceivedImage(const sim::Host& host, const sim::Drive& d, const std::vector<uint8_t>& image) {
  for (const sim::LogEntry& e : host.log) {
    if (!IsImageChunk(e) || !e.sense.Good()) continue;
    const std::size_t offset =
        (std::size_t{e.cdb[3]} << 16) | (std::size_t{e.cdb[4]} << 8) | e.cdb[5];
    if (offset + e.transferred > image.size() || e.transferred == 0) continue;
    if (e.digest == sim::Fnv1a(image.data() + offset, e.transferred)) return true;
  }
  return Holds(d.vendor.flash, image, image.size());
}

// The whole program with two images of one model, interactively choosing the one drive, with
// verification on. Beyond the whole run's own checks: a drive never receives the image of the
// other variant, and a run that reports success leaves the drive's own image in its flash.
void GuardRun(const SoakCase& c, const GuardSetting& g, sim::Host& host, sim::Drive& drive,
              SoakOutcome& o) {
  PackageBuilder pkg;
  const char other = 'B';
  if (g.variantImageFirst) {
    AddGuardImage(pkg, g.variantImage, 0, g.variant);
    AddGuardImage(pkg, g.otherImage, kOtherImageStart, other);
  } else {
    AddGuardImage(pkg, g.otherImage, 0, other);
    AddGuardImage(pkg, g.variantImage, kOtherImageStart, g.variant);
  }
  pkg.Option(kOptCompare, 1);
  pkg.Load();
  host.lines = {"1"};

  std::string name = "ternavox";
  char* argv[] = {name.data(), nullptr};
  o.flashResult = Main(1, argv);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  for (const sim::CommandFault& f : drive.faults) {
    if (f.seen >= f.nth) ++o.guardFaultsHit;
  }
  const std::vector<uint8_t>& own = g.driveIsVariant ? g.variantImage : g.otherImage;
  const std::vector<uint8_t>& wrong = g.driveIsVariant ? g.otherImage : g.variantImage;
  o.holdsImage = Holds(drive.vendor.flash, own, own.size());
  o.otherVariantSent = ReceivedImage(host, drive, wrong);
  std::string faults;
  for (const std::string& f : g.faults) faults += (faults.empty() ? "" : ", ") + f;
  if (faults.empty()) faults = "none";
  const std::string what =
      std::string("drive of ") +
      (g.driveIsVariant ? std::string("variant ") + g.variant : std::string("another variant")) +
      ", guard-read faults: " + faults;
  if (o.otherVariantSent) {
    o.violations.push_back("the drive received the image of the other variant (" + what + ")");
  }
  const int status = o.flashResult;
  if (status != 0 && status != 2 && status != 4 && status != 5 && status != 7) {
    o.violations.push_back("the run ended with status " + std::to_string(status));
  }
  if (status == 0 && out.find(RebootBanner()) != std::string::npos && !o.holdsImage) {
    o.violations.push_back(
        "the run ended with status 0 and the banner, but the flash does not hold the drive's own "
        "image (" +
        what + ")");
  }
  if (host.OpenDescriptors() != 0) o.violations.push_back("the run left the drive open");
  (void)c;
}

}  // namespace

const std::vector<GuardKind> kGuardKinds = {
    {"guards, loader tag", GuardCheck::kLoaderTag, false},
    {"guards, loader tag, protected", GuardCheck::kLoaderTag, true},
    {"guards, model tag", GuardCheck::kModelTag, false},
    {"guards, model tag, protected", GuardCheck::kModelTag, true},
    {"guards, firmware extension", GuardCheck::kExtension, false},
    {"guards, firmware extension, protected", GuardCheck::kExtension, true},
    {"guards, register probe", GuardCheck::kRegisterProbe, false},
    {"guards, register probe, protected", GuardCheck::kRegisterProbe, true},
};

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
  std::string guard;
  switch (c.guard) {
    case GuardCheck::kLoaderTag:
      guard = " guard loader-tag";
      break;
    case GuardCheck::kModelTag:
      guard = " guard model-tag";
      break;
    case GuardCheck::kExtension:
      guard = " guard extension";
      break;
    case GuardCheck::kRegisterProbe:
      guard = " guard register-probe";
      break;
    case GuardCheck::kNone:
      break;
  }
  std::string cut;
  if (c.cutExtended == kCutFromSeed) cut = " cut-extended random";
  if (c.cutExtended >= 0) cut = " cut-extended " + std::to_string(c.cutExtended);
  if (c.guard != GuardCheck::kNone) {
    return "seed " + std::to_string(c.seed) + (c.protectedDrive ? " protected" : " plain") + guard;
  }
  return "seed " + std::to_string(c.seed) + (c.protectedDrive ? " protected" : " plain") +
         (c.bankWise ? " bank-wise" : " single") + (c.wholeRun ? " whole-run" : "") +
         (c.shortInquiry ? " short-inquiry" : "") + cut;
}

SoakOutcome RunSoakCase(const SoakCase& c) {
  const Setting s = Derive(c);
  SavedPackage savedPackage;
  ResetProgramState();
  sim::Host host;
  host.requestLimit = kRequestLimit;
  host.clockLimitUs = kClockLimitUs;
  const bool guardCase = c.guard != GuardCheck::kNone;
  std::shared_ptr<sim::Drive> drive;
  GuardSetting g;
  if (guardCase) {
    drive = std::make_shared<sim::Drive>();
    g = SetUpGuardCase(c, *drive);
  } else {
    drive = MakeDrive(c, s, c.seed + 77);
  }
  sim::Node& node = host.AddNode("/dev/sg0", drive);
  if (s.lostAtRequest && !guardCase) {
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
    if (guardCase) {
      GuardRun(c, g, host, *drive, o);
    } else if (c.wholeRun) {
      WholeRun(s, host, *drive, o);
    } else {
      FlashAndVerify(s, host, *drive, o);
    }
    if (!guardCase) CheckNothingSentAfterCutAnswer(s, host, o);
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
