/*
 * Runs each command of the emulated drive through one path. Execute collects the scripted faults
 * that match the block, merges the seeded random draw after them, and hands the result to Run. Run
 * answers an injected sense, a busy spell, a lie or a canned answer before it looks up the
 * registered handler. When a data-in answer must reach the host short, inverted or patched, the
 * handler writes into a scratch buffer and only what survives is copied out. Every fault setter
 * appends through FailNth and then marks the last entry, and each violation is recorded with the
 * sense looked up in one table.
 */
#include "sim/drive.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include "sim/protocol.h"

namespace ternavox::sim {
namespace {

constexpr uint64_t kPerMillion = 1000000;
// REQUEST SENSE, like INQUIRY, still answers while the drive is busy.
constexpr uint8_t kOpRequestSense = 0x03;

}  // namespace

// Handle assigns into a map, so an installer that registers an opcode an earlier installer already
// registered replaces that handler.
Drive::Drive() {
  InstallIdentificationCommands(*this);
  InstallMmcCommands(*this);
  InstallVendorCommands(*this);
  InstallMicrocontrollerCommands(*this);
  InstallLegacyCommands(*this);
}

namespace {

// Each kind of violation with its name and the sense the drive refuses it with.
struct ViolationInfo {
  ViolationKind kind;
  const char* name;
  Sense sense;
};
constexpr ViolationInfo kViolations[] = {
    {ViolationKind::BankOrder, "bank order", kSenseBankOrder},
    {ViolationKind::ProfileAgainstFlags, "profile against the flags", kSenseProfileAgainstFlags},
    {ViolationKind::ChunkOutsideBank, "chunk outside its bank", kSenseChunkOutsideBank},
    {ViolationKind::ChunkPastBuffer, "chunk past the buffer", kSenseChunkPastBuffer},
    {ViolationKind::CommitWithoutMac, "commit without MAC", kSenseCommitWithoutMac},
    {ViolationKind::ProtectedBankInClear, "protected bank in the clear",
     kSenseProtectedBankInClear},
};

// Linear search of the table; a kind not in it falls back to the first entry.
const ViolationInfo& Info(ViolationKind kind) {
  for (const ViolationInfo& v : kViolations) {
    if (v.kind == kind) return v;
  }
  return kViolations[0];
}

}  // namespace

const char* ViolationName(ViolationKind kind) {
  return Info(kind).name;
}

Sense ViolationSense(ViolationKind kind) {
  return Info(kind).sense;
}

Sense Drive::Violate(ViolationKind kind, const Command& cmd, std::string detail) {
  violations.push_back(Violation{kind, cmd.cdb, std::move(detail)});
  return ViolationSense(kind);
}

// Faults are only appended; several may match one command, and each keeps its own count of
// matches.
void Drive::FailNth(uint8_t opcode, int nth, Sense sense, bool repeat, int subByte,
                    uint8_t subValue) {
  CommandFault f;
  f.opcode = opcode;
  f.nth = nth;
  f.sense = sense;
  f.repeat = repeat;
  f.subByte = subByte;
  f.subValue = subValue;
  faults.push_back(f);
}

void Drive::ShortenNth(uint8_t opcode, int nth, uint32_t keep, bool repeat, int subByte,
                       uint8_t subValue) {
  // Registered with a good sense, so Execute treats the fault by the field set next instead of as
  // a failure; LieNth, PatchNth, LateNth and SignalAtNth do the same.
  FailNth(opcode, nth, kGood, repeat, subByte, subValue);
  faults.back().keep = keep;
}

void Drive::LieNth(uint8_t opcode, int nth, bool repeat, int subByte, uint8_t subValue) {
  FailNth(opcode, nth, kGood, repeat, subByte, subValue);
  faults.back().lie = true;
}

void Drive::PatchNth(uint8_t opcode, int nth, uint32_t offset, uint8_t value, bool repeat,
                     int subByte, uint8_t subValue) {
  FailNth(opcode, nth, kGood, repeat, subByte, subValue);
  faults.back().patch = std::make_pair(offset, value);
}

void Drive::LateNth(uint8_t opcode, int nth, uint64_t lateUs, bool repeat, int subByte,
                    uint8_t subValue) {
  FailNth(opcode, nth, kGood, repeat, subByte, subValue);
  faults.back().lateUs = lateUs;
}

void Drive::SignalAtNth(uint8_t opcode, int nth, int sig, int subByte, uint8_t subValue) {
  // A signal fault never repeats, because repeat is passed as false.
  FailNth(opcode, nth, kGood, false, subByte, subValue);
  faults.back().signal = sig;
}

void Drive::StayBusy(uint64_t us) {
  busyUntilUs = Now() + us;
}

void Drive::RandomMode(const RandomFaults& f) {
  random = f;
  // Reseeding and clearing the counters makes the same seed and the same commands reproduce the
  // same faults and counts.
  rng_.seed(f.seed);
  injected = InjectedFaults{};
}

void Drive::Handle(uint8_t opcode, Handler handler) {
  handlers_[opcode] = std::move(handler);
}

uint64_t Drive::Below(uint64_t bound) {
  // Zero for an empty range avoids a modulo by zero; Below(5) gives 0..4.
  return bound == 0 ? 0 : rng_() % bound;
}

bool Drive::Chance(uint32_t perMillion) {
  // With perMillion 250000, a draw below 250000 hits, which is about one command in four.
  return Below(kPerMillion) < perMillion;
}

Drive::Draw Drive::DrawRandom(const Command& cmd) {
  const RandomFaults& f = *random;
  const uint8_t opcode = cmd.cdb[0];
  const auto listed = [opcode](const std::vector<uint8_t>& codes) {
    return std::find(codes.begin(), codes.end(), opcode) != codes.end();
  };
  const bool dataIn = cmd.direction == Direction::In && cmd.data != nullptr && cmd.length > 0;
  Draw d;
  // Every kind is drawn for every command, so the faults of one seed do not shift with the kinds
  // that happen to apply.
  const bool fail = Chance(f.failPerMillion) && !f.failSenses.empty();
  const uint64_t senseIndex = Below(f.failSenses.size());
  const bool shorten = Chance(f.shortPerMillion);
  // A shortened answer keeps 0..length-1 bytes; Run applies it only when that is less than what
  // the handler moved.
  const uint64_t keep = Below(cmd.length);
  const bool lie = Chance(f.liePerMillion);
  const bool corrupt = Chance(f.corruptPerMillion);
  const bool late = Chance(f.latePerMillion);
  const uint64_t lateUs = Below(f.maxLateUs + 1);
  const bool busy = Chance(f.busyPerMillion);
  const uint64_t busyUs = Below(f.maxBusyUs + 1);
  if (fail) d.sense = f.failSenses[senseIndex];
  if (shorten && dataIn && (f.shortOpcodes.empty() || listed(f.shortOpcodes))) {
    d.keep = static_cast<uint32_t>(keep);
  }
  // An empty lieOpcodes or corruptOpcodes list means no command at all, unlike shortOpcodes, where
  // empty means every data-in command.
  d.lie = lie && listed(f.lieOpcodes);
  d.corrupt = corrupt && dataIn && listed(f.corruptOpcodes);
  // Late and busy spells are counted when drawn, even at 0 us, while failed, short, lied and
  // corrupted answers are counted only where they take effect.
  if (late) {
    d.lateUs = lateUs;
    ++injected.late;
  }
  if (busy) {
    d.busyUs = busyUs;
    ++injected.busy;
  }
  return d;
}

Sense Drive::Execute(Command& cmd) {
  const uint8_t opcode = cmd.cdb[0];
  Draw d;
  int sig = 0;
  // Only matching commands advance seen, so with nth 2 and repeat the 2nd and every later match
  // hit. For each fault, its first set field in the order keep, patch, lie, late, signal decides
  // its kind, and sense applies only if none is set. Across faults, the first keep, patch and
  // sense win, lates add up, and the last signal wins.
  for (CommandFault& f : faults) {
    if (f.opcode != opcode) continue;
    if (f.subByte >= 0 && cmd.cdb[static_cast<std::size_t>(f.subByte)] != f.subValue) continue;
    ++f.seen;
    if (f.seen != f.nth && !(f.repeat && f.seen > f.nth)) continue;
    if (f.keep) {
      if (!d.keep) d.keep = f.keep;
    } else if (f.patch) {
      if (!d.patch) d.patch = f.patch;
    } else if (f.lie) {
      d.lie = true;
    } else if (f.lateUs != 0) {
      d.lateUs += f.lateUs;
    } else if (f.signal != 0) {
      sig = f.signal;
    } else if (!d.sense) {
      d.sense = f.sense;
    }
  }
  if (random) {
    const Draw r = DrawRandom(cmd);
    // A scripted sense beats a random one, and a random sense is counted only when it is used;
    // corrupt and busy come from the draw alone.
    if (!d.sense && r.sense) {
      d.sense = r.sense;
      ++injected.failed;
    }
    if (!d.keep) d.keep = r.keep;
    d.lie = d.lie || r.lie;
    d.corrupt = r.corrupt;
    d.lateUs += r.lateUs;
    d.busyUs = r.busyUs;
  }
  cmd.lateUs += d.lateUs;
  if (sig != 0) raise(sig);
  const Sense sense = Run(cmd, d);
  // Noted only for a good answer, and after Run has trimmed transferred, so a shortened capability
  // answer is noted as it arrived.
  if (opcode == kOpInquiry && cmd.cdb[5] == kCapabilityControl && sense.Good()) {
    NoteCapabilityAnswer(vendor, cmd);
  }
  // Busy starts after the late answer: now 1000, lateUs 500 and busyUs 2000 give busy until 3500,
  // unless an earlier spell already runs longer.
  if (d.busyUs != 0) busyUntilUs = std::max(busyUntilUs, Now() + cmd.lateUs + d.busyUs);
  return sense;
}

Sense Drive::Run(Command& cmd, const Draw& d) {
  const uint8_t opcode = cmd.cdb[0];
  // An injected sense wins even over busy. While busy, every command except INQUIRY and REQUEST
  // SENSE is refused. A lie is acknowledged before canned answers or handlers are consulted.
  if (d.sense) return *d.sense;
  if (Now() < busyUntilUs && opcode != kOpInquiry && opcode != kOpRequestSense) {
    return kBecomingReady;
  }
  if (d.lie) {
    ++injected.lied;
    injected.liedTo.push_back(cmd.cdb);
    return kGood;
  }
  Handler handler;
  if (const std::optional<Sense> refused = CannedTurn(cmd, handler); refused) return *refused;
  if (!handler) {
    auto it = handlers_.find(opcode);
    if (it == handlers_.end()) return kInvalidOpcode;
    handler = it->second;
  }
  const bool dataIn = cmd.direction == Direction::In && cmd.data != nullptr;
  if (!dataIn || (!d.keep && !d.corrupt && !d.patch)) return handler(*this, cmd);

  // The answer is made in full, and only its first keep bytes reach the host's buffer, one of
  // them inverted (or patched) when the answer is changed on its way.
  std::vector<uint8_t> answer(cmd.length);
  uint8_t* hostBuffer = cmd.data;
  cmd.data = answer.data();
  const Sense sense = handler(*this, cmd);
  // The host's pointer is restored before transferred is trimmed and the bytes are copied.
  cmd.data = hostBuffer;
  if (d.keep && *d.keep < cmd.transferred) {
    cmd.transferred = *d.keep;
    ++injected.shortened;
  }
  if (d.corrupt && cmd.transferred > 0) {
    answer[Below(cmd.transferred)] ^= 0xFF;
    ++injected.corrupted;
  }
  if (d.patch && d.patch->first < cmd.transferred) {
    answer[d.patch->first] = d.patch->second;
    ++injected.corrupted;
  }
  // Only transferred bytes are copied, so the rest of the host buffer keeps what it held, such as
  // ReadBack's 0xEE fill.
  std::memcpy(hostBuffer, answer.data(), cmd.transferred);
  return sense;
}

void Drive::Answer(Command& cmd, const uint8_t* answer, std::size_t size) {
  if (cmd.data == nullptr || cmd.direction != Direction::In) return;
  // A 96-byte answer to a request expecting 36 moves 36 bytes and sets transferred to 36; requests
  // that are not data-in are left untouched.
  const std::size_t n = std::min<std::size_t>(size, cmd.length);
  std::memcpy(cmd.data, answer, n);
  cmd.transferred = static_cast<uint32_t>(n);
}

}  // namespace ternavox::sim
