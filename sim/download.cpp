/*
 * Checks the download channel's chunks and commits against the buffer, the 64 KiB bank limit and
 * the order the drive announced, then programs committed data into the emulated flash. HoldChunk
 * runs for each chunk, and its chunk at offset 0 fixes transferBank. ProgramCommit checks the
 * commit against that bank, the announced order and the MAC demand, and deciphers the protected
 * bank on a copy. It then writes the flash, clears the buffer and transferBank, and records
 * lastCommittedBank for the next commit's order check.
 */
#include "sim/download.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/bytes.h"
#include "sim/cipher.h"
#include "sim/protocol.h"

namespace ternavox::sim {
namespace {

constexpr std::size_t kBank = kBankSize;
constexpr std::size_t kMaxProtectedChoice = 8;

bool BankWise(uint8_t flags) {
  return (flags & kFlagBankWiseMask) == kFlagBankWise;
}

// The commit w against the order the drive announced: descending banks count down to 0 (then the
// next update may start anywhere); ascending bank-wise transfers start at 0 and count up.
bool InAnnouncedOrder(const VendorState& v, const ControlWrite& w) {
  // Without announced flags, any order passes.
  if (!v.announcedFlags) return true;
  const std::optional<uint8_t> last = v.lastCommittedBank;
  if (*v.announcedFlags & kFlagDescending) {
    // A first commit, or any commit after bank 0, may name any bank; otherwise it must be exactly
    // one below the last, e.g. after bank 3 only bank 2.
    return !last || *last == 0 || w.byte10 + 1 == *last;
  }
  // Bank 0 always restarts the count; otherwise the bank must be one above the last. Ascending
  // transfers that are not bank-wise take any order.
  if (BankWise(*v.announcedFlags)) return w.byte10 == 0 || (last && w.byte10 == *last + 1);
  return true;
}

bool MacDemanded(const VendorState& v, uint8_t bank) {
  if (!ProtectionAnnounced(v)) return false;
  // Without a list of MAC commits every bank needs a MAC; with one, only the listed banks do.
  if (!v.macCommits) return true;
  return std::find(v.macCommits->begin(), v.macCommits->end(), bank) != v.macCommits->end();
}

// The MAC sent is that of the received bytes enciphered: the host worked out the ciphertext and
// its MAC, and put the plain bytes on the wire.
bool MacOfEnciphered(const VendorState& v, const uint8_t* data, std::size_t size,
                     const std::vector<uint8_t>& sent) {
  std::vector<uint8_t> enciphered(data, data + size);
  uint8_t mac[kMacSize];
  return CbcInPlace(v.transferKey, v.transferIv, enciphered.data(), size, true) &&
         Cmac(v.transferKey, enciphered.data(), size, mac) && sent.size() == kMacSize &&
         std::memcmp(mac, sent.data(), kMacSize) == 0;
}

}  // namespace

int ProtectedBank(const VendorState& v) {
  // Example: flash id bytes 0xC2 and 0x20 sum to 226, and with bankCount 4 this gives 226 % 4 =
  // bank 2. A bankCount of 0 gives bank 0.
  const std::array<uint8_t, 4> id = v.blockFlashId.value_or(v.flashId);
  const int sum = id[0] + id[1];
  const int choices = std::min<int>(v.bankCount, kMaxProtectedChoice);
  return choices > 0 ? sum % choices : 0;
}

Sense HoldChunk(Drive& d, const Command& cmd) {
  VendorState& v = d.vendor;
  const uint32_t offset = GetBe24(&cmd.cdb[3]);
  // Offset and length are 24-bit big-endian fields, and their sum is taken in size_t so it cannot
  // wrap.
  const std::size_t end = std::size_t{offset} + GetBe24(&cmd.cdb[6]);
  const uint8_t bank = cmd.cdb[10];
  if (end > v.downloadCapacity) {
    return d.Violate(ViolationKind::ChunkPastBuffer, cmd,
                     "chunk ends at " + std::to_string(end) + ", past the download buffer of " +
                         std::to_string(v.downloadCapacity) + " bytes");
  }
  if (offset == 0) v.transferBank = bank;
  // Before any chunk at offset 0, transferBank may be unset, and then this check is skipped.
  if (v.transferBank && *v.transferBank != bank) {
    return d.Violate(ViolationKind::ChunkOutsideBank, cmd,
                     "chunk of bank " + std::to_string(bank) + " in the transfer of bank " +
                         std::to_string(*v.transferBank));
  }
  // Only bank 0 may pass 64 KiB as a whole image; e.g. bank 3 at offset 0xFF00 with 0x200 bytes
  // ends at 65792 and is refused.
  if (bank != 0 && end > kBank) {
    return d.Violate(ViolationKind::ChunkOutsideBank, cmd,
                     "chunk ends at " + std::to_string(end) + ", past the 65536 bytes of bank " +
                         std::to_string(bank));
  }
  if (v.announcedFlags && BankWise(*v.announcedFlags) && end >= 2 * kBank) {
    return d.Violate(ViolationKind::ChunkOutsideBank, cmd,
                     "chunk ends at " + std::to_string(end) +
                         ": a drive that asked for bank-wise transfer takes no second bank at once");
  }
  return kGood;
}

Sense ProgramCommit(Drive& d, const Command& cmd, const ControlWrite& w) {
  VendorState& v = d.vendor;
  if (v.transferBank && *v.transferBank != w.byte10) {
    return d.Violate(ViolationKind::ChunkOutsideBank, cmd,
                     "commit of bank " + std::to_string(w.byte10) + " after the chunks of bank " +
                         std::to_string(*v.transferBank));
  }
  if (!InAnnouncedOrder(v, w)) {
    // InAnnouncedOrder returns true without flags, so announcedFlags is set here.
    return d.Violate(ViolationKind::BankOrder, cmd,
                     "bank " + std::to_string(w.byte10) + " committed after bank " +
                         (v.lastCommittedBank ? std::to_string(*v.lastCommittedBank) : "none") +
                         ((*v.announcedFlags & kFlagDescending) ? ", banks announced descending"
                                                                : ", banks announced ascending"));
  }
  if (w.data.empty() && MacDemanded(v, w.byte10)) {
    return d.Violate(ViolationKind::CommitWithoutMac, cmd,
                     "commit of bank " + std::to_string(w.byte10) + " without its MAC");
  }

  // The work happens on a copy, so a refused MAC returns with the download buffer untouched.
  std::vector<uint8_t> data = v.downloadBuffer;
  const bool wholeImage = data.size() > kBank;  // a bank never passes 64 KiB
  Commit c;
  c.control = w.control;
  c.byte10 = w.byte10;
  c.flashOffset = wholeImage ? 0 : static_cast<uint32_t>(w.byte10 * kBank);
  c.size = static_cast<uint32_t>(data.size());

  if (v.demandsProtection) {
    const std::size_t bank = static_cast<std::size_t>(ProtectedBank(v));
    // When first stays at data.size(), nothing is protected. Example: a 200010-byte image with
    // protected bank 3 gives first 196608 and 3402 bytes, rounded down to 3392.
    std::size_t first = data.size();
    if (wholeImage) first = std::min(bank * kBank, data.size());
    if (!wholeImage && w.byte10 == bank) first = 0;
    const std::size_t size =
        (std::min(first + kBank, data.size()) - first) / kCipherBlock * kCipherBlock;
    if (size > 0) {
      // An empty MAC reaches here only when MacDemanded was false; the bytes are then deciphered
      // unchecked.
      if (!w.data.empty()) {
        uint8_t mac[kMacSize];
        if (!Cmac(v.transferKey, data.data() + first, size, mac)) return kInternalFailure;
        if (w.data.size() != kMacSize || std::memcmp(mac, w.data.data(), kMacSize) != 0) {
          // If the sent MAC matches the enciphered form of the received bytes, the host put the
          // protected bank on the wire plain.
          if (MacOfEnciphered(v, data.data() + first, size, w.data)) {
            return d.Violate(ViolationKind::ProtectedBankInClear, cmd,
                             "protected bank " + std::to_string(bank) + " arrived plain");
          }
          return kMacRefused;
        }
        c.withMac = true;
      }
      if (!CbcInPlace(v.transferKey, v.transferIv, data.data() + first, size, false))
        return kInternalFailure;
      c.deciphered = true;
    }
  }

  const std::size_t end = std::size_t{c.flashOffset} + data.size();
  // Flash grows with erased bytes up to the end of this write.
  if (v.flash.size() < end) v.flash.resize(end, kErasedFlash);
  std::copy(data.begin(), data.end(), v.flash.begin() + c.flashOffset);
  // A corruptFlashAt inside the range just written has its byte inverted after the copy.
  if (v.corruptFlashAt && *v.corruptFlashAt >= c.flashOffset && *v.corruptFlashAt < end) {
    v.flash[*v.corruptFlashAt] ^= 0xFF;
  }
  v.downloadBuffer.clear();
  // lastCommittedBank feeds InAnnouncedOrder for the next commit.
  v.transferBank.reset();
  v.lastCommittedBank = w.byte10;
  v.commits.push_back(c);
  // Offset 0 means bank 0 or a whole image.
  if (c.flashOffset == 0 && d.id.revisionAfterUpdate) d.id.revision = *d.id.revisionAfterUpdate;
  if (v.onCommit) v.onCommit();
  return kGood;
}

}  // namespace ternavox::sim
