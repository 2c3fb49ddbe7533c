// An emulated optical drive, written from the drive's side: it parses each command block itself
// and answers as a drive would. Commands are handlers registered per operation code, so teaching
// the drive a new command is one function and one registration in its family's installer.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sim/handshake_state.h"
#include "sim/legacy_state.h"
#include "sim/microcontroller_state.h"
#include "sim/mmc_state.h"
#include "sim/protocol.h"
#include "sim/vendor_state.h"
#include "sim/violation.h"

namespace ternavox::sim {

// Sense key, ASC, ASCQ; all zero means the command succeeded.
struct Sense {
  uint8_t key = 0;  // sense byte 2 as sent: the key in bits 0-3, flags (ILI, EOM, ...) above
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool Good() const { return key == 0 && asc == 0 && ascq == 0; }
  bool operator==(const Sense&) const = default;
};

inline constexpr Sense kGood{};
inline constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
inline constexpr Sense kInvalidField{0x05, 0x24, 0x00};
inline constexpr Sense kNotReadyNoMedium{0x02, 0x3A, 0x00};
inline constexpr Sense kBecomingReady{0x02, 0x04, 0x01};
inline constexpr Sense kUnitAttentionMediumChanged{0x06, 0x28, 0x00};
inline constexpr Sense kSequenceError{0x05, 0x2C, 0x00};  // command sequence error
inline constexpr Sense kMiscompare{0x0E, 0x1D, 0x00};     // miscompare during verify
inline constexpr Sense kInternalFailure{0x04, 0x44, 0x00};

// The sense a strict drive answers a violation with: ILLEGAL REQUEST, each kind its own.
inline constexpr Sense kSenseBankOrder{0x05, 0x2C, 0x81};             // command sequence error
inline constexpr Sense kSenseProfileAgainstFlags{0x05, 0x2C, 0x82};  // command sequence error
inline constexpr Sense kSenseChunkOutsideBank{0x05, 0x21, 0x81};     // address out of range
inline constexpr Sense kSenseChunkPastBuffer{0x05, 0x21, 0x82};      // address out of range
inline constexpr Sense kSenseCommitWithoutMac{0x05, 0x1A, 0x81};     // parameter list length
inline constexpr Sense kSenseProtectedBankInClear{0x05, 0x74, 0x81};  // security error
Sense ViolationSense(ViolationKind kind);

// Data direction of a request, as the host saw it.
enum class Direction { None, In, Out };

// One command as the drive receives it.
struct Command {
  std::array<uint8_t, 12> cdb{};
  Direction direction = Direction::None;
  uint8_t* data = nullptr;   // buffer of the request (null for none)
  uint32_t length = 0;       // bytes the host offers or expects
  uint32_t transferred = 0;  // bytes the handler actually moved; the rest is the residual
  uint64_t lateUs = 0;       // how long the drive took to answer; the host's clock moves on by it
};

class Drive;
using Handler = std::function<Sense(Drive&, Command&)>;

// A command fault: the nth command (counting from 1) that matches opcode, and sub-code byte
// subByte == subValue when subByte >= 0, fails with sense instead of running; with repeat, every
// matching command from the nth on fails. With keep set the command runs and succeeds instead, but
// at most keep bytes of its answer reach the host (a short transfer: the rest is the residual).
// With lie set the command is acknowledged as good but not carried out (nothing stored, nothing
// answered). With lateUs set it runs as usual but answers that many microseconds late. With signal
// set the drive raises that signal in the host's process as the command arrives, then carries the
// command out as usual (a user's Ctrl-C, a shutdown's SIGTERM at that moment).
struct CommandFault {
  uint8_t opcode = 0;
  int subByte = -1;
  uint8_t subValue = 0;
  int nth = 1;
  Sense sense = kInvalidOpcode;
  bool repeat = false;
  std::optional<uint32_t> keep;
  bool lie = false;
  uint64_t lateUs = 0;
  std::optional<std::pair<uint32_t, uint8_t>> patch;  // answer byte (offset, value) changed
  int signal = 0;
  int seen = 0;
};

// Seeded random faults for long soak runs. Every command draws, in a fixed order, whether it fails
// (with one of failSenses), answers short (data-in of one of shortOpcodes, all when empty: a random
// part of its answer reaches the host), is lied to (one of lieOpcodes: acknowledged, not carried
// out), has one byte of its answer inverted (data-in of one of corruptOpcodes), answers late (up to
// maxLateUs; past the request's timeout the host reports a timeout although the drive carried the
// command out) and leaves the drive busy afterwards (up to maxBusyUs). Probabilities are per
// million commands. The same seed and the same commands give the same faults.
struct RandomFaults {
  uint64_t seed = 1;
  uint32_t failPerMillion = 0;
  std::vector<Sense> failSenses = {kInvalidField, kBecomingReady, Sense{0x06, 0x29, 0x00},
                                   Sense{0x04, 0x44, 0x00}, Sense{0x0B, 0x47, 0x00}};
  uint32_t shortPerMillion = 0;
  std::vector<uint8_t> shortOpcodes;  // empty: every data-in command
  uint32_t liePerMillion = 0;
  std::vector<uint8_t> lieOpcodes = {0x3B};  // WRITE BUFFER: image chunks, profiles, commits
  uint32_t corruptPerMillion = 0;
  std::vector<uint8_t> corruptOpcodes = {0x3C};  // READ BUFFER: read-back and flash contents
  uint32_t latePerMillion = 0;
  uint64_t maxLateUs = 0;
  uint32_t busyPerMillion = 0;
  uint64_t maxBusyUs = 0;
};

// The faults that took effect, by kind (failures, late answers and busy spells of the random mode;
// short, lied-to and corrupted answers scripted or random); the command blocks that were lied to,
// in order.
struct InjectedFaults {
  int failed = 0;
  int shortened = 0;
  int lied = 0;
  int corrupted = 0;
  int late = 0;
  int busy = 0;
  std::vector<std::array<uint8_t, 12>> liedTo;
};

struct Identification {
  std::string vendor = "TERNA   ";           // 8 characters
  std::string product = "DVD-RW TV8A4S   ";  // 16 characters
  std::string revision = "1.00";             // 4 characters
  std::array<uint8_t, 20> vendorSpecific{};  // bytes 36..55
  std::array<uint8_t, 40> vendorArea{};      // bytes 56..95
  uint8_t peripheralType = 0x05;             // CD/DVD device
  // The revision the new firmware reports, taken on when a commit completes the image: one that
  // programs flash offset 0 (the whole image, or bank 0, the last bank of a descending or two-bank
  // transfer; in ascending bank-wise order bank 0 comes first and the drive takes the revision
  // from there on). Unset: the revision stays.
  std::optional<std::string> revisionAfterUpdate;
};

// What a real drive answered to one command block when it was probed (ternavox-pack probe): the
// bytes that arrived, or the sense it refused the command with, or no answer at all.
struct CannedAnswer {
  std::array<uint8_t, 12> cdb{};
  std::vector<uint8_t> data;  // data in: exactly the bytes that arrived (the rest is the residual)
  Sense sense;                // good, or the sense the drive answered with
  bool timedOut = false;      // the drive gave no answer within the request's timeout
};

class Drive {
 public:
  Drive();

  // Identification answered by INQUIRY.
  Identification id;
  // Answers of successive TEST UNIT READY commands; once used up, the readiness model of mmc
  // answers.
  std::deque<Sense> turScript;
  // State behind the standard, the vendor, the handshake, the microcontroller and the legacy
  // service commands.
  MmcState mmc;
  VendorState vendor;
  HandshakeState handshake;
  MicroState micro;
  LegacyState legacy;
  // Canned answers of a probed drive. They describe the drive before anything changed it: while
  // cannedHold, a command block equal to one of them gets its answer, a register write (which no
  // probe makes) is refused as a drive that does not know it would refuse it, other reads go to
  // the drive's model, and the first command that may change the drive (a write, a tray, spindle
  // or mode command, anything not a read) ends them: it and every command after it go to the
  // model, as the drive no longer is the one that was probed.
  std::vector<CannedAnswer> canned;
  bool cannedHold = true;

  // Microseconds of the host's virtual clock; set by the host that carries the drive.
  const uint64_t* clock = nullptr;

  // Violations of what the drive announced, in order; each command that made one was refused.
  std::vector<Violation> violations;
  // Records a violation by cmd and returns the sense to refuse it with.
  Sense Violate(ViolationKind kind, const Command& cmd, std::string detail);

  std::vector<CommandFault> faults;
  void FailNth(uint8_t opcode, int nth, Sense sense, bool repeat = false, int subByte = -1,
               uint8_t subValue = 0);
  // The nth matching data-in command (every one from the nth on with repeat) succeeds but hands
  // the host only the first keep bytes of its answer.
  void ShortenNth(uint8_t opcode, int nth, uint32_t keep, bool repeat = false, int subByte = -1,
                  uint8_t subValue = 0);
  // The nth matching command (every one from the nth on with repeat) is acknowledged as good but
  // not carried out: a write that is not stored.
  void LieNth(uint8_t opcode, int nth, bool repeat = false, int subByte = -1, uint8_t subValue = 0);
  // The nth matching data-in command (every one from the nth on with repeat) succeeds, but byte
  // offset of its answer reaches the host as value (a byte changed on its way).
  void PatchNth(uint8_t opcode, int nth, uint32_t offset, uint8_t value, bool repeat = false,
                int subByte = -1, uint8_t subValue = 0);
  // The nth matching command (every one from the nth on with repeat) answers lateUs late.
  void LateNth(uint8_t opcode, int nth, uint64_t lateUs, bool repeat = false, int subByte = -1,
               uint8_t subValue = 0);
  // Signal sig is raised as the nth matching command arrives; the command then runs as usual.
  void SignalAtNth(uint8_t opcode, int nth, int sig, int subByte = -1, uint8_t subValue = 0);

  // The drive is busy for us microseconds of virtual time from now: every command but INQUIRY and
  // REQUEST SENSE answers NOT READY, becoming ready (02/04/01) and changes nothing.
  void StayBusy(uint64_t us);
  uint64_t busyUntilUs = 0;

  // Switches the seeded random faults on (they come after the scripted ones).
  void RandomMode(const RandomFaults& faults);
  std::optional<RandomFaults> random;
  InjectedFaults injected;

  // Registers (or replaces) the handler of an operation code.
  void Handle(uint8_t opcode, Handler handler);
  bool Knows(uint8_t opcode) const { return handlers_.count(opcode) != 0; }

  // Runs one command: scripted faults first, then random ones, then the busy state, then the
  // handler; unknown codes get ILLEGAL REQUEST 05/20/00.
  Sense Execute(Command& cmd);

  // Copies answer to the request's buffer, at most as many bytes as the host expects.
  static void Answer(Command& cmd, const uint8_t* answer, std::size_t size);

  uint64_t Now() const { return clock ? *clock : 0; }

 private:
  // Random faults drawn for one command.
  struct Draw {
    std::optional<Sense> sense;
    std::optional<uint32_t> keep;
    bool lie = false;
    bool corrupt = false;
    std::optional<std::pair<uint32_t, uint8_t>> patch;
    uint64_t lateUs = 0;
    uint64_t busyUs = 0;
  };
  Draw DrawRandom(const Command& cmd);
  Sense Run(Command& cmd, const Draw& d);
  // The canned answers' part in a command while they hold: sets handler to the canned answer of
  // its command block, or returns the sense a refused register write gets; ends them at the first
  // command that may change the drive.
  std::optional<Sense> CannedTurn(const Command& cmd, Handler& handler);
  uint64_t Below(uint64_t bound);
  bool Chance(uint32_t perMillion);

  std::map<uint8_t, Handler> handlers_;
  std::mt19937_64 rng_;
};

// Installers of the command families; the Drive constructor calls each.
void InstallIdentificationCommands(Drive& drive);
void InstallMmcCommands(Drive& drive);
void InstallVendorCommands(Drive& drive);
void InstallMicrocontrollerCommands(Drive& drive);
void InstallLegacyCommands(Drive& drive);

}  // namespace ternavox::sim
