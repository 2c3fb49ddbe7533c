#include "sim/drive.h"

#include <algorithm>
#include <cstring>

namespace ternavox::sim {

Drive::Drive() {
  InstallIdentificationCommands(*this);
  InstallMmcCommands(*this);
  InstallVendorCommands(*this);
  InstallMicrocontrollerCommands(*this);
  InstallLegacyCommands(*this);
}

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
  FailNth(opcode, nth, kGood, repeat, subByte, subValue);
  faults.back().keep = keep;
}

void Drive::Handle(uint8_t opcode, Handler handler) {
  handlers_[opcode] = std::move(handler);
}

Sense Drive::Execute(Command& cmd) {
  const uint8_t opcode = cmd.cdb[0];
  std::optional<Sense> injected;
  std::optional<uint32_t> keep;
  for (CommandFault& f : faults) {
    if (f.opcode != opcode) continue;
    if (f.subByte >= 0 && cmd.cdb[static_cast<std::size_t>(f.subByte)] != f.subValue) continue;
    ++f.seen;
    if (f.seen != f.nth && !(f.repeat && f.seen > f.nth)) continue;
    if (f.keep) {
      if (!keep) keep = f.keep;
    } else if (!injected) {
      injected = f.sense;
    }
  }
  if (injected) return *injected;
  auto it = handlers_.find(opcode);
  if (it == handlers_.end()) return kInvalidOpcode;
  if (!keep || cmd.direction != Direction::In || cmd.data == nullptr) return it->second(*this, cmd);

  // The answer is made in full, and only its first keep bytes reach the host's buffer.
  std::vector<uint8_t> answer(cmd.length);
  uint8_t* hostBuffer = cmd.data;
  cmd.data = answer.data();
  const Sense sense = it->second(*this, cmd);
  cmd.data = hostBuffer;
  cmd.transferred = std::min(cmd.transferred, *keep);
  std::memcpy(hostBuffer, answer.data(), cmd.transferred);
  return sense;
}

void Drive::Answer(Command& cmd, const uint8_t* answer, std::size_t size) {
  if (cmd.data == nullptr || cmd.direction != Direction::In) return;
  const std::size_t n = std::min<std::size_t>(size, cmd.length);
  std::memcpy(cmd.data, answer, n);
  cmd.transferred = static_cast<uint32_t>(n);
}

}  // namespace ternavox::sim
