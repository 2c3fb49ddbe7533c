/*
 * Probes one drive and writes a try scenario for it. Probe checks root and the node's length,
 * opens the drive through FindAtapiCD and locks it by its SCSI address. It then checks that
 * SelectPort's INQUIRY reports a CD/DVD peripheral type, and AskEverything sends the program's own
 * read commands. A Recorder, bound as the platform for the Session's lifetime, keeps every SG_IO
 * exchange, each tagged with the label in its asking field at the time it was sent. ScenarioText
 * merges the exchanges to one per command block, then writes the model tables (WriteModel) and
 * every canned answer (WriteAnswers). The Session's destructor closes, unlocks and rebinds before
 * the file is written.
 */
#include "tools/pack/probe.h"

#include <fcntl.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>

extern "C" {
#include <scsi/sg_lib.h>
}

#include "drive/discovery.h"
#include "drive/mmc.h"
#include "drive/passthrough.h"
#include "drive/vendor.h"
#include "driver/entry.h"
#include "eligibility/model_sheet.h"
#include "platform/platform.h"
#include "tools/pack/program_file.h"

namespace ternavox::pack {
namespace {

// Compared with the low five bits of INQUIRY byte 0 (kPeripheralTypeMask) to accept only an
// optical drive.
constexpr int kPeripheralCdDvd = 0x05;
constexpr int kPeripheralTypeMask = 0x1F;
// Only with this status does AnswerOf try to decode sense; any other nonzero status becomes no
// answer.
constexpr unsigned char kStatusCheckCondition = 0x02;
// The INQUIRY of the legacy transfer, which it sends before its first change.
constexpr int kLegacyInquiryLength = 100;
// The drive-class query's capabilities page and profile list.
constexpr int kCapabilitiesPage = 0x2A;
constexpr int kCapabilitiesLength = 42;
constexpr int kProfileListLength = 248;
// The removable-medium feature, whose descriptor names the loading mechanism.
constexpr int kFeatureRemovableMedium = 3;
constexpr int kEventClassMedia = 0x10;
constexpr int kEventLength = 8;
constexpr int kConfigurationLength = 1024;
// Hex bytes per line of a written answer.
constexpr std::size_t kBytesPerLine = 32;

// One pass-through exchange as it came back from the kernel.
struct Exchange {
  std::string what;  // the question it belongs to, for the comment above its answer
  // Keep copies at most 12 bytes, and shorter blocks keep zero padding, so equal commands compare
  // equal in LastPerBlock and the matchers.
  std::array<uint8_t, 12> cdb{};
  bool dataIn = false;
  std::vector<uint8_t> data;  // data in: the bytes that arrived
  bool ioctlFailed = false;
  // Holds errno only when the ioctl itself failed; otherwise status, host, driver and sense stay
  // at their zero defaults.
  int error = 0;
  unsigned char status = 0;
  unsigned short hostStatus = 0;
  unsigned short driverStatus = 0;
  std::vector<uint8_t> sense;
};

// Forwards everything to the bound platform and keeps every SG_IO exchange.
class Recorder final : public platform::Os {
 public:
  // Holds a reference only: inner must outlive the recorder.
  explicit Recorder(platform::Os& inner) : inner_(inner) {}
  std::vector<Exchange> exchanges;
  // Copied into every exchange Keep records, so callers set it before each question; a retry
  // inherits the same label.
  std::string asking;

  int Open(const char* path, int f) override { return inner_.Open(path, f); }
  int Close(int fd) override { return inner_.Close(fd); }
  // errno is saved right after the inner call and restored after Keep, so the caller's errno check
  // sees the inner call's value whatever Keep's copying does to it.
  int Ioctl(int fd, unsigned long request, void* arg) override {
    const int result = inner_.Ioctl(fd, request, arg);
    const int error = errno;
    // Only SG_IO requests are recorded, and only for them is arg read as an sg_io_hdr_t.
    if (request == SG_IO) Keep(*static_cast<const sg_io_hdr_t*>(arg), result < 0, error);
    errno = error;
    return result;
  }
  void SleepMicroseconds(unsigned long usec) override { inner_.SleepMicroseconds(usec); }
  unsigned long long NowMicroseconds() override { return inner_.NowMicroseconds(); }
  unsigned RealUserId() override { return inner_.RealUserId(); }
  int ReadKey() override { return inner_.ReadKey(); }
  bool ReadLine(char* buf, std::size_t size) override { return inner_.ReadLine(buf, size); }
  int LockDrive(int host, int channel, int id, int lun, int* holder) override {
    return inner_.LockDrive(host, channel, id, lun, holder);
  }
  void UnlockDrive(int handle) override { inner_.UnlockDrive(handle); }
  const char* LockProblem() override { return inner_.LockProblem(); }

 private:
  void Keep(const sg_io_hdr_t& io, bool failed, int error) {
    Exchange e;
    e.what = asking;
    const auto* cdb = static_cast<const uint8_t*>(io.cmdp);
    std::copy(cdb, cdb + std::min<std::size_t>(io.cmd_len, e.cdb.size()), e.cdb.begin());
    e.dataIn = io.dxfer_direction == SG_DXFER_FROM_DEV;
    e.ioctlFailed = failed;
    e.error = failed ? error : 0;
    // A failed ioctl leaves the header unreliable, so only the error is kept.
    if (!failed) {
      e.status = io.status;
      e.hostStatus = io.host_status;
      e.driverStatus = io.driver_status;
      const auto* sense = static_cast<const uint8_t*>(io.sbp);
      // Sense is bounded by both the bytes written and the buffer size.
      e.sense.assign(sense, sense + std::min<unsigned>(io.sb_len_wr, io.mx_sb_len));
      if (e.dataIn && io.dxferp != nullptr) {
        // Bytes that arrived are the transfer length minus the residue, with a negative residue
        // taken as 0: for 96 asked and resid 40, 56 bytes are kept, and for a resid of 96 or more,
        // none.
        const int resid = std::max(0, io.resid);
        const unsigned arrived =
            resid >= static_cast<int>(io.dxfer_len) ? 0 : io.dxfer_len - static_cast<unsigned>(resid);
        const auto* data = static_cast<const uint8_t*>(io.dxferp);
        e.data.assign(data, data + arrived);
      }
    }
    exchanges.push_back(std::move(e));
  }

  platform::Os& inner_;
};

// The answer of an exchange as a scenario writes it.
struct Answer {
  // kData means the command succeeded; it is written as data only for data-in exchanges.
  enum Kind { kData, kSense, kNone } kind = kData;
  uint8_t key = 0, asc = 0, ascq = 0;
  std::string why;  // for no answer: what came back instead
};

// Checks run in a fixed order: ioctl failure, host status, CHECK CONDITION with sense that
// sg3_utils can normalize, any other nonzero status, then driver status. For example, status 0x02
// with sense that does not normalize falls to the nonzero-status branch and becomes no answer.
Answer AnswerOf(const Exchange& e) {
  Answer a;
  char why[160];
  if (e.ioctlFailed) {
    snprintf(why, sizeof why, "the request failed: %s", std::strerror(e.error));
  } else if (e.hostStatus != 0) {
    snprintf(why, sizeof why, "host status 0x%02X", e.hostStatus);
  } else if (sg_scsi_sense_hdr sense{};
             e.status == kStatusCheckCondition &&
             sg_scsi_normalize_sense(e.sense.data(), static_cast<int>(e.sense.size()), &sense)) {
    // Fixed or descriptor format, decoded by sg3_utils as the program decodes it.
    a.kind = Answer::kSense;
    a.key = sense.sense_key;
    a.asc = sense.asc;
    a.ascq = sense.ascq;
    return a;
  } else if (e.status != 0) {
    snprintf(why, sizeof why, "status 0x%02X without sense the drive explained", e.status);
  } else if ((e.driverStatus & 0x0F) != 0 && (e.driverStatus & 0x0F) != 0x08) {
    snprintf(why, sizeof why, "driver status 0x%02X", e.driverStatus);
  } else {
    // Nothing went wrong, so the default kind kData stands.
    return a;
  }
  a.kind = Answer::kNone;
  a.why = why;
  return a;
}

bool Good(const Exchange* e) {
  return e != nullptr && AnswerOf(*e).kind == Answer::kData;
}

// Two hex digits per byte, joined by sep: {0x12, 0xAB} gives "12 AB" by default and "12AB" with
// "".
std::string Hex(const uint8_t* p, std::size_t n, const char* sep = " ") {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", p[i]);
    if (i > 0) s += sep;
    s += b;
  }
  return s;
}

// A text of the drive's for a TOML string: printable ASCII only, quote and backslash escaped.
std::optional<std::string> TomlText(const uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(p[i]);
    // Any byte outside printable ASCII voids the whole text, so the caller omits the field or
    // writes it as hex. A byte at or above 0x80 fails one test or the other whether char is signed
    // or not.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s;
}

// The exchanges in the order their command blocks first came, each with the last answer the
// drive gave to it: a read the probe asked again (a wait for readiness, a read that failed once)
// ends with the drive's state as the probe left it.
std::vector<Exchange> LastPerBlock(const std::vector<Exchange>& all) {
  std::vector<Exchange> out;
  for (const Exchange& e : all) {
    // Linear search by the full 12-byte block; a repeated block replaces the stored one in place,
    // so first-seen order is kept.
    auto it = std::find_if(out.begin(), out.end(), [&](const Exchange& o) { return o.cdb == e.cdb; });
    if (it == out.end()) {
      out.push_back(e);
    } else {
      // The later answer replaces the earlier one, but the first label is kept. Three TEST UNIT
      // READYs thus give one entry, with the last answer, labelled as the readiness question.
      const std::string what = it->what;
      *it = e;
      it->what = what;
    }
  }
  return out;
}

// Returns a pointer into xs to the first match, or null; it is valid only while xs lives
// unchanged.
const Exchange* Find(const std::vector<Exchange>& xs, bool (*match)(const std::array<uint8_t, 12>&)) {
  for (const Exchange& e : xs) {
    if (match(e.cdb)) return &e;
  }
  return nullptr;
}

// The identification INQUIRY has allocation length 56 and byte 5 zero, which sets it apart from
// the other INQUIRYs AskEverything sends.
bool IsIdentification(const std::array<uint8_t, 12>& c) {
  return c[0] == 0x12 && c[4] == 56 && c[5] == 0;
}
bool IsCapability(const std::array<uint8_t, 12>& c) {
  return c[0] == 0x12 && c[5] == kExtInquiryControl;
}
bool IsFlashIdCommand(const std::array<uint8_t, 12>& c) {
  return c[0] == 0xDF && c[1] == 0x11 && c[2] == 0x00;
}
bool IsRemovableMedium(const std::array<uint8_t, 12>& c) {
  return c[0] == 0x46 && c[3] == kFeatureRemovableMedium;
}
bool IsEvents(const std::array<uint8_t, 12>& c) {
  return c[0] == 0x4A;
}
bool IsReadiness(const std::array<uint8_t, 12>& c) {
  return c[0] == 0x00;
}

// The model of the drive that answers once the canned answers end: what the probe's answers say
// of its identification, capability block, flash chip and tray.
void WriteModel(std::ostringstream& o, const std::vector<Exchange>& xs) {
  const Exchange* id = Find(xs, IsIdentification);
  o << "\n[drive.identification]\n";
  // Vendor (bytes 8-15), product (16-31) and revision (32-35) need 36 bytes; the vendor-specific
  // field needs 56.
  if (Good(id) && id->data.size() >= 36) {
    const uint8_t* d = id->data.data();
    if (auto t = TomlText(d + 8, 8)) o << "vendor = \"" << *t << "\"\n";
    if (auto t = TomlText(d + 16, 16)) o << "product = \"" << *t << "\"\n";
    if (auto t = TomlText(d + 32, 4)) o << "revision = \"" << *t << "\"\n";
    if (id->data.size() >= 56) {
      if (auto t = TomlText(d + 36, 20)) {
        o << "vendor_specific = \"" << *t << "\"\n";
      } else {
        o << "# vendor_specific (bytes 36-55) is not all printable: " << Hex(d + 36, 20) << "\n";
      }
    }
  }

  const Exchange* cap = Find(xs, IsCapability);
  std::optional<std::array<uint8_t, 4>> chip;
  o << "\n[drive.capability]\n";
  const std::vector<uint8_t>* block = Good(cap) ? &cap->data : nullptr;
  // A block counts as tagged only if it reaches the two-byte length field and carries one of the
  // two accepted tags; otherwise no capability field beyond extended_inquiry = false is written.
  const bool tagged =
      block != nullptr && block->size() >= kExtLengthOffset + 2 &&
      (std::memcmp(block->data() + kExtTagOffset, "BRINDLEX", kExtTagLength) == 0 ||
       std::memcmp(block->data() + kExtTagOffset, "EXTRAINQ", kExtTagLength) == 0);
  if (!tagged) {
    o << "extended_inquiry = false\n";
  } else {
    const std::vector<uint8_t>& b = *block;
    // Every field below is written only if its bytes arrived, so a short block yields a partial
    // table rather than a read past the end.
    const auto arrived = [&](std::size_t end) { return b.size() >= end; };
    o << "extended_inquiry = true\n";
    o << "tag = \"" << std::string(b.begin() + kExtTagOffset, b.begin() + kExtTagOffset + kExtTagLength)
      << "\"\n";
    // The chip comes from the block only when the length field exceeds 4 and the first two ID
    // bytes are not both 0xFF. Otherwise the flash identification command's answer is used below.
    if (arrived(kExtFlashIdOffset + 4) && GetBE16(b.data() + kExtLengthOffset) > 4 &&
        !(b[kExtFlashIdOffset] == 0xFF && b[kExtFlashIdOffset + 1] == 0xFF)) {
      chip = std::array<uint8_t, 4>{b[kExtFlashIdOffset], b[kExtFlashIdOffset + 1],
                                    b[kExtFlashIdOffset + 2], b[kExtFlashIdOffset + 3]};
    }
    if (arrived(kExtBankCountOffset + 1)) o << "bank_count = " << int{b[kExtBankCountOffset]} << "\n";
    if (arrived(kExtUpdateFlagsOffset + 1)) {
      o << "update_flags = " << int{b[kExtUpdateFlagsOffset]} << "\n";
    }
    if (arrived(kExtCipherOffset + 1)) {
      const int c = b[kExtCipherOffset];
      const int level = c & 0x0F;
      // Level 1 always demands protection; levels above 1 demand it only with bit 7 set; level 0
      // never does. For example, 0x01 and 0x82 give true, and 0x02 gives false.
      const bool demands = level == 1 || (level > 1 && (c & 0x80) != 0);
      o << "protection = " << (demands ? "true" : "false") << "\n";
    }
    if (arrived(kExtZoneCountOffset + 1)) {
      const std::size_t n = b[kExtZoneCountOffset];
      std::string zones;
      // Stops at the declared count or at the first entry whose bytes did not all arrive,
      // whichever comes first.
      for (std::size_t k = 0; k < n && arrived(kExtZoneOffset + kZoneEntryLength * (k + 1)); ++k) {
        const uint8_t* z = b.data() + kExtZoneOffset + kZoneEntryLength * k;
        // Each entry gives its type from byte 0 and two big-endian 24-bit values from bytes 2 and
        // 5.
        zones += std::string(zones.empty() ? "" : ", ") + "{ type = " + std::to_string(z[0]) +
                 ", first = " + std::to_string(GetBE24(z + 2)) +
                 ", last = " + std::to_string(GetBE24(z + 5)) + " }";
      }
      o << "zones = [" << zones << "]\n";
      // The boot revision's place follows from the declared zone count, not from how many entries
      // were written.
      const std::size_t at = kExtZoneOffset + kZoneEntryLength * n;
      if (arrived(at + 4)) {
        if (auto t = TomlText(b.data() + at, 4)) o << "boot_revision = \"" << *t << "\"\n";
      }
      // The key's offset moves with the zone count; the IV's offset below does not.
      const std::size_t keyAt = kTransferKeyBase + kTransferKeyStep * n;
      if (arrived(keyAt + kTransferBlockLength)) {
        o << "transfer_key = \"" << Hex(b.data() + keyAt, kTransferBlockLength, "") << "\"\n";
      }
      if (arrived(kTransferIvOffset + kTransferBlockLength)) {
        o << "transfer_iv = \"" << Hex(b.data() + kTransferIvOffset, kTransferBlockLength, "")
          << "\"\n";
      }
    }
  }

  const Exchange* flashId = Find(xs, IsFlashIdCommand);
  // A chip taken from the capability block takes precedence over the flash identification answer.
  if (!chip && Good(flashId) && flashId->data.size() >= 4) {
    chip = std::array<uint8_t, 4>{flashId->data[0], flashId->data[1], flashId->data[2],
                                  flashId->data[3]};
  }
  if (chip) {
    char text[40];
    snprintf(text, sizeof text, "[0x%02X, 0x%02X, 0x%02X, 0x%02X]", (*chip)[0], (*chip)[1],
             (*chip)[2], (*chip)[3]);
    o << "\n[drive.flash]\nchip = " << text << "\n";
  }

  o << "\n[drive.tray]\n";
  const Exchange* medium = Find(xs, IsRemovableMedium);
  // The feature descriptor follows the 8-byte header: its feature code at bytes 8-9 must be 3, and
  // its additional length at byte 11 must reach byte 12, whose top three bits give the loading
  // mechanism.
  if (Good(medium) && medium->data.size() >= 13 && GetBE16(medium->data.data() + 8) == 3 &&
      medium->data[11] >= 2) {
    static const char* const kLoading[] = {"slot", "tray", "popup"};
    const int type = medium->data[12] >> 5;
    // Mechanism values above 2 write no loading line.
    if (type <= 2) o << "loading = \"" << kLoading[type] << "\"\n";
  }
  const Exchange* events = Find(xs, IsEvents);
  if (Good(events) && events->data.size() >= 6) {
    // Bit 0 of byte 5 of the media event answer becomes the tray's open flag.
    o << "open = " << ((events->data[5] & 0x01) != 0 ? "true" : "false") << "\n";
  }
  // disc is written only when it is known: true for data, false only for sense key 2 with ASC
  // 0x3A, and left out for any other answer.
  const Exchange* ready = Find(xs, IsReadiness);
  if (ready != nullptr) {
    const Answer a = AnswerOf(*ready);
    if (a.kind == Answer::kData) {
      o << "disc = true\n";
    } else if (a.kind == Answer::kSense && (a.key & 0x0F) == 0x02 && a.asc == 0x3A) {
      o << "disc = false\n";
    }
  }
}

// One answer table per merged exchange. For example, 70 data bytes are written as lines of 32, 32
// and 6 hex bytes in a multi-line string.
void WriteAnswers(std::ostringstream& o, const std::vector<Exchange>& xs) {
  for (const Exchange& e : xs) {
    const Answer a = AnswerOf(e);
    o << "\n[[drive.answer]]  # " << e.what << "\n";
    o << "cdb = \"" << Hex(e.cdb.data(), e.cdb.size()) << "\"\n";
    switch (a.kind) {
      case Answer::kData:
        // A command that carries no data in writes only its cdb, which try reads as plain success.
        if (!e.dataIn) break;
        if (e.data.empty()) {
          o << "data = \"\"\n";
          break;
        }
        o << "data = \"\"\"\n";
        for (std::size_t i = 0; i < e.data.size(); i += kBytesPerLine) {
          o << Hex(e.data.data() + i, std::min(kBytesPerLine, e.data.size() - i)) << "\n";
        }
        o << "\"\"\"\n";
        break;
      case Answer::kSense: {
        char s[16];
        snprintf(s, sizeof s, "%02X/%02X/%02X", a.key, a.asc, a.ascq);
        o << "sense = \"" << s << "\"\n";
        break;
      }
      case Answer::kNone:
        o << "no_answer = true  # " << a.why << "\n";
        break;
    }
  }
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r is the reentrant POSIX form, so the stamp is in UTC whatever the local zone.
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string ScenarioText(const std::string& node, const DevEntry& e,
                         const std::vector<Exchange>& all) {
  // The header counts every command sent (all) against the distinct blocks (xs) that become answer
  // tables.
  const std::vector<Exchange> xs = LastPerBlock(all);
  std::ostringstream o;
  o << "# A try scenario written by ternavox-pack probe: the drive at " << node << " (SCSI "
    << e.host_no << ":" << e.channel << ":" << e.scsi_id << ":" << e.lun << "), probed "
    << UtcNow() << ".\n"
    << "# The probe sent " << all.size() << " read-only commands, " << xs.size()
    << " different command blocks; nothing was written to the drive.\n"
    << "# Use it with: ternavox-pack try PROGRAM --scenario THIS-FILE\n"
    << "#\n"
    << "# The [[drive.answer]] tables are the drive's own answers to the commands ternavox asks\n"
    << "# before it changes a drive. They hold until the emulated drive receives its first command\n"
    << "# that is not a read (the flash begins); from then on the tables above it answer.\n"
    << "# The probe never writes a register, so it cannot know what the drive answers to one: the\n"
    << "# emulated drive refuses register writes while the answers hold, and a model check that\n"
    << "# needs one refuses the image because it cannot tell the drive's variant.\n"
    << "# After a flash the emulated drive keeps its revision unless revision_after_update is set.\n"
    << "# The capability answer holds the drive's transfer key, if it has one: keep the file private.\n";
  // The address written here is the one devtbl reported for the node.
  o << "\n[[drive]]\n"
    << "node = \"" << node << "\"\n"
    << "host = " << e.host_no << "\nchannel = " << e.channel << "\nid = " << e.scsi_id
    << "\nlun = " << e.lun << "\n";
  WriteModel(o, xs);
  WriteAnswers(o, xs);
  return o.str();
}

// Runs read, and once more when it fails, as the model checks do.
template <typename Read>
void Twice(Read read) {
  // Retries once only on failure, and the second result is ignored. Both tries are recorded, and
  // LastPerBlock keeps the second.
  if (!read()) read();
}

// Everything ternavox asks before it changes a drive, with its own builders, on the selected
// drive (gsg_fd). Each question is labelled for the scenario's comments.
void AskEverything(Recorder& r) {
  r.asking = "readiness (TEST UNIT READY until ready, unit attentions consumed)";
  TestUnit(kDiscWaitSeconds);
  ClearUnitAttention();

  r.asking = "INQUIRY of the OEM tag";
  Inquiry(0, 0, 0, static_cast<int>(kModelSheet.oemVariant.inquiryLength), 0);
  r.asking = "INQUIRY of the legacy transfer";
  Inquiry(0, 0, 0, kLegacyInquiryLength, 0);

  r.asking = "firmware extension";
  Twice([] { return ReadFWExtension() != 0; });

  r.asking = "capability (extended INQUIRY) and flash identification";
  // Success also needs the full flash ID length to have arrived, so a short answer is asked once
  // more.
  Twice([] { return GetFlashID() != 0 && Received(kFlashIdLength); });

  const int selector = static_cast<int>(kModelSheet.wt61c8.memorySelector);
  const int length = static_cast<int>(kModelSheet.wt61c8.memoryLength);
  // Reads the memory in kVendorReadLength steps and splits each address into bytes, e.g. 0x0F80
  // into 0x0F and 0x80. The per-address label keeps the blocks' answers apart in the comments.
  for (int address = 0; address < length; address += kVendorReadLength) {
    char what[64];
    snprintf(what, sizeof what, "drive memory, selector 0x%02X, address 0x%04X", selector, address);
    r.asking = what;
    Twice([&] { return ReadMemory(selector, 0, (address >> 8) & 0xFF, address & 0xFF) != 0; });
  }

  r.asking = "register window (read only)";
  Twice([] { return ReadXBYTE(kModelSheet.qm5e3k.probeWindow) != 0; });

  // Both tag checks are read at their own offsets. If the offsets are equal, the blocks are
  // identical and LastPerBlock merges them.
  for (const TagCheck* check : {&kModelSheet.loaderTag, &kModelSheet.modelTag}) {
    const int offset = static_cast<int>(check->idBlockOffset);
    r.asking = "identification block in flash";
    Twice([&] {
      return ReadBuffer(kReadBackMode, kFlashBufferId, offset, kFlashReadLength, 0) != 0 &&
             Received(kFlashReadLength);
    });
  }

  r.asking = "loading mechanism (removable-medium feature)";
  GetConfiguration(2, kFeatureRemovableMedium, kConfigurationLength, 0);
  r.asking = "tray (media event status)";
  GetEventStatus(1, kEventClassMedia, kEventLength, 0);
  r.asking = "capabilities mode page 0x2A";
  ModeSense(0, 0, kCapabilitiesPage, kCapabilitiesLength, 0);
  r.asking = "profile list";
  GetConfiguration(2, 0, kProfileListLength, 0);
}

// Flushes standard output first, so anything already printed comes before the one-line reason on
// standard error.
int Refuse(const std::string& node, const std::string& why, int status) {
  fflush(stdout);
  fprintf(stderr, "ternavox-pack probe: %s %s\n", node.c_str(), why.c_str());
  return status;
}

// Holds the program's state, the recorder's binding and the drive's lock for one probe, and puts
// all of them back however it ends.
class Session {
 public:
  // inner_ is declared before recorder, so it is set first; program state is reset before the
  // recorder is bound, so the probe starts from clean globals.
  explicit Session(platform::Os& inner) : inner_(inner), recorder(inner) {
    ResetProgramState();
    platform::Bind(&recorder);
  }
  // Runs on every return out of Probe's inner block: it closes the drive and unlocks through the
  // recorder, resets state, and binds null when inner is platform::Linux(), or inner otherwise.
  ~Session() {
    if (gsg_fd > 0) recorder.Close(gsg_fd);
    gsg_fd = 0;
    if (lock >= 0) recorder.UnlockDrive(lock);
    ResetProgramState();
    platform::Bind(&inner_ == &platform::Linux() ? nullptr : &inner_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  platform::Os& inner_;

 public:
  Recorder recorder;
  // Stays -1 until LockDrive is called; the destructor unlocks only a value of 0 or more.
  int lock = -1;
};

}  // namespace

int Probe(const std::string& node, const std::string& out) {
  platform::Os& os = platform::Current();
  // Root is checked before anything is opened, so a refused user leaves the node untouched.
  if (os.RealUserId() != 0) {
    return Refuse(node, "is not probed: probe needs root privilege, as ternavox does",
                  kProbeRefused);
  }
  // The node must fit in DevPath with its terminator, since snprintf below would otherwise cut it
  // short silently.
  if (node.size() >= static_cast<std::size_t>(kNodePathSize)) {
    return Refuse(node, "is longer than a node path may be", kProbeRefused);
  }
  std::string text;
  // Filled inside the session while the recorder's exchanges exist, and printed only after the
  // file is written.
  char done[256];
  {
    Session s(os);
    bDevPath = 1;
    std::snprintf(DevPath, sizeof DevPath, "%s", node.c_str());
    // With bDevPath set, FindAtapiCD looks only at DevPath; fewer than one entry means the node
    // gave no usable address.
    maxdrv = FindAtapiCD(DevPath, 1);
    if (maxdrv < 1) {
      return Refuse(node,
                    "cannot be probed: it could not be opened as a SCSI generic node, or it did "
                    "not tell its SCSI address and SG driver version",
                    kProbeRefused);
    }
    const DevEntry& e = devtbl[0];
    int holder = 0;
    s.lock = os.LockDrive(e.host_no, e.channel, e.scsi_id, e.lun, &holder);
    // A busy lock names its holder when LockDrive reports a pid greater than 0.
    if (s.lock == platform::kLockBusy) {
      return Refuse(node,
                    holder > 0 ? "is being updated by another process (pid " +
                                     std::to_string(holder) + "); it is not probed"
                               : std::string("is being updated by another process; it is not probed"),
                    kProbeRefused);
    }
    if (s.lock == platform::kLockFailed) {
      const char* problem = os.LockProblem();
      return Refuse(node,
                    std::string("cannot be locked against other processes (") +
                        (problem[0] != '\0' ? problem : std::strerror(errno)) +
                        "); it is not probed",
                    kProbeRefused);
    }
    // With no lock facility, the probe warns and goes on, since it only reads.
    if (s.lock == platform::kLockUnavailable) {
      // As ternavox itself does: nothing on this machine keeps drive locks, and the probe only
      // reads.
      fprintf(stderr,
              "ternavox-pack probe: %s cannot be locked against other processes (%s); the probe "
              "goes on: make sure no program updates this drive now.\n",
              node.c_str(), os.LockProblem()[0] != '\0' ? os.LockProblem() : std::strerror(errno));
    }
    // Set before SelectPort so its INQUIRY exchange carries this label.
    s.recorder.asking = "INQUIRY: identification, as the listing and SelectPort ask it";
    if (!SelectPort(0)) {
      return Refuse(node, "did not answer INQUIRY: it is no optical drive", kProbeNotOptical);
    }
    // The last exchange recorded, i.e. the INQUIRY SelectPort sent last, which is the one the type
    // check must judge.
    const Exchange& identification = s.recorder.exchanges.back();
    if (identification.data.empty() ||
        (identification.data[0] & kPeripheralTypeMask) != kPeripheralCdDvd) {
      char why[96];
      snprintf(why, sizeof why, "is no optical drive (peripheral device type %02Xh, not 05h)",
               identification.data.empty() ? 0x1F : identification.data[0] & kPeripheralTypeMask);
      return Refuse(node, why, kProbeNotOptical);
    }
    AskEverything(s.recorder);
    text = ScenarioText(node, e, s.recorder.exchanges);
    // Prints at most 24 characters from the vendor offset and 4 from the revision offset of
    // InquiryString.
    snprintf(done, sizeof done, "%s: %.24s %.4s, %zu read-only commands; scenario written to %s\n",
             node.c_str(), InquiryString + kIdVendorOffset, InquiryString + kIdRevisionOffset,
             s.recorder.exchanges.size(), out.c_str());
  }
  // Written after the session has closed and unlocked the drive, and with mode 0600 because the
  // capability answer may hold the transfer key. If WriteFileBytes throws, the summary line is
  // never printed.
  WriteFileBytes(out, text.data(), text.size(), 0600);
  fputs(done, stdout);
  return 0;
}

}  // namespace ternavox::pack
