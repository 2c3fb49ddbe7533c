// The emulated drive's download channel and maintenance commands, driven with raw command blocks.
#include "sim/download.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/cipher.h"
#include "sim/drive.h"
#include "sim/protocol.h"

namespace ternavox::sim {
namespace {

using Bytes = std::vector<uint8_t>;
// Bank size as these tests see flash: bank b is programmed at b * kBank, so bank 3 lands at 196608
// and committing it leaves flash 262144 bytes long.
constexpr std::size_t kBank = 65536;
// One bank goes as four chunks of this size, at offsets 0, 16384, 32768 and 49152.
constexpr std::size_t kChunk = 16384;

// With data, this is a data-out request pointing into the by-value copy, which lives until Execute
// returns; without data, the direction is None, the buffer is null and the length is zero.
Sense Send(Drive& d, std::array<uint8_t, 12> cdb, Bytes data = {}) {
  Command cmd;
  cmd.cdb = cdb;
  cmd.direction = data.empty() ? Direction::None : Direction::Out;
  cmd.data = data.empty() ? nullptr : data.data();
  cmd.length = static_cast<uint32_t>(data.size());
  return d.Execute(cmd);
}

// A chunk of the download channel at offset for bank.
Sense Chunk(Drive& d, uint32_t offset, const Bytes& data, uint8_t bank) {
  // The write-buffer block carries the offset in bytes 3..5 and the length in bytes 6..8, most
  // significant first, byte 9 zero and the bank in byte 10; offset 16384 goes as 00 40 00.
  const uint32_t n = static_cast<uint32_t>(data.size());
  return Send(d,
              {0x3B, 0x05, 0x01, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
               uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0x00, bank},
              data);
}

Sense SendCommit(Drive& d, uint8_t control, uint8_t bank, const Bytes& mac = {}) {
  // A commit is the same block at offset 0 with the control in byte 9; its length is only byte 8,
  // the MAC's size, so an empty MAC sends no data.
  return Send(d, {0x3B, 0x05, 0x01, 0, 0, 0, 0, 0, uint8_t(mac.size()), control, bank}, mac);
}

Bytes ReadBack(Drive& d, uint32_t offset, uint32_t length) {
  // Prefilled with 0xEE, so bytes the drive does not hand back stay visible and fail the
  // comparison.
  Bytes out(length, 0xEE);
  Command cmd;
  cmd.cdb = {0x3C,
             0x01,
             0x01,
             uint8_t(offset >> 16),
             uint8_t(offset >> 8),
             uint8_t(offset),
             uint8_t(length >> 16),
             uint8_t(length >> 8),
             uint8_t(length)};
  cmd.direction = Direction::In;
  cmd.data = out.data();
  cmd.length = length;
  EXPECT_TRUE(d.Execute(cmd).Good());
  return out;
}

Bytes Pattern(std::size_t size, uint8_t seed) {
  Bytes b(size);
  // Values wrap at 256, and the i >> 9 term adds one more every 512 bytes: b[0] is seed while
  // b[512] is seed + 1, since 512 * 7 is 14 * 256.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
  return b;
}

// Sends data as chunks of one transfer for bank.
void SendTransfer(Drive& d, const Bytes& data, uint8_t bank) {
  for (std::size_t o = 0; o < data.size(); o += kChunk) {
    // The last chunk takes the remainder: 2 * kBank + 100 bytes go as eight full chunks and one of
    // 100 bytes at offset 131072.
    const std::size_t n = std::min(kChunk, data.size() - o);
    ASSERT_TRUE(
        Chunk(d, static_cast<uint32_t>(o), Bytes(data.begin() + o, data.begin() + o + n), bank)
            .Good());
  }
}

Bytes Flash(const Drive& d, std::size_t offset, std::size_t size) {
  // The caller keeps offset + size within the flash's current size.
  return Bytes(d.vendor.flash.begin() + static_cast<long>(offset),
               d.vendor.flash.begin() + static_cast<long>(offset + size));
}

TEST(SimDownload, CommitsProgramBanksAndWholeImages) {
  Drive d;
  const Bytes bank3 = Pattern(kBank, 3);
  SendTransfer(d, bank3, 3);
  // Before the commit, the download buffer reads back what was sent.
  EXPECT_EQ(ReadBack(d, kChunk, 16), Bytes(bank3.begin() + kChunk, bank3.begin() + kChunk + 16));
  ASSERT_TRUE(SendCommit(d, 0x80, 3).Good());
  // Flash grows just far enough for banks 0..3, never-programmed bytes hold 0xFF, and the commit
  // empties the download buffer.
  EXPECT_EQ(d.vendor.flash.size(), 4 * kBank);
  EXPECT_EQ(Flash(d, 3 * kBank, kBank), bank3);
  EXPECT_EQ(d.vendor.flash[0], 0xFF);  // untouched flash reads erased
  EXPECT_TRUE(d.vendor.downloadBuffer.empty());

  // More than one bank in the buffer is a whole image: programmed from 0 whatever byte 10 says.
  const Bytes whole = Pattern(2 * kBank + 100, 9);
  SendTransfer(d, whole, 0);
  // With 131172 bytes in the buffer, control 0xA0 and bank 0 program the whole image from offset 0
  // in one commit.
  ASSERT_TRUE(SendCommit(d, 0xA0, 0).Good());
  EXPECT_EQ(Flash(d, 0, whole.size()), whole);
  // Each commit is recorded with its control, bank, flash offset and size; neither of these two
  // was deciphered or came with a MAC.
  EXPECT_EQ(
      d.vendor.commits,
      (std::vector<sim::Commit>{{0x80, 3, 3 * kBank, kBank, false, false},
                                {0xA0, 0, 0, static_cast<uint32_t>(whole.size()), false, false}}));
}

// The revision a standard INQUIRY answers (bytes 32..35).
std::string InquiredRevision(Drive& d) {
  Bytes out(96, 0);
  Command cmd;
  cmd.cdb = {0x12, 0, 0, 0, 96, 0};
  cmd.direction = Direction::In;
  cmd.data = out.data();
  cmd.length = 96;
  EXPECT_TRUE(d.Execute(cmd).Good());
  return std::string(out.begin() + 32, out.begin() + 36);
}

// A drive with a revision after update answers it from the commit that programs flash offset 0
// on (the whole image, or bank 0); a commit of another bank, or one it refused, leaves the old one.
TEST(SimDownload, RevisionAfterUpdateFromTheCommitAtOffsetZero) {
  struct Step {
    std::size_t size;
    uint8_t bank;
    uint8_t control;
    bool refused;  // the drive refuses the commit (a MAC it does not expect on a plain drive is
                   // not a refusal, so a fault stands in)
    const char* revision;
  };
  struct Case {
    const char* name;
    std::optional<std::string> after;
    std::vector<Step> steps;
  };
  // Each case runs on a fresh drive that starts at 1.00. In the first case, bank 1 leaves 1.00 and
  // only bank 0 brings 1.01. With revisionAfterUpdate unset, even two banks at offset 0 keep 1.00.
  const std::vector<Case> cases = {
      {"two banks, 1 then 0",
       "1.01",
       {{kBank, 1, 0x80, false, "1.00"}, {kBank, 0, 0x80, false, "1.01"}}},
      {"whole image", "1.01", {{2 * kBank + 16, 0, 0xA0, false, "1.01"}}},
      {"single transfer of one bank", "2.00", {{4096, 0, 0x80, false, "2.00"}}},
      {"bank 0 refused", "1.01", {{kBank, 1, 0x80, false, "1.00"}, {kBank, 0, 0x80, true, "1.00"}}},
      {"no revision after update", std::nullopt, {{2 * kBank, 0, 0x80, false, "1.00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive d;
    d.id.revisionAfterUpdate = c.after;
    ASSERT_EQ(InquiredRevision(d), "1.00");
    for (const Step& s : c.steps) {
      SendTransfer(d, Pattern(s.size, s.bank), s.bank);
      // The fault matches only a 0x3B block whose byte 9 equals the control, so the chunks sent
      // earlier (byte 9 zero) are not counted and the next commit is the first match.
      if (s.refused) d.FailNth(0x3B, 1, kInternalFailure, false, 9, s.control);
      EXPECT_EQ(SendCommit(d, s.control, s.bank).Good(), !s.refused);
      // Checked after every step, so a bank committed before bank 0 must not already bring the new
      // revision.
      EXPECT_EQ(InquiredRevision(d), s.revision);
    }
  }
}

TEST(SimDownload, Faults) {
  Drive d;
  const Bytes data = Pattern(kChunk, 1);
  SendTransfer(d, data, 0);
  // One read-back answers with different data, and the next reads the buffer as it is.
  d.vendor.readBackMismatches = 1;
  EXPECT_NE(ReadBack(d, 0, kChunk), data);
  EXPECT_EQ(ReadBack(d, 0, kChunk), data);

  // At commit, flash byte 5 is programmed inverted while its neighbours stay as sent, and onCommit
  // runs once.
  d.vendor.corruptFlashAt = 5;
  int committed = 0;
  d.vendor.onCommit = [&] { ++committed; };
  ASSERT_TRUE(SendCommit(d, 0x80, 0).Good());
  EXPECT_EQ(d.vendor.flash[5], data[5] ^ 0xFF);
  EXPECT_EQ(d.vendor.flash[4], data[4]);
  EXPECT_EQ(committed, 1);
}

class SimProtectedDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    d.vendor.demandsProtection = true;
    d.vendor.flashId = {0x01, 0x02, 0, 0};  // protected bank: 3 mod 8 = 3
    d.vendor.bankCount = 16;
    for (int i = 0; i < 16; ++i) {
      d.vendor.transferKey[i] = static_cast<uint8_t>(0x30 + i);
      d.vendor.transferIv[i] = static_cast<uint8_t>(0x70 + 2 * i);
    }
  }

  // AES-128-CBC in place with padding off and no final call, so data must be whole 16-byte blocks
  // and comes back the same length.
  Bytes Encipher(Bytes data) const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, d.vendor.transferKey.data(),
                                 d.vendor.transferIv.data()),
              1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    return data;
  }

  // AES-CMAC under the transfer key through OpenSSL's EVP_MAC, which names the block cipher by its
  // CBC form; the tag is 16 bytes.
  Bytes Cmac(const Bytes& data) const {
    Bytes mac(16);
    std::size_t n = 0;
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(m);
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                 OSSL_PARAM_END};
    EXPECT_EQ(EVP_MAC_init(ctx, d.vendor.transferKey.data(), 16, params), 1);
    EVP_MAC_update(ctx, data.data(), data.size());
    EVP_MAC_final(ctx, mac.data(), &n, mac.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(m);
    return mac;
  }

  Drive d;
};

TEST_F(SimProtectedDownload, ProtectedBankIsDecipheredAndItsMacChecked) {
  EXPECT_EQ(ProtectedBank(d.vendor), 3);
  const Bytes plain = Pattern(kBank, 4);
  const Bytes cipher = Encipher(plain);
  Bytes wrong = Cmac(cipher);
  wrong[15] ^= 1;

  SendTransfer(d, cipher, 3);
  // A wrong MAC is refused before anything is programmed or recorded, and the buffer is kept: the
  // next commit succeeds without the chunks being sent again.
  EXPECT_EQ(SendCommit(d, 0x80, 3, wrong), kMacRefused);
  EXPECT_TRUE(d.vendor.flash.empty());
  EXPECT_TRUE(d.vendor.commits.empty());

  ASSERT_TRUE(SendCommit(d, 0x80, 3, Cmac(cipher)).Good());
  EXPECT_EQ(Flash(d, 3 * kBank, kBank), plain);
  EXPECT_TRUE(d.vendor.commits.back().deciphered);
  EXPECT_TRUE(d.vendor.commits.back().withMac);

  // Other banks are taken as they come, MAC or not; the protected bank without a MAC too.
  SendTransfer(d, plain, 2);
  // A bank other than 3 is programmed as sent, even with the wrong tag.
  ASSERT_TRUE(SendCommit(d, 0x80, 2, wrong).Good());
  EXPECT_EQ(Flash(d, 2 * kBank, kBank), plain);
  // Bank 3 with no MAC at all is still deciphered.
  SendTransfer(d, cipher, 3);
  ASSERT_TRUE(SendCommit(d, 0x80, 3).Good());
  EXPECT_EQ(Flash(d, 3 * kBank, kBank), plain);
  EXPECT_FALSE(d.vendor.commits.back().withMac);
}

TEST_F(SimProtectedDownload, WholeImageDeciphersOnlyTheProtectedBank) {
  // Only bank 3, bytes 196608..262143, is sent enciphered, and the MAC covers that bank alone.
  const Bytes plain = Pattern(5 * kBank, 6);
  Bytes sent = plain;
  const Bytes bank3 = Encipher(Bytes(plain.begin() + 3 * kBank, plain.begin() + 4 * kBank));
  std::copy(bank3.begin(), bank3.end(), sent.begin() + 3 * kBank);
  SendTransfer(d, sent, 0);
  ASSERT_TRUE(SendCommit(d, 0xA0, 0, Cmac(bank3)).Good());
  EXPECT_EQ(Flash(d, 0, plain.size()), plain);
}

// Has the drive tell what it announces: the capability INQUIRY, answered in full.
void Announce(Drive& d) {
  // Drive::Execute notes a good capability answer, and from then on the drive holds the host to
  // it.
  Bytes answer(kBlockSize, 0);
  Command cmd;
  cmd.cdb = {kOpInquiry, 0, 0, 0, kBlockSize, kCapabilityControl};
  cmd.direction = Direction::In;
  cmd.data = answer.data();
  cmd.length = kBlockSize;
  ASSERT_TRUE(d.Execute(cmd).Good());
}

Sense Profile(Drive& d, const Bytes& block) {
  const uint32_t n = static_cast<uint32_t>(block.size());
  // A profile is a write buffer at offset 0 with its length in bytes 6..8 and 0x7F in byte 9.
  return Send(d, {0x3B, 0x05, 0x01, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0x7F},
              block);
}

Bytes Enciphered(const Drive& d, Bytes data) {
  EXPECT_TRUE(CbcInPlace(d.vendor.transferKey, d.vendor.transferIv, data.data(), data.size(), true));
  return data;
}

Bytes MacOf(const Drive& d, const Bytes& data) {
  Bytes mac(kMacSize);
  EXPECT_TRUE(Cmac(d.vendor.transferKey, data.data(), data.size(), mac.data()));
  return mac;
}

// A strict drive holds the host to what it announced: each kind of violation is refused with a
// sense of its own and recorded; the same conversation kept to the announcement passes.
TEST(SimViolations, EachKindIsRefusedAndRecorded) {
  struct Case {
    const char* name;
    uint8_t flags;
    bool protect;
    std::function<Sense(Drive&)> violation;  // the conversation, ending in the violation
    std::function<Sense(Drive&)> kept;       // the same kept to what was announced
    ViolationKind kind;
  };
  const Bytes chunk = Pattern(64, 1);
  const Bytes empty(kEmptyProfileSize, 0);
  const Bytes chip = Pattern(320, 2);
  const Case cases[] = {
      {"descending banks out of order", kFlagBankWise | kFlagDescending, false,
       [&](Drive& d) {
         // Under descending order, bank 3 then bank 1 skips bank 2; 3 then 2 is kept.
         Chunk(d, 0, chunk, 3);
         SendCommit(d, kControlCommit, 3);
         Chunk(d, 0, chunk, 1);
         return SendCommit(d, kControlCommit, 1);
       },
       [&](Drive& d) {
         Chunk(d, 0, chunk, 3);
         SendCommit(d, kControlCommit, 3);
         Chunk(d, 0, chunk, 2);
         return SendCommit(d, kControlCommit, 2);
       },
       ViolationKind::BankOrder},
      {"ascending banks starting past 0", kFlagBankWise, false,
       [&](Drive& d) {
         // Ascending bank-wise order must start at bank 0, so a first commit of bank 15 breaks it.
         Chunk(d, 0, chunk, 15);
         return SendCommit(d, kControlCommit, 15);
       },
       [&](Drive& d) {
         Chunk(d, 0, chunk, 0);
         SendCommit(d, kControlCommitAll, 0);
         Chunk(d, 0, chunk, 1);
         return SendCommit(d, kControlCommit, 1);
       },
       ViolationKind::BankOrder},
      {"profile under no-profile", kFlagNoProfile, false, [&](Drive& d) { return Profile(d, empty); },
       [&](Drive& d) { return Chunk(d, 0, chunk, 0); }, ViolationKind::ProfileAgainstFlags},
      {"chip's profile where the empty one was asked for", kFlagEmptyProfile, false,
       [&](Drive& d) { return Profile(d, chip); }, [&](Drive& d) { return Profile(d, empty); },
       ViolationKind::ProfileAgainstFlags},
      {"empty profile where the chip's was asked for", 0, false,
       [&](Drive& d) { return Profile(d, empty); }, [&](Drive& d) { return Profile(d, chip); },
       ViolationKind::ProfileAgainstFlags},
      {"chunk past its bank", 0, false,
       [&](Drive& d) { return Chunk(d, kBank - 32, chunk, 2); },
       [&](Drive& d) { return Chunk(d, kBank - 64, chunk, 2); }, ViolationKind::ChunkOutsideBank},
      {"chunk of another bank than its transfer", 0, false,
       [&](Drive& d) {
         // Chunks of one transfer share its bank, so a chunk for bank 1 after bank 2's first chunk
         // is refused.
         Chunk(d, 0, chunk, 2);
         return Chunk(d, 64, chunk, 1);
       },
       [&](Drive& d) {
         Chunk(d, 0, chunk, 2);
         return Chunk(d, 64, chunk, 2);
       },
       ViolationKind::ChunkOutsideBank},
      {"commit of another bank than its chunks", 0, false,
       [&](Drive& d) {
         Chunk(d, 0, chunk, 2);
         return SendCommit(d, kControlCommit, 1);
       },
       [&](Drive& d) {
         Chunk(d, 0, chunk, 2);
         return SendCommit(d, kControlCommit, 2);
       },
       ViolationKind::ChunkOutsideBank},
      {"second bank at once to a bank-wise drive", kFlagBankWise, false,
       [&](Drive& d) { return Chunk(d, 2 * kBank - 32, chunk, 0); },
       [&](Drive& d) { return Chunk(d, 2 * kBank - 64 - 1, chunk, 0); },
       ViolationKind::ChunkOutsideBank},
      {"chunk past the download buffer", 0, false,
       [&](Drive& d) { return Chunk(d, 4 * 1024 * 1024 - 32, chunk, 0); },
       [&](Drive& d) { return Chunk(d, 4 * 1024 * 1024 - 64, chunk, 0); },
       ViolationKind::ChunkPastBuffer},
      {"commit without the MAC", 0, true,
       [&](Drive& d) {
         // On a protected drive every commit needs a MAC: bank 5 is not the protected bank, yet
         // without one it is refused, while 16 zero bytes pass.
         Chunk(d, 0, chunk, 5);
         return SendCommit(d, kControlCommit, 5);
       },
       [&](Drive& d) {
         Chunk(d, 0, chunk, 5);
         return SendCommit(d, kControlCommit, 5, Bytes(kMacSize, 0));
       },
       ViolationKind::CommitWithoutMac},
      {"protected bank in the clear", 0, true,
       [&](Drive& d) {
         // Bank 0 is protected here; sending it plain with a MAC of its ciphertext is refused.
         Chunk(d, 0, chunk, 0);
         return SendCommit(d, kControlCommit, 0, MacOf(d, Enciphered(d, chunk)));
       },
       [&](Drive& d) {
         const Bytes cipher = Enciphered(d, chunk);
         Chunk(d, 0, cipher, 0);
         return SendCommit(d, kControlCommit, 0, MacOf(d, cipher));
       },
       ViolationKind::ProtectedBankInClear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice on a fresh drive, once ending in the violation and once kept to the
    // announcement.
    for (const bool violate : {true, false}) {
      Drive d;
      d.vendor.updateFlags = c.flags;
      d.vendor.bankCount = 1;  // the protected bank is bank 0
      if (c.protect) {
        d.vendor.demandsProtection = true;
        d.vendor.cipherCapability = kCipherProtected;
        for (int i = 0; i < 16; ++i) d.vendor.transferKey[i] = static_cast<uint8_t>(0x21 + i);
      }
      // The block is read first, since a host that never read it is held to nothing.
      Announce(d);
      const Sense last = violate ? c.violation(d) : c.kept(d);
      if (!violate) {
        EXPECT_TRUE(last.Good());
        EXPECT_TRUE(d.violations.empty());
        continue;
      }
      EXPECT_EQ(last, ViolationSense(c.kind));
      ASSERT_EQ(d.violations.size(), 1u);
      EXPECT_EQ(d.violations[0].kind, c.kind);
      EXPECT_FALSE(d.violations[0].detail.empty());
    }
  }
  // Each kind answers with a sense of its own.
  std::vector<Sense> senses;
  // Twelve cases cover six kinds, so six distinct senses show that no two kinds share one.
  for (const Case& c : cases) {
    const Sense s = ViolationSense(c.kind);
    if (std::find(senses.begin(), senses.end(), s) == senses.end()) senses.push_back(s);
  }
  EXPECT_EQ(senses.size(), 6u);
}

// Nothing is demanded of a host that has not read the announcement: the same profile under the
// no-profile flag is taken when the capability block was never read, or arrived cut short.
TEST(SimViolations, OnlyWhatReachedTheHostCounts) {
  for (const bool shortAnswer : {false, true}) {
    Drive d;
    d.vendor.updateFlags = kFlagNoProfile;
    if (shortAnswer) {
      // ShortenNth without a sub-byte hits the first INQUIRY of any kind, here the capability one,
      // cutting its answer to kCipherAt bytes.
      d.ShortenNth(kOpInquiry, 1, kCipherAt);
      Announce(d);
    }
    EXPECT_TRUE(Profile(d, Bytes(kEmptyProfileSize, 0)).Good());
    EXPECT_TRUE(d.violations.empty());
  }
}

TEST(SimMaintenance, EepromCloseAndLs2Nls) {
  Drive d;
  // Sub-code 0x8A writes byte 9 to the EEPROM address in bytes 7..8, 0x01D2, growing the EEPROM to
  // 0x1D3 bytes.
  EXPECT_TRUE(Send(d, {0xDF, 0x8A, 0, 0, 0, 0, 0, 0x01, 0xD2, 0x42}).Good());
  EXPECT_TRUE(Send(d, {0xDF, 0x00, 0x40}).Good());
  // One byte off answers INVALID FIELD and leaves no entry in the maintenance log.
  EXPECT_EQ(Send(d, {0xDF, 0x00, 0x41}), kInvalidField);
  EXPECT_TRUE(Send(d, {0xDF, 0x0A, 0, 0, 0xF0, 0, 0, 0, 0, 0, 0xEE, 0xFA}).Good());
  EXPECT_EQ(Send(d, {0xDF, 0x0A, 0, 0, 0xF0, 0, 0, 0, 0, 0, 0xEE, 0xFB}), kInvalidField);
  EXPECT_EQ(d.vendor.eeprom.size(), 0x1D3u);
  EXPECT_EQ(d.vendor.eeprom[0x1D2], 0x42);
  EXPECT_EQ(d.vendor.maintenance, (std::vector<std::string>{"eeprom 01D2=42", "close", "ls2nls"}));
}

}  // namespace
}  // namespace ternavox::sim
