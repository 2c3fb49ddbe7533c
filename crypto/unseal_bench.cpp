// Figures for the cipher layer: unsealing a 4 MiB image area block by block, and AES-CMAC over
// 64 KiB banks, each next to the same work done by one plain libcrypto call, so the overhead of
// the layer shows as a ratio. Reports only; the figures never make it fail.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "crypto/rijndael.h"
#include "crypto/unseal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kAreaBytes = 4u << 20;  // sealed area of a (4 MiB - 16)-byte image
constexpr std::size_t kBankBytes = 64u << 10;
constexpr std::size_t kChunkBytes = 16u << 10;
constexpr double kMinSeconds = 0.3;
constexpr double kMiB = 1024.0 * 1024.0;

const unsigned char kKey[16] = {0x3C, 0xA1, 0x07, 0x9E, 0x52, 0xD8, 0x6B, 0x10,
                                0xF4, 0x2D, 0x8A, 0xC3, 0x71, 0x0E, 0xB6, 0x95};

// Runs work until kMinSeconds have passed; MiB per second over bytes per round.
double Throughput(std::size_t bytes, const std::function<void()>& work) {
  long rounds = 0;
  const Clock::time_point start = Clock::now();
  double seconds = 0;
  do {
    work();
    ++rounds;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < kMinSeconds);
  return static_cast<double>(bytes) * static_cast<double>(rounds) / kMiB / seconds;
}

void Report(const char* what, double layer, const char* plainWhat, double plain) {
  printf("%-44s %9.1f MiB/s\n", what, layer);
  printf("%-44s %9.1f MiB/s   layer overhead x%.1f\n", plainWhat, plain, plain / layer);
}

bool PlainEcbDecrypt(EVP_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out) {
  int produced = 0;
  return EVP_DecryptInit_ex2(ctx, EVP_aes_128_ecb(), kKey, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
         EVP_DecryptUpdate(ctx, out, &produced, in, static_cast<int>(kAreaBytes)) == 1 &&
         produced == static_cast<int>(kAreaBytes);
}

bool PlainCmac(const unsigned char* message, unsigned char* mac) {
  char cipher[] = "AES-128-CBC";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", cipher, 0),
                               OSSL_PARAM_construct_end()};
  std::size_t produced = 0;
  return EVP_Q_mac(nullptr, "CMAC", nullptr, nullptr, params, kKey, sizeof kKey, message,
                   kBankBytes, mac, 16, &produced) != nullptr &&
         produced == 16;
}

}  // namespace

int main() {
  using namespace ternavox;
  std::vector<unsigned char> area(kAreaBytes);
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<unsigned char>(i * 131 + 7);
  const std::vector<unsigned char> sealed = area;
  std::vector<unsigned char> plainOut(kAreaBytes);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || !PlainEcbDecrypt(ctx, sealed.data(), plainOut.data())) {
    fprintf(stderr, "libcrypto refused AES-128-ECB\n");
    return 1;
  }
  FileDecrypt(area.data(), kKey, static_cast<int>(kAreaBytes - 16));
  const bool unsealAgrees = area == plainOut;

  const double unseal = Throughput(
      kAreaBytes, [&] { FileDecrypt(area.data(), kKey, static_cast<int>(kAreaBytes - 16)); });
  const double plainUnseal =
      Throughput(kAreaBytes, [&] { PlainEcbDecrypt(ctx, sealed.data(), plainOut.data()); });
  EVP_CIPHER_CTX_free(ctx);

  const std::vector<unsigned char> bank(sealed.begin(), sealed.begin() + kBankBytes);
  unsigned char macChunks[16], macOneShot[16], macPlain[16];
  if (!PlainCmac(bank.data(), macPlain)) {
    fprintf(stderr, "libcrypto refused AES-CMAC\n");
    return 1;
  }
  const auto chunked = [&] {
    for (std::size_t c = 0; c < kBankBytes / kChunkBytes; ++c) {
      AES_CMAC2(kKey, bank.data() + c * kChunkBytes, static_cast<int>(kChunkBytes), macChunks,
                c == 0, c + 1 == kBankBytes / kChunkBytes);
    }
  };
  const auto oneShot = [&] {
    AES_CMAC(kKey, bank.data(), static_cast<int>(kBankBytes), macOneShot);
  };
  chunked();
  oneShot();
  const bool macAgrees =
      std::memcmp(macChunks, macPlain, 16) == 0 && std::memcmp(macOneShot, macPlain, 16) == 0;

  const double cmac2 = Throughput(kBankBytes, chunked);
  const double cmac = Throughput(kBankBytes, oneShot);
  const double plainCmac = Throughput(kBankBytes, [&] { PlainCmac(bank.data(), macPlain); });

  printf("Cipher layer throughput (each figure at least %.1f s of work)\n\n", kMinSeconds);
  Report("unseal 4 MiB area (FileDecrypt, per block)", unseal, "same, one EVP_DecryptUpdate",
         plainUnseal);
  Report("CMAC 64 KiB bank (AES_CMAC2, 4 x 16 KiB)", cmac2, "same, one EVP_Q_mac", plainCmac);
  Report("CMAC 64 KiB bank (AES_CMAC, one call)", cmac, "same, one EVP_Q_mac", plainCmac);
  printf("\nresults agree with libcrypto: unseal %s, CMAC %s\n", unsealAgrees ? "yes" : "NO",
         macAgrees ? "yes" : "NO");
  ResetRijndaelState();
  return unsealAgrees && macAgrees ? 0 : 1;
}
