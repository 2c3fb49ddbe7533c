/*
 * Computes the SHA-256 of each plain image of a package and checks it against the table carried in
 * the .ternavox_digest section. An all-zero table counts as empty. CheckDigestsPresent refuses a
 * sealed package with an empty table. CheckImageDigests recomputes every digest and compares all
 * kMaxImages slots, so a digest standing past the image count also fails.
 */
#include "crypto/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace ternavox {

// The table must fill the section exactly, with no padding between rows.
static_assert(sizeof(DigestSection) == kDigestSectionSize);

__attribute__((section(".ternavox_digest"))) DigestSection gDigest = {};

bool DigestFilled(const DigestSection& d) {
  const unsigned char* bytes = &d.sha256[0][0];
  for (std::size_t i = 0; i < sizeof d; ++i) {
    if (bytes[i] != 0) return true;
  }
  return false;
}

int ImageDigest(const unsigned char* data, long size, unsigned char* out) {
  unsigned int produced = 0;
  // A negative size, or a result that is not 32 bytes long, gives 0 just as a refusal does.
  return size >= 0 &&
                 EVP_Digest(data, static_cast<std::size_t>(size), out, &produced, EVP_sha256(),
                            nullptr) == 1 &&
                 produced == kImageDigestSize
             ? 1
             : 0;
}

int ComputeImageDigests(const PackageSection& p, DigestSection& d) {
  // Zeroing first leaves every slot past the image count zero, and CheckImageDigests compares
  // against those zeros.
  std::memset(&d, 0, sizeof d);
  for (int n = 0; n < ImageCount(p) && n < kMaxImages; ++n) {
    if (!ImageDigest(p.BinBuf + ImageStart(p, n), ImageSize(p, n), d.sha256[n])) return 0;
  }
  return 1;
}

bool CheckDigestsPresent(const PackageSection& p, const DigestSection& d, char* reason,
                         std::size_t reasonSize) {
  if (!PackageSealed(p) || DigestFilled(d)) return true;
  snprintf(reason, reasonSize,
           "the images are sealed but %s holds no digest of them, so a damaged key would go "
           "unnoticed",
           kDigestSectionName);
  return false;
}

bool CheckImageDigests(const PackageSection& p, const DigestSection& d, char* reason,
                       std::size_t reasonSize) {
  if (!DigestFilled(d)) return true;
  DigestSection actual;
  if (!ComputeImageDigests(p, actual)) {
    snprintf(reason, reasonSize, "the image digests cannot be computed: libcrypto refused SHA-256");
    return false;
  }
  for (int n = 0; n < kMaxImages; ++n) {
    if (std::memcmp(actual.sha256[n], d.sha256[n], kImageDigestSize) == 0) continue;
    // A slot past the image count can only differ because d holds a digest there.
    if (n < ImageCount(p)) {
      snprintf(reason, reasonSize,
               "image %d does not match its digest (damaged image or key material)", n + 1);
    } else {
      snprintf(reason, reasonSize, "the digest names image %d, which the package does not hold",
               n + 1);
    }
    return false;
  }
  return true;
}

}  // namespace ternavox
