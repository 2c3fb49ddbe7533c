// Image digests: the SHA-256 of every plain image of the package, written by the packing tool into
// their own section of the program's data, .ternavox_digest. The program as built carries zeros
// there. When the section is filled, the program checks the unsealed images against it at start-up,
// before any drive is listed, so damaged key material or a damaged image never reaches a drive. A
// plain package without digests is taken as it is; a sealed one is refused at start-up, since
// nothing else could tell images unsealed under damaged key material from the real ones.
#pragma once

#include <cstddef>

#include "package/package.h"

namespace ternavox {

constexpr const char* kDigestSectionName = ".ternavox_digest";
constexpr int kImageDigestSize = 32;  // SHA-256
constexpr std::size_t kDigestSectionSize = kMaxImages * kImageDigestSize;

struct DigestSection {
  unsigned char sha256[kMaxImages][kImageDigestSize];  // image 1 first
};

// The digests as the program carries them (live in .ternavox_digest).
extern DigestSection gDigest;

// True when any byte of d is not zero.
bool DigestFilled(const DigestSection& d);
// SHA-256 of size bytes at data into out (32 bytes); 1, or 0 when libcrypto refused.
int ImageDigest(const unsigned char* data, long size, unsigned char* out);
// Fills d with the digests of the plain images of p that its image count names, zero past them;
// 1, or 0 when libcrypto refused. p must have passed CheckPackageSection.
int ComputeImageDigests(const PackageSection& p, DigestSection& d);
// False, with a one-line reason, when p is sealed and d holds no digest at all.
bool CheckDigestsPresent(const PackageSection& p, const DigestSection& d, char* reason,
                         std::size_t reasonSize);
// When d is filled, checks the plain images of p against it: every image in use must have its
// digest and every slot past the image count must be zero. True when d is zero or all agree;
// otherwise writes a one-line reason and returns false.
bool CheckImageDigests(const PackageSection& p, const DigestSection& d, char* reason,
                       std::size_t reasonSize);

}  // namespace ternavox
