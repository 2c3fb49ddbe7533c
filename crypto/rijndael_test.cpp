/*
 * Tests the transfer cipher and the MAC engine against published vectors (NIST SP 800-38A for ECB,
 * CBC and CFB, RFC 4493 for AES-CMAC) and against the drive's own cipher in sim. Each test starts
 * from program state and, on teardown, checks that a reset brings everything back to it, so no
 * chain or MAC state leaks between tests. The chain is read after calls through Chain(), and the
 * incremental MAC is checked both by its result and by CMC_X between chunks. Calls follow the
 * order the cipher needs: MakeKey first, then Encrypt or Decrypt, which go on from the chain left
 * behind.
 */
#include "crypto/rijndael.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/entry.h"
#include "sim/cipher.h"
#include "tests/support/harness.h"
#include "tests/support/hex.h"
#include "tests/support/package_builder.h"

namespace ternavox::testing {
namespace {

using Bytes = std::vector<uint8_t>;

class RijndaelTest : public ::testing::Test {
 protected:
  // The chain and the MAC running value persist across calls, so each test needs a clean start.
  void SetUp() override { ResetProgramState(); }
  void TearDown() override {
    ResetProgramState();
    // After the reset, every record must equal its start value, with every libcrypto context
    // freed.
    ExpectStateAtStart();
  }
};

// A copy of bytes [from, to); callers keep to within the vector's size.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// Only the first m_blockSize bytes of m_chain are used, and that is 16 after MakeKey with 16, 16.
Bytes Chain() {
  return Bytes(m_chain, m_chain + 16);
}

// NIST SP 800-38A, appendix F: AES-128 key, IV and the four plaintext blocks.
const Bytes kKey = Hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kIv = Hex("000102030405060708090a0b0c0d0e0f");
const Bytes kPlain =
    Hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const Bytes kEcb = Hex(  // F.1.1
    "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
    "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4");
const Bytes kCbc = Hex(  // F.2.1 and F.2.2
    "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
const Bytes kCfb = Hex(  // F.3.13 and F.3.14
    "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
    "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6");

struct ModeCase {
  int mode;
  const Bytes* cipher;
  bool chains;  // the chain follows the ciphertext; otherwise it keeps the IV
};

// 3 and -1 are not mode codes, so they act as ECB: they expect the ECB ciphertext and a chain
// still holding the IV.
const ModeCase kModeCases[] = {
    {kModeCBC, &kCbc, true}, {kModeECB, &kEcb, false}, {kModeCFB, &kCfb, true},
    {3, &kEcb, false},       {-1, &kEcb, false},
};

TEST_F(RijndaelTest, Sp80038aVectorsInEveryMode) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    Bytes out(64, 0);
    // Re-keying before each direction restarts the stream from the IV; without it, Decrypt would
    // go on from the last ciphertext block.
    MakeKey(kKey.data(), kIv.data(), 16, 16);
    Encrypt(kPlain.data(), out.data(), 64, c.mode);
    EXPECT_EQ(out, *c.cipher);
    // With chaining, the chain ends at the fourth ciphertext block, bytes 48 to 64.
    EXPECT_EQ(Chain(), c.chains ? Slice(*c.cipher, 48, 64) : kIv);

    Bytes back(64, 0);
    MakeKey(kKey.data(), kIv.data(), 16, 16);
    Decrypt(c.cipher->data(), back.data(), 64, c.mode);
    EXPECT_EQ(back, kPlain);
    EXPECT_EQ(Chain(), c.chains ? Slice(*c.cipher, 48, 64) : kIv);
  }
  // AES-128 takes 10 rounds.
  EXPECT_EQ(m_iROUNDS, 10);
  EXPECT_EQ(bRijndaelFault, 0);
}

TEST_F(RijndaelTest, ChainPersistsAcrossCallsUntilMakeKey) {
  for (int mode : {kModeCBC, kModeCFB}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Bytes whole(32, 0);
    MakeKey(kKey.data(), kIv.data(), 16, 16);
    Encrypt(kPlain.data(), whole.data(), 32, mode);

    Bytes split(32, 0);
    MakeKey(kKey.data(), kIv.data(), 16, 16);
    // Two 16-byte calls give the same bytes as one 32-byte call, because the chain carries the
    // first ciphertext block into the second call.
    Encrypt(kPlain.data(), split.data(), 16, mode);
    Encrypt(kPlain.data() + 16, split.data() + 16, 16, mode);
    EXPECT_EQ(split, whole);

    Bytes back(32, 0);
    MakeKey(kKey.data(), kIv.data(), 16, 16);
    Decrypt(whole.data(), back.data(), 16, mode);
    Decrypt(whole.data() + 16, back.data() + 16, 16, mode);
    EXPECT_EQ(back, Slice(kPlain, 0, 32));

    // Re-keying starts the stream again from the IV.
    Bytes restarted(16, 0);
    MakeKey(kKey.data(), kIv.data(), 16, 16);
    Encrypt(kPlain.data(), restarted.data(), 16, mode);
    MakeKey(kKey.data(), kIv.data(), 16, 16);
    // This MakeKey puts the chain back to the IV, so the second block is enciphered as the first
    // block of a new stream, not as the stream's second block.
    Encrypt(kPlain.data() + 16, restarted.data(), 16, mode);
    EXPECT_NE(restarted, Slice(whole, 16, 32));
    Bytes fresh(16, 0);
    MakeKey(kKey.data(), kIv.data(), 16, 16);
    Encrypt(kPlain.data() + 16, fresh.data(), 16, mode);
    EXPECT_EQ(restarted, fresh);
  }
}

// Of 20 bytes, only one whole block is processed; bytes 16 to 20 keep the filler 0xC5. In both
// directions the chain ends at the first CBC ciphertext block.
TEST_F(RijndaelTest, TrailingPartialBlockIsNeitherReadNorWritten) {
  for (bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt ? "Encrypt" : "Decrypt");
    Bytes in = encrypt ? Slice(kPlain, 0, 20) : Slice(kCbc, 0, 20);
    Bytes out(20, 0xC5);
    MakeKey(kKey.data(), kIv.data(), 16, 16);
    if (encrypt) {
      Encrypt(in.data(), out.data(), 20, kModeCBC);
    } else {
      Decrypt(in.data(), out.data(), 20, kModeCBC);
    }
    EXPECT_EQ(Slice(out, 0, 16), encrypt ? Slice(kCbc, 0, 16) : Slice(kPlain, 0, 16));
    EXPECT_EQ(Slice(out, 16, 20), Bytes(4, 0xC5));
    EXPECT_EQ(Chain(), Slice(kCbc, 0, 16));
  }
}

TEST_F(RijndaelTest, SingleBlocksAndXor) {
  MakeKey(kKey.data(), kIv.data(), 16, 16);
  Bytes out(16, 0);
  EncryptBlock(kPlain.data(), out.data());
  EXPECT_EQ(out, Slice(kEcb, 0, 16));
  DecryptBlock(kEcb.data() + 16, out.data());
  EXPECT_EQ(out, Slice(kPlain, 16, 32));
  // Single-block calls neither read nor move the chain.
  EXPECT_EQ(Chain(), kIv);

  Bytes a = Slice(kPlain, 0, 16);
  Xor(a.data(), kIv.data());
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(a[i], kPlain[i] ^ kIv[i]);
}

// The four examples of RFC 4493.
struct CmacCase {
  int length;
  const char* mac;
};

// The lengths cover an empty message, one whole block, a partial last block (40 = 2 blocks + 8)
// and four whole blocks.
const CmacCase kCmacCases[] = {
    {0, "bb1d6929e95937287fa37d129b756746"},
    {16, "070a16b46b4d4144f79bdd9dd04a287c"},
    {40, "dfa66747de9ae63030ca32611497c827"},
    {64, "51f0bebf7e3b9d92fc49741779363cfe"},
};

TEST_F(RijndaelTest, Rfc4493Examples) {
  Bytes k1(16), k2(16);
  generate_subkey(kKey.data(), k1.data(), k2.data());
  EXPECT_EQ(k1, Hex("fbeed618357133667c85e08f7236a8de"));
  EXPECT_EQ(k2, Hex("f7ddac306ae266ccf90bc11ee46d513b"));

  for (const CmacCase& c : kCmacCases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    Bytes mac(16, 0);
    AES_CMAC(kKey.data(), kPlain.data(), c.length, mac.data());
    EXPECT_EQ(mac, Hex(c.mac));

    // The MAC directly behind the message in the same buffer.
    Bytes buf = Slice(kPlain, 0, static_cast<std::size_t>(c.length));
    buf.resize(buf.size() + 16, 0);
    // With length 0, the MAC lands at the start of the buffer.
    AES_CMAC(kKey.data(), buf.data(), c.length, buf.data() + c.length);
    EXPECT_EQ(Slice(buf, buf.size() - 16, buf.size()), Hex(c.mac));
  }
  EXPECT_EQ(bRijndaelFault, 0);
}

TEST_F(RijndaelTest, IncrementalMacOverChunksEqualsOneShot) {
  // The 65536 bytes are taken in four 16384-byte chunks; mac starts as 0xA1 filler so that any
  // write before the last chunk shows.
  const Bytes bank = PatternBytes(65536, 7);
  Bytes expected(16);
  AES_CMAC(kKey.data(), bank.data(), 65536, expected.data());

  Bytes mac(16, 0xA1);
  for (int c = 0; c < 4; ++c) {
    AES_CMAC2(kKey.data(), bank.data() + c * 16384, 16384, mac.data(), c == 0, c == 3);
    if (c < 3) {
      EXPECT_EQ(mac, Bytes(16, 0xA1)) << "chunk " << c;
    }
  }
  EXPECT_EQ(mac, expected);

  // A second message opened with first starts from scratch.
  AES_CMAC2(kKey.data(), kPlain.data(), 64, mac.data(), 1, 1);
  EXPECT_EQ(mac, Hex("51f0bebf7e3b9d92fc49741779363cfe"));
}

// Copies the first 16 bytes; b must hold at least 16.
sim::CipherKey Key16(const Bytes& b) {
  sim::CipherKey k{};
  std::copy(b.begin(), b.begin() + 16, k.begin());
  return k;
}

// The CBC-MAC running value over whole blocks, from chain: the last block of their CBC
// encryption, by the drive's own cipher.
Bytes RunningValue(const uint8_t* data, std::size_t length, const Bytes& chain = Bytes(16, 0)) {
  // CBC-enciphers a copy in place with chain as IV and returns its last block; length is a
  // multiple of 16 and at least 16.
  Bytes copy(data, data + length);
  EXPECT_TRUE(sim::CbcInPlace(Key16(kKey), Key16(chain), copy.data(), length, true));
  return Slice(copy, length - 16, length);
}

// However a message is cut into chunks of whole blocks, the MAC is the drive's AES-CMAC of the
// whole, and between chunks CMC_X holds the running value of what came so far.
TEST_F(RijndaelTest, IncrementalMacOverAnyChunkingEqualsTheDrivesMac) {
  const Bytes message = PatternBytes(65536, 9);
  Bytes expected(16);
  ASSERT_TRUE(sim::Cmac(Key16(kKey), message.data(), message.size(), expected.data()));
  const std::vector<std::vector<std::size_t>> chunkings = {
      {65536}, {16384, 16384, 16384, 16384}, {16, 65520}, {48, 4096, 61376, 16}, {65520, 16}};
  for (const std::vector<std::size_t>& chunks : chunkings) {
    SCOPED_TRACE(::testing::PrintToString(chunks));
    Bytes mac(16, 0xA1);
    std::size_t offset = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      const bool last = c + 1 == chunks.size();
      AES_CMAC2(kKey.data(), message.data() + offset, static_cast<int>(chunks[c]), mac.data(),
                c == 0, last);
      offset += chunks[c];
      if (!last) {
        EXPECT_EQ(mac, Bytes(16, 0xA1)) << "chunk " << c;
        // Between chunks CMC_X is the CBC-MAC from a zero IV of the offset bytes taken so far.
        EXPECT_EQ(Bytes(CMC_X, CMC_X + 16), RunningValue(message.data(), offset)) << "chunk " << c;
      }
    }
    EXPECT_EQ(mac, expected);
    // After the last chunk, CMC_X holds the finished MAC itself.
    EXPECT_EQ(Bytes(CMC_X, CMC_X + 16), expected);
  }
  EXPECT_EQ(bRijndaelFault, 0);
}

// The running value is the whole state between calls: a call without first continues from a
// finished MAC, and a last call without a whole block hands over the running value as it stands.
TEST_F(RijndaelTest, IncrementalMacGoesOnFromItsRunningValue) {
  Bytes mac(16, 0);
  AES_CMAC2(kKey.data(), kPlain.data(), 16, mac.data(), 1, 1);
  EXPECT_EQ(mac, Hex("070a16b46b4d4144f79bdd9dd04a287c"));
  const Bytes k1 = Hex("fbeed618357133667c85e08f7236a8de");  // RFC 4493 subkeys of the key
  EXPECT_EQ(Bytes(CMC_K1, CMC_K1 + 16), k1);
  EXPECT_EQ(Bytes(CMC_K2, CMC_K2 + 16), Hex("f7ddac306ae266ccf90bc11ee46d513b"));

  // Expected continuation: the next two blocks, with the last XORed with K1 because the final
  // block is taken as complete, CBC-enciphered from the finished MAC as chain.
  Bytes next = Slice(kPlain, 16, 48);
  for (std::size_t i = 0; i < 16; ++i) next[16 + i] ^= k1[i];
  const Bytes continued = RunningValue(next.data(), 32, mac);
  AES_CMAC2(kKey.data(), kPlain.data() + 16, 32, mac.data(), 0, 1);
  EXPECT_EQ(mac, continued);

  AES_CMAC2(kKey.data(), kPlain.data(), 32, mac.data(), 1, 0);
  // An 8-byte last chunk has no whole block, so mac receives the running value after 32 bytes,
  // with no subkey applied.
  AES_CMAC2(kKey.data(), kPlain.data() + 32, 8, mac.data(), 0, 1);
  EXPECT_EQ(mac, RunningValue(kPlain.data(), 32));
  EXPECT_EQ(bRijndaelFault, 0);
}

TEST_F(RijndaelTest, IncrementalMacUsesOnlyWholeBlocksOfAChunk) {
  Bytes mac(16, 0);
  // Only the first 16 of 20 bytes count, so the MAC equals the RFC's 16-byte example.
  AES_CMAC2(kKey.data(), kPlain.data(), 20, mac.data(), 1, 1);
  EXPECT_EQ(mac, Hex("070a16b46b4d4144f79bdd9dd04a287c"));

  // 16 + 20 bytes: the tail of the second chunk takes no part.
  AES_CMAC2(kKey.data(), kPlain.data(), 16, mac.data(), 1, 0);
  AES_CMAC2(kKey.data(), kPlain.data() + 16, 20, mac.data(), 0, 1);
  Bytes expected(16);
  AES_CMAC(kKey.data(), kPlain.data(), 32, expected.data());
  EXPECT_EQ(mac, expected);
}

TEST_F(RijndaelTest, MacOfDataRestartsTheTransferStream) {
  const Bytes otherIv = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  Bytes out(64);
  // A stream under another IV is left running, so that AES_CMAC_Data must restart it.
  MakeKey(kKey.data(), otherIv.data(), 16, 16);
  Encrypt(kPlain.data(), out.data(), 64, kModeCBC);

  Bytes mac(16);
  AES_CMAC_Data(kPlain.data(), 40, mac.data(), kIv.data(), kKey.data());
  EXPECT_EQ(mac, Hex("dfa66747de9ae63030ca32611497c827"));
  // AES_CMAC_Data re-keyed with kIv, so the CBC that follows reproduces the F.2.1 vectors from the
  // start.
  EXPECT_EQ(Chain(), kIv);
  Encrypt(kPlain.data(), out.data(), 64, kModeCBC);
  EXPECT_EQ(out, kCbc);
}

TEST_F(RijndaelTest, ResetPutsTheContextBackToProgramStart) {
  MakeKey(kKey.data(), kIv.data(), 16, 16);
  Bytes out(64), mac(16);
  Encrypt(kPlain.data(), out.data(), 64, kModeCBC);
  AES_CMAC2(kKey.data(), kPlain.data(), 32, mac.data(), 1, 0);

  // The reset clears the chain, the running value, the subkeys, the rounds and the block size, and
  // frees every context.
  ResetProgramState();
  EXPECT_EQ(Chain(), Bytes(16, 0));
  EXPECT_EQ(Bytes(CMC_X, CMC_X + 16), Bytes(16, 0));
  EXPECT_EQ(Bytes(CMC_K1, CMC_K1 + 16), Bytes(16, 0));
  EXPECT_EQ(m_iROUNDS, 0);
  EXPECT_EQ(m_blockSize, 0);
  EXPECT_EQ(m_Ke.ctx, nullptr);
  EXPECT_EQ(CMC_Cipher.ctx, nullptr);
  EXPECT_EQ(CMC_Chain.ctx, nullptr);
}

TEST_F(RijndaelTest, UnsupportedLengthsAreAFault) {
  Bytes key(32, 1);
  // A 32-byte key is refused: the fault is set and no rounds are set up.
  MakeKey(key.data(), kIv.data(), 32, 16);
  EXPECT_EQ(bRijndaelFault, 1);
  EXPECT_EQ(m_iROUNDS, 0);
}

}  // namespace
}  // namespace ternavox::testing
