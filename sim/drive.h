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
#include <string>
#include <vector>

#include "sim/handshake_state.h"
#include "sim/legacy_state.h"
#include "sim/microcontroller_state.h"
#include "sim/mmc_state.h"
#include "sim/vendor_state.h"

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

// Data direction of a request, as the host saw it.
enum class Direction { None, In, Out };

// One command as the drive receives it.
struct Command {
  std::array<uint8_t, 12> cdb{};
  Direction direction = Direction::None;
  uint8_t* data = nullptr;   // buffer of the request (null for none)
  uint32_t length = 0;       // bytes the host offers or expects
  uint32_t transferred = 0;  // bytes the handler actually moved; the rest is the residual
};

class Drive;
using Handler = std::function<Sense(Drive&, Command&)>;

// A command fault: the nth command (counting from 1) that matches opcode, and sub-code byte
// subByte == subValue when subByte >= 0, fails with sense instead of running; with repeat, every
// matching command from the nth on fails. With keep set the command runs and succeeds instead, but
// at most keep bytes of its answer reach the host (a short transfer: the rest is the residual).
struct CommandFault {
  uint8_t opcode = 0;
  int subByte = -1;
  uint8_t subValue = 0;
  int nth = 1;
  Sense sense = kInvalidOpcode;
  bool repeat = false;
  std::optional<uint32_t> keep;
  int seen = 0;
};

struct Identification {
  std::string vendor = "TERNA   ";           // 8 characters
  std::string product = "DVD-RW TV8A4S   ";  // 16 characters
  std::string revision = "1.00";             // 4 characters
  std::array<uint8_t, 20> vendorSpecific{};  // bytes 36..55
  std::array<uint8_t, 40> vendorArea{};      // bytes 56..95
  uint8_t peripheralType = 0x05;             // CD/DVD device
};

class Drive {
 public:
  Drive();

  // Identification answered by INQUIRY.
  Identification id;
  // Answers of successive TEST UNIT READY commands; once used up, the readiness model of mmc
  // answers.
  std::deque<Sense> turScript;
  // State behind the standard, the vendor and the legacy service commands.
  MmcState mmc;
  VendorState vendor;
  HandshakeState handshake;
  MicroState micro;
  LegacyState legacy;
  // Microseconds of the host's virtual clock; set by the host that carries the drive.
  const uint64_t* clock = nullptr;

  std::vector<CommandFault> faults;
  void FailNth(uint8_t opcode, int nth, Sense sense, bool repeat = false, int subByte = -1,
               uint8_t subValue = 0);
  // The nth matching data-in command (every one from the nth on with repeat) succeeds but hands
  // the host only the first keep bytes of its answer.
  void ShortenNth(uint8_t opcode, int nth, uint32_t keep, bool repeat = false, int subByte = -1,
                  uint8_t subValue = 0);

  // Registers (or replaces) the handler of an operation code.
  void Handle(uint8_t opcode, Handler handler);
  bool Knows(uint8_t opcode) const { return handlers_.count(opcode) != 0; }

  // Runs one command: faults first, then the handler; unknown codes get ILLEGAL REQUEST 05/20/00.
  Sense Execute(Command& cmd);

  // Copies answer to the request's buffer, at most as many bytes as the host expects.
  static void Answer(Command& cmd, const uint8_t* answer, std::size_t size);

  uint64_t Now() const { return clock ? *clock : 0; }

 private:
  std::map<uint8_t, Handler> handlers_;
};

// Installers of the command families; the Drive constructor calls each.
void InstallIdentificationCommands(Drive& drive);
void InstallMmcCommands(Drive& drive);
void InstallVendorCommands(Drive& drive);
void InstallMicrocontrollerCommands(Drive& drive);
void InstallLegacyCommands(Drive& drive);

}  // namespace ternavox::sim
