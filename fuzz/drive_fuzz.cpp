// The drive's answers as hostile input: a whole automatic run of the program, with a fixed valid
// package, against one emulated drive whose identification, capability block, zones, readiness,
// tray, features and mode page come from the input, and whose every answer the rest of the input
// may then alter on its way back (data, residual, status, sense and its length, a failed ioctl, a
// time-out). The clock is virtual; all program state is reset before each run.
//
// Bits of the first input byte put a hostile adapter or drive behavior in front of the rest:
// 0x08, the next byte is the length at which an adapter cuts every extended INQUIRY answer (the
// drive's answer otherwise as set up); 0x10, the bytes after that fail or cut the reads of the
// model guards (firmware extension, identification block, capability INQUIRY, flash
// identification, registers, memory), each at a chosen occurrence.
//
// Invariant, beyond the sanitizers: "Verify OK" or status 0 after an image was committed only when
// the drive's flash holds the image (blocks the drive's own zone entries cover excepted), unless
// the input altered an answer the verification relies on (a flash read or an extended INQUIRY);
// "Done." only when the flash holds the image, unless the input altered any answer or the drive
// corrupts its flash silently.
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/platform.h"
#include "sim/drive.h"
#include "sim/host.h"
#include "sim/transcript.h"
#include "sim/vendor_state.h"
#include "tests/support/package_builder.h"

namespace ternavox::fuzz {
namespace {

// Images of two sizes: a part of one chunk (single transfer) and two banks (two commits, bank 1
// first).
constexpr std::size_t kSmallImage = 4096;
constexpr std::size_t kTwoBankImage = 131072;
constexpr std::size_t kBlock = 128;
constexpr std::size_t kExtBlock = 240;
constexpr std::size_t kZonesAt = 116;
constexpr std::size_t kZoneSize = 8;
constexpr uint8_t kExtendedControl = 0x40;

const char* const kRevisions[] = {"7Q2R", "7Q2S", "7Q2T", "0Q2R"};

std::vector<uint8_t> gSmallPackage;
std::vector<uint8_t> gTwoBankPackage;

std::vector<uint8_t> BuildPackage(std::size_t imageSize) {
  testing::PackageBuilder pkg;
  testing::ImageSpec& image = pkg.AddImage(testing::PatternBytes(imageSize, 11), 0, "7Q2S");
  image.newBootFw = "0B01   ";
  image.rows.push_back({"7Q2A", "7Q2R", "TERNA   ", "DVD-RW TV8A4S   "});
  pkg.Option(testing::kOptAutoMode, 1);
  pkg.Option(testing::kOptCompare, 1);
  pkg.Option(testing::kOptCheckDisc, 1);
  pkg.bitByte = testing::kOptBitMTBF | testing::kOptBitLS2NLS;
  pkg.author = std::string(19, ' ') + "*";  // the post-flash handshake
  return pkg.Build();
}

// The bytes of the image as the package holds it.
const uint8_t* ImageBytes() {
  return reinterpret_cast<const uint8_t*>(gPackage.BinBuf);
}

bool DemandsProtection(uint8_t capability) {
  const int level = capability & 0x0F;
  return level == 1 || (level > 1 && (capability & 0x80) != 0);
}

// Sets the drive up from the front of the input; every field read as 0 keeps the default drive.
void SetUpDrive(Input& in, sim::Drive& d) {
  const uint8_t shape = in.Byte();
  d.id.revision = kRevisions[in.Byte() % 4];
  sim::VendorState& v = d.vendor;
  v.extendedInquiry = (shape & 0x01) == 0;
  if (shape & 0x02) v.tag = "EXTRAINQ";
  if (shape & 0x04) v.tag = "BRINDLEY";
  if (in.Byte() & 1) v.blockLength = in.Be16();
  if (const uint8_t size = in.Byte(); size != 0) v.answerSize = size;
  if (in.Byte() & 1) v.blockFlashId = std::array<uint8_t, 4>{0xFF, 0xFF, 0, 0};
  v.bankCount = in.Byte() ^ 16;
  v.updateFlags = in.Byte();
  v.cipherCapability = in.Byte();
  // A drive demands protection only where its block says so: one that never sends the block, or
  // cuts it before the cipher byte, would garble any image, and no host could tell.
  const bool announces = v.extendedInquiry && (shape & 0x04) == 0 &&
                         v.blockLength.value_or(kExtBlock) >= 10 && v.answerSize > 114;
  v.demandsProtection = announces && DemandsProtection(v.cipherCapability);
  const uint8_t zones = in.Byte();
  for (int k = 0; k < zones; ++k) {
    sim::Zone z;
    z.type = in.Byte();
    z.first = in.Be24();
    z.last = in.Be24();
    v.zones.push_back(z);
  }
  char boot[4];
  for (int i = 0; i < 4; ++i) boot[i] = static_cast<char>(in.Byte() ^ "0B01"[i]);
  v.bootRevision.assign(boot, 4);
  in.Bytes(v.transferKey.data(), v.transferKey.size());
  in.Bytes(v.transferIv.data(), v.transferIv.size());
  if (const uint32_t at = in.Be24(); at != 0) v.corruptFlashAt = at - 1;
  in.Bytes(v.fwExtension.data(), v.fwExtension.size());

  sim::MmcState& m = d.mmc;
  const uint8_t mmc = in.Byte();
  m.trayOpen = (mmc & 0x01) != 0;
  m.discPresent = (mmc & 0x02) != 0;
  if (mmc & 0x04) m.loadingMechanism = sim::kLoaderCaddySlot;
  m.trayClosesOnLoad = (mmc & 0x08) == 0;
  m.eventStatusSupported = (mmc & 0x10) == 0;
  m.configurationSupported = (mmc & 0x20) == 0;
  m.capabilitiesPage = (mmc & 0x40) == 0;
  m.discTakenOnEject = (mmc & 0x80) == 0;
  m.readCapabilities ^= in.Byte();
  m.writeCapabilities ^= in.Byte();
  m.removableMediumLength ^= in.Byte();
  if (const uint8_t profiles = in.Byte(); profiles != 0) {
    m.profiles.clear();
    for (int i = 0; i < profiles; ++i) m.profiles.push_back(in.Be16());
  }
}

// Reads of the model guards that the input may fail or cut: operation code, the byte that tells
// the command apart (-1: none) and its value, and whether every occurrence from the chosen one on
// may be hit (the capability INQUIRY only once: a drive that refuses every one of them cannot be
// told from one without the block).
struct GuardRead {
  uint8_t opcode;
  int subByte;
  uint8_t subValue;
  bool mayRepeat;
};
constexpr GuardRead kGuardReads[] = {
    {0xF3, 1, 0x0E, true},               // firmware extension
    {0x3C, 5, 0xA0, true},               // identification block at 0x2FA0 (flash reads: 00/80)
    {0x12, 5, kExtendedControl, false},  // capability INQUIRY
    {0xDF, 1, 0x11, true},               // flash identification, command form
    {0xDF, 1, 0x03, true},               // register window
    {0xDF, 1, 0x83, true},               // drive memory
};
const sim::Sense kGuardSenses[] = {sim::kInvalidField, sim::kInvalidOpcode, sim::kBecomingReady,
                                   sim::kInternalFailure};

// Fails or cuts the guard reads that the next input bytes choose: a byte of kinds (bit k: read k),
// then for each chosen read one byte: occurrence (bits 0-2, from 1), every later one too (bit 3),
// cut rather than fail (bit 4; a further byte is the number of bytes kept), the sense (bits 5-6).
void FailGuardReads(Input& in, sim::Drive& d) {
  const uint8_t kinds = in.Byte();
  for (std::size_t k = 0; k < std::size(kGuardReads); ++k) {
    if ((kinds & (1u << k)) == 0) continue;
    const GuardRead& g = kGuardReads[k];
    const uint8_t how = in.Byte();
    const int nth = (how & 0x07) + 1;
    const bool repeat = g.mayRepeat && (how & 0x08) != 0;
    if (how & 0x10) {
      d.ShortenNth(g.opcode, nth, in.Byte(), repeat, g.subByte, g.subValue);
    } else {
      d.FailNth(g.opcode, nth, kGuardSenses[(how >> 5) & 0x03], repeat, g.subByte, g.subValue);
    }
  }
}

// What the rest of the input did to the answers.
struct Tampering {
  bool any = false;
  bool verification = false;  // a flash read or an extended INQUIRY was altered
};

// Alters the finished request io as the next bytes of the input say.
int Tamper(Input& in, Tampering& t, sg_io_hdr& io, bool& tampered) {
  if (in.Done()) return 0;
  const uint8_t op = in.Byte();
  sim::Cdb cdb{};
  if (io.cmdp != nullptr) {
    std::memcpy(cdb.data(), io.cmdp, std::min<std::size_t>(io.cmd_len, cdb.size()));
  }
  const std::string name = io.cmdp != nullptr ? sim::CommandName(cdb) : "";
  const bool verificationRead = name == "read flash" || name == "capability";
  auto mark = [&] {
    tampered = true;
    t.any = true;
    if (verificationRead) t.verification = true;
  };
  auto* data = static_cast<uint8_t*>(io.dxferp);
  const bool dataIn =
      io.dxfer_direction == SG_DXFER_FROM_DEV && data != nullptr && io.dxfer_len > 0;
  switch (op % 16) {
    case 1:  // the ioctl fails
      mark();
      return EIO;
    case 2:  // time-out
      mark();
      io.status = 0;
      io.masked_status = 0;
      io.driver_status = 0;
      io.sb_len_wr = 0;
      io.host_status = 0x03;
      io.resid = static_cast<int>(io.dxfer_len);
      return 0;
    case 3: {  // CHECK CONDITION with sense bytes and a sense length from the input
      mark();
      const uint8_t key = in.Byte();
      const uint8_t asc = in.Byte();
      const uint8_t ascq = in.Byte();
      io.status = 0x02;
      io.masked_status = 0x01;
      io.driver_status = 0x08;
      io.sb_len_wr = in.Byte();
      if (io.sbp != nullptr && io.mx_sb_len >= 14) {
        std::memset(io.sbp, 0, io.mx_sb_len);
        io.sbp[0] = 0x70;
        io.sbp[2] = key;
        io.sbp[7] = 10;
        io.sbp[12] = asc;
        io.sbp[13] = ascq;
      }
      if (dataIn) io.resid = static_cast<int>(io.dxfer_len);
      return 0;
    }
    case 4:  // any residual at all
      mark();
      io.resid = static_cast<int>(in.Be32());
      return 0;
    case 5:  // one byte of the answer changed
      if (dataIn) {
        mark();
        const uint32_t at = in.Be16() % io.dxfer_len;
        data[at] ^= static_cast<uint8_t>(in.Byte() | 1);
      }
      return 0;
    case 6:  // a short answer
      if (dataIn) {
        mark();
        const uint32_t keep = in.Be16() % (io.dxfer_len + 1);
        io.resid = static_cast<int>(io.dxfer_len - keep);
      }
      return 0;
    case 7:  // raw status bytes
      mark();
      io.status = in.Byte();
      io.masked_status = static_cast<unsigned char>(io.status >> 1);
      io.host_status = in.Byte();
      io.driver_status = in.Byte();
      io.sb_len_wr = in.Byte();
      return 0;
    case 8:  // NOT READY, becoming ready
      mark();
      io.status = 0x02;
      io.masked_status = 0x01;
      io.driver_status = 0x08;
      io.sb_len_wr = 18;
      if (io.sbp != nullptr && io.mx_sb_len >= 14) {
        std::memset(io.sbp, 0, io.mx_sb_len);
        io.sbp[0] = 0x70;
        io.sbp[2] = 0x02;
        io.sbp[7] = 10;
        io.sbp[12] = 0x04;
        io.sbp[13] = 0x01;
      }
      if (dataIn) io.resid = static_cast<int>(io.dxfer_len);
      return 0;
    default:
      return 0;
  }
}

// A zone entry as the drive's extended INQUIRY answer carries it.
struct SentZone {
  uint8_t type;
  uint32_t first;
  uint32_t last;
};

// The zone entries of the drive's answer as it goes out: built by the drive itself, so entries
// that its key or IV overwrite read as they are sent, and only those that fit the answer count.
std::vector<SentZone> ZonesSent(const sim::VendorState& v) {
  uint8_t answer[kExtBlock] = {};
  const std::size_t size = std::min(sim::FillExtendedInquiry(v, answer), kExtBlock);
  std::vector<SentZone> zones;
  if (size <= kZonesAt) return zones;
  const std::size_t n = answer[kZonesAt - 1];
  for (std::size_t k = 0; k < n && kZonesAt + kZoneSize * (k + 1) <= size; ++k) {
    const uint8_t* e = answer + kZonesAt + kZoneSize * k;
    zones.push_back({e[0], static_cast<uint32_t>(e[2] << 16 | e[3] << 8 | e[4]),
                     static_cast<uint32_t>(e[5] << 16 | e[6] << 8 | e[7])});
  }
  return zones;
}

// The boot-code revision as the drive's answer carries it, when the answer holds it and its L
// vouches for it (L counts from byte 106); empty otherwise.
std::string BootRevisionSent(const sim::VendorState& v) {
  uint8_t answer[kExtBlock] = {};
  const std::size_t size = std::min(sim::FillExtendedInquiry(v, answer), kExtBlock);
  if (size < 106) return "";
  const bool tagged =
      std::memcmp(answer + 96, "BRINDLEX", 8) == 0 || std::memcmp(answer + 96, "EXTRAINQ", 8) == 0;
  const std::size_t length = static_cast<std::size_t>(answer[104] << 8 | answer[105]);
  const std::size_t at = kZonesAt + kZoneSize * answer[kZonesAt - 1];
  if (!tagged || length < 10 || length + 106 < at + 4 || at + 4 > size) return "";
  return std::string(reinterpret_cast<const char*>(answer + at), 4);
}

// Whether the drive's flash holds the image in every whole 128-byte block, a block that a zone
// entry the drive sent (type 0..4) overlaps excepted when zonesExcuse.
bool FlashHoldsImage(const sim::Drive& d, std::size_t size, bool zonesExcuse) {
  const sim::VendorState& v = d.vendor;
  const std::vector<SentZone> zones = zonesExcuse ? ZonesSent(v) : std::vector<SentZone>{};
  const uint8_t* image = ImageBytes();
  for (std::size_t base = 0; base + kBlock <= size; base += kBlock) {
    bool same = v.flash.size() >= base + kBlock &&
                std::memcmp(v.flash.data() + base, image + base, kBlock) == 0;
    for (const SentZone& z : zones) {
      same = same || (z.type <= 4 && z.first <= base + kBlock - 1 && z.last >= base);
    }
    if (!same) {
      std::fprintf(stderr, "flash block at 0x%zX differs from the image (%zu bytes of flash)\n",
                   base, v.flash.size());
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace ternavox::fuzz

using namespace ternavox;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::gSmallPackage = fuzz::BuildPackage(fuzz::kSmallImage);
  fuzz::gTwoBankPackage = fuzz::BuildPackage(fuzz::kTwoBankImage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // One run in eight takes the two-bank image: its verification alone reads 1024 blocks.
  const uint8_t head = in.Byte();
  const bool twoBanks = (head & 0x07) == 0x01;
  const bool cutExtended = (head & 0x08) != 0;
  const uint8_t cutAt = cutExtended ? in.Byte() : 0;
  const bool guardFaults = (head & 0x10) != 0;
  // The packages differ only in the slots before the image area, the image and the slots after
  // it; the image area past the larger image stays zero in both.
  static const std::vector<uint8_t>* loaded = nullptr;
  const std::vector<uint8_t>& pkg = twoBanks ? fuzz::gTwoBankPackage : fuzz::gSmallPackage;
  if (loaded != &pkg) {
    auto* section = reinterpret_cast<uint8_t*>(&gPackage);
    std::memcpy(section, pkg.data(), kImageAreaOffset + fuzz::kTwoBankImage);
    std::memcpy(section + kStartRowsOffset, pkg.data() + kStartRowsOffset,
                kPackageSize - kStartRowsOffset);
    loaded = &pkg;
  }
  const std::size_t imageSize = twoBanks ? fuzz::kTwoBankImage : fuzz::kSmallImage;

  sim::Host host;
  auto drive = fuzz::AddTargetDrive(host, 200000);
  // The adapter and the guard faults come from the bytes right behind the first, so that inputs
  // without them read the drive as before.
  if (guardFaults) fuzz::FailGuardReads(in, *drive);
  fuzz::SetUpDrive(in, *drive);
  if (cutExtended) drive->vendor.extendedAnswerCut = cutAt;
  fuzz::Tampering t;
  host.tamper = [&](sg_io_hdr& io, bool& tampered) { return fuzz::Tamper(in, t, io, tampered); };

  platform::Bind(&host);
  const fuzz::RunOutput r = fuzz::RunProgram({"/dev/sg0"});
  platform::Bind(nullptr);

  fuzz::Check(!r.gaveUp, "the run did not end", r.out);
  const bool committed = !drive->vendor.commits.empty();
  const bool verifyOk = r.out.find("Verify OK") != std::string::npos;
  if (!t.verification && (verifyOk || (committed && r.status == 0))) {
    fuzz::Check(fuzz::FlashHoldsImage(*drive, imageSize, true),
                "success reported but the flash does not hold the image", r.out);
  }
  // The package carries boot revision 0B01 and asks for no full update: a commit of a full update
  // (0xA0) needs a boot revision the drive sent, and another one.
  if (!t.any) {
    const std::string boot = fuzz::BootRevisionSent(drive->vendor);
    for (const sim::Commit& c : drive->vendor.commits) {
      fuzz::Check(c.control != 0xA0 || (!boot.empty() && boot != "0B01"),
                  "full update although the drive sent no other boot revision", r.out);
    }
  }
  if (!t.any && !drive->vendor.corruptFlashAt && r.out.find("Done. \n") != std::string::npos) {
    fuzz::Check(fuzz::FlashHoldsImage(*drive, imageSize, false),
                "\"Done.\" printed but the flash does not hold the image", r.out);
  }
  return 0;
}
