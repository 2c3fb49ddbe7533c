/*
 * Checks the decryptor against the FIPS-197 AES-128 example. AES_128 enciphers the plain block to
 * the known ciphertext. After AES and SetCipherKey, BlockDecrypt recovers that block in place and
 * between buffers at offsets. Each test starts from ResetProgramState, and TearDown resets again
 * and expects the starting state.
 */
#include "crypto/aes.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/rijndael.h"
#include "driver/entry.h"
#include "tests/support/harness.h"
#include "tests/support/hex.h"

namespace ternavox::testing {
namespace {

class AesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override {
    ResetProgramState();
    ExpectStateAtStart();
  }
};

// The AES-128 example of FIPS-197, appendix C.1.
const std::vector<uint8_t> kKey = Hex("000102030405060708090a0b0c0d0e0f");
const std::vector<uint8_t> kPlain = Hex("00112233445566778899aabbccddeeff");
const std::vector<uint8_t> kCipher = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");

TEST_F(AesTest, Fips197ExampleThereAndBack) {
  // Filled with 0xEE so that a call writing nothing cannot pass.
  std::vector<uint8_t> out(16, 0xEE);
  AES_128(kKey.data(), kPlain.data(), out.data());
  EXPECT_EQ(out, kCipher);

  AES();
  SetCipherKey(kKey.data());
  EXPECT_EQ(Nr, 10);
  // In place, at an offset, with neighbours that must stay as they are.
  std::vector<uint8_t> buf(40, 0x5A);
  std::copy(kCipher.begin(), kCipher.end(), buf.begin() + 7);
  BlockDecrypt(buf.data(), buf.data(), 7, 7);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 7, buf.begin() + 23), kPlain);
  // Only the 16 bytes at offset 7 may change: bytes 0..6 and 23..39 stay 0x5A.
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 7), std::vector<uint8_t>(7, 0x5A));
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 23, buf.end()), std::vector<uint8_t>(17, 0x5A));

  // From one buffer to another at different offsets, the key kept from before.
  std::vector<uint8_t> in(20, 0);
  std::copy(kCipher.begin(), kCipher.end(), in.begin() + 4);
  std::vector<uint8_t> to(18, 0);
  BlockDecrypt(to.data(), in.data(), 2, 4);
  EXPECT_EQ(std::vector<uint8_t>(to.begin() + 2, to.end()), kPlain);
  EXPECT_EQ(bAESFault, 0);
}

TEST_F(AesTest, RekeyingReplacesTheKey) {
  const std::vector<uint8_t> other = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  AES();
  SetCipherKey(other.data());
  // The second key must fully replace the first, so kCipher deciphers to kPlain under kKey alone.
  AES();
  SetCipherKey(kKey.data());
  std::vector<uint8_t> block = kCipher;
  BlockDecrypt(block.data(), block.data(), 0, 0);
  EXPECT_EQ(block, kPlain);

  // The reset frees the context and zeroes Nr.
  ResetProgramState();
  EXPECT_EQ(Nr, 0);
  EXPECT_EQ(rkey.ctx, nullptr);
}

}  // namespace
}  // namespace ternavox::testing
