// Building a package section from a manifest, and reading one back out of a program (inspect,
// extract, verify). Every layout fact comes from the program's own package code (package/), the
// sealing from its crypto module and the digests from crypto/digest.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "driveupdate/profiles.h"
#include "package/package.h"
#include "tools/pack/manifest.h"
#include "tools/pack/program_file.h"

namespace ternavox::pack {

// Gives the bytes of a file the manifest names (key: the manifest key, line: where it is named,
// for messages); the default reads it from the manifest's folder.
using FileSource = std::function<std::vector<uint8_t>(const std::string& file, int line)>;
// Fills size bytes with fresh key material.
using RandomSource = std::function<void(uint8_t* out, std::size_t size)>;

// The system's random source (getrandom); throws PackError when it fails.
void SystemRandom(uint8_t* out, std::size_t size);

struct BuiltPackage {
  std::unique_ptr<PackageSection> section;   // as stored: sealed when the manifest says so
  std::unique_ptr<DigestSection> digest;     // SHA-256 of every plain image
  std::unique_ptr<ProfileSection> profiles;  // null when the manifest names none
  std::string manifestPath;                  // for messages
};

// What build may do with a program that is not as built.
struct WriteChoices {
  bool replace = false;       // the program holds a package already: write the new one over it
  bool keepProfiles = false;  // the manifest names no profile tables: keep the program's
};

// Builds the sections from a manifest; refuses (PackError naming the manifest line) everything
// the program's start-up check would refuse, texts too long, bounds that no revision passes,
// rules that can never match, an image that fits every drive unless the manifest says any_drive,
// and an image that no rule can choose.
BuiltPackage BuildPackage(const Manifest& m, const FileSource& files = {},
                          const RandomSource& random = SystemRandom);
// Writes a built package into a copy of the program and saves it at out; the copy is checked as
// the program checks itself at start-up before it is written. Refuses a program that holds a
// package already unless choices.replace, and one that carries profile tables when the manifest
// names none unless choices.keepProfiles, so old tables never go into a new package unnoticed.
void WriteBuiltProgram(const std::string& programPath, const BuiltPackage& built,
                       const std::string& out, const WriteChoices& choices = {});

// Which drives can reach each image of a package, judged from the package alone: matching's text
// tests on the rows, and the variant and format letters on which the model guards' verdicts turn.
struct ImageReach {
  bool noRules = false;      // its first row is empty: every drive takes it, no guard is asked
  int openRule = -1;         // a rule that names no vendor, product or revision (row), or -1
  bool chosen = true;        // some drive can take it
  std::vector<int> takenBy;  // when not chosen: earlier images that take every drive it fits
};
// One entry per image of the package's image count.
std::vector<ImageReach> JudgeImages(const PackageSection& p);
// Why image n can never be chosen, as one phrase ("no rule can choose it: ..."); reach[n].chosen
// must be false.
std::string UnchosenReason(const std::vector<ImageReach>& reach, int n);

// A program's package as its file holds it.
struct ProgramPackage {
  std::string path;
  std::unique_ptr<PackageSection> stored;    // as in the file
  std::unique_ptr<PackageSection> plain;     // unsealed; null when the check failed
  PackageCheck check;                        // the start-up check of the stored section
  std::string checkReason;                   // its reason when it failed
  bool unsealed = true;                      // false when libcrypto refused to unseal
  bool hasDigest = false;                    // the program has the digest section
  std::unique_ptr<DigestSection> digest;     // zero when it has none
  bool hasProfiles = false;                  // the program has the profile section
  std::unique_ptr<ProfileSection> profiles;  // zero when it has none
};

ProgramPackage ReadProgramPackage(const std::string& programPath);
// The same from sections in memory; a null digest or profile section counts as missing.
ProgramPackage PackageFromSections(const std::string& path, const PackageSection& stored,
                                   const DigestSection* digest, const ProfileSection* profiles);

// True when the section holds no image at all (the program as built).
bool Unfilled(const PackageSection& p);
// True when any byte of the profile tables is not zero.
bool ProfilesPresent(const ProfileSection& t);

// A manifest that describes the package, with the files it names (name -> bytes): the plain
// images, the key material, the profile tables and, when the fields alone cannot give the section
// back byte for byte, the plain section as base. Building it into the same program gives the same
// package section; throws PackError when no manifest can (a malformed package).
struct Extracted {
  Manifest manifest;
  std::map<std::string, std::vector<uint8_t>> files;
};
Extracted ExtractPackage(const ProgramPackage& program);
// The manifest fields and files alone, without the check that they give the section back (what
// inspect shows); the package must have passed the start-up check.
Extracted DescribePackage(const ProgramPackage& program);

// The problems the program's start-up check, the digest check, the rule checks and the profile
// table check find in a program's package, one line each; empty when it is clean.
std::vector<std::string> VerifyPackage(const ProgramPackage& program);

}  // namespace ternavox::pack
