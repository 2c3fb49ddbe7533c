// Figures for the cipher layer: unsealing a 4 MiB image area, and AES-CMAC over 64 KiB banks
// (in 16 KiB chunks and in one call), each next to the same work done by one plain libcrypto call,
// so the overhead of the layer shows as a ratio. The machine may be shared: the layer and the plain
// call take turns, several rounds each, and each keeps its best round. Reports only; the figures
// never make it fail.
#include <openssl/evp.h>

#include <algorithm>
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
constexpr double kRoundSeconds = 0.1;
constexpr int kRounds = 7;
constexpr double kMiB = 1024.0 * 1024.0;

const unsigned char kKey[16] = {0x3C, 0xA1, 0x07, 0x9E, 0x52, 0xD8, 0x6B, 0x10,
                                0xF4, 0x2D, 0x8A, 0xC3, 0x71, 0x0E, 0xB6, 0x95};

// Runs work until kRoundSeconds have passed; MiB per second over bytes per call.
double Round(std::size_t bytes, const std::function<void()>& work) {
  long calls = 0;
  const Clock::time_point start = Clock::now();
  double seconds = 0;
  do {
    work();
    ++calls;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < kRoundSeconds);
  return static_cast<double>(bytes) * static_cast<double>(calls) / kMiB / seconds;
}

// The layer's and the plain call's best throughput over kRounds rounds taken in turn.
struct Pair {
  double layer = 0;
  double plain = 0;
};

Pair Compare(std::size_t bytes, const std::function<void()>& layer,
             const std::function<void()>& plain) {
  Pair best;
  for (int r = 0; r < kRounds; ++r) {
    best.layer = std::max(best.layer, Round(bytes, layer));
    best.plain = std::max(best.plain, Round(bytes, plain));
  }
  return best;
}

void Report(const char* what, const char* plainWhat, const Pair& p) {
  printf("%-44s %9.1f MiB/s\n", what, p.layer);
  printf("%-44s %9.1f MiB/s   layer overhead x%.2f\n", plainWhat, p.plain, p.plain / p.layer);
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

  const Pair unseal = Compare(
      kAreaBytes, [&] { FileDecrypt(area.data(), kKey, static_cast<int>(kAreaBytes - 16)); },
      [&] { PlainEcbDecrypt(ctx, sealed.data(), plainOut.data()); });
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

  const auto plainCmac = [&] { PlainCmac(bank.data(), macPlain); };
  const Pair cmac2 = Compare(kBankBytes, chunked, plainCmac);
  const Pair cmac = Compare(kBankBytes, oneShot, plainCmac);

  printf("Cipher layer throughput (best of %d rounds of %.1f s each, taken in turn)\n\n", kRounds,
         kRoundSeconds);
  Report("unseal 4 MiB area (FileDecrypt)", "same, one EVP_DecryptUpdate", unseal);
  Report("CMAC 64 KiB bank (AES_CMAC2, 4 x 16 KiB)", "same, one EVP_Q_mac", cmac2);
  Report("CMAC 64 KiB bank (AES_CMAC, one call)", "same, one EVP_Q_mac", cmac);
  printf("\nresults agree with libcrypto: unseal %s, CMAC %s\n", unsealAgrees ? "yes" : "NO",
         macAgrees ? "yes" : "NO");
  ResetCryptoState();
  return unsealAgrees && macAgrees ? 0 : 1;
}
