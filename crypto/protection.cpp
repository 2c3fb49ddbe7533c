#include "crypto/protection.h"

#include <cstdio>
#include <cstring>

#include "drive/discovery.h"
#include "package/package.h"
#include "package/params.h"

namespace ternavox {

unsigned char pInitVec[kAesBlockSize];
unsigned char pSecKey[kAesBlockSize];
unsigned char pMAC[kAesBlockSize];

namespace {

// The MAC rule distinguishes models only for images sent in this many banks.
constexpr int kRuleBankCount = 16;
// The bank whose commit carries the MAC in every restricted case.
constexpr int kMiddleBank = 7;
constexpr int kLastBank = kRuleBankCount - 1;

constexpr int kRevisionLength = 4;  // firmware and boot-code revisions compare over 4 characters

// Models whose MAC rule follows the firmware revisions.
constexpr const char* kRevisionRuleModels[] = {"qz      DVD A  QM3A7RT  ",
                                               "qz      DVD D  QM3D7RT  "};
// Models whose MAC rule follows the boot-code revisions.
constexpr const char* kBootRuleModels[] = {"qz      DVD A  QN3A2RT  ", "qz      DVD D  QN3D2RT  "};

struct RevisionRange {
  const char* low;
  const char* high;
};
// Firmware revisions the revision rule knows (bounds included).
constexpr RevisionRange kKnownRevisions[] = {{"RKP1", "RKP3"}, {"PKP1", "PKP3"}};
// A current revision the revision rule knows besides the ranges.
constexpr const char* kKnownCurrentRevision = "0KPQ";

// The boot-code rule's package: one of these firmware revisions with this boot-code revision.
constexpr const char* kSpecialNewRevisions[] = {"FKP1", "2KP1"};
constexpr const char* kSpecialNewBootRevision = "0KPR";

// Boot code of the new style: "0K..R" or "0A..R", or a second character other than K and A.
constexpr char kBootStylePrefix = '0';
constexpr char kBootStyleK = 'K';
constexpr char kBootStyleA = 'A';
constexpr char kBootStyleMark = 'R';

constexpr const char kOtherCountMessage[] = "Verifying firmware ... please wait \n";

// Which commits carry the MAC.
enum class MacBanks { Middle, MiddleToLast, FirstToMiddle, Every };

// Outcome of a model's rule: the commits with the MAC and the message for bank 0 (null: none).
struct MacRule {
  MacBanks banks;
  const char* message;
};

// Rows indexed by (first test ? 0 : 2) + (second test ? 0 : 1).
constexpr MacRule kRevisionRule[] = {
    {MacBanks::Middle, "Verifying firmware . \n"},
    {MacBanks::MiddleToLast, "Verifying firmware .. \n"},
    {MacBanks::FirstToMiddle, "Verifying firmware ... \n"},
    {MacBanks::Every, nullptr},
};
constexpr MacRule kBootRule[] = {
    {MacBanks::Middle, "Verifying firmware .... \n"},
    {MacBanks::MiddleToLast, "Verifying firmware ..... \n"},
    {MacBanks::FirstToMiddle, "Verifying firmware ...... \n"},
    {MacBanks::Every, nullptr},
};

template <std::size_t N>
bool IsOneOf(const char* text, const char* const (&list)[N], std::size_t length) {
  for (const char* entry : list) {
    if (std::strncmp(text, entry, length) == 0) return true;
  }
  return false;
}

bool IsKnownRevision(const char* revision) {
  for (const RevisionRange& r : kKnownRevisions) {
    if (std::strncmp(revision, r.low, kRevisionLength) >= 0 &&
        std::strncmp(revision, r.high, kRevisionLength) <= 0) {
      return true;
    }
  }
  return false;
}

const MacRule& Pick(const MacRule (&rule)[4], bool first, bool second) {
  return rule[(first ? 0 : 2) + (second ? 0 : 1)];
}

const MacRule& RevisionRule() {
  const char* current = InquiryString + kIdRevisionOffset;
  const bool currentKnown = IsKnownRevision(current) ||
                            std::strncmp(current, kKnownCurrentRevision, kRevisionLength) == 0;
  return Pick(kRevisionRule, currentKnown, IsKnownRevision(NewRevision(iWhichBin)));
}

const MacRule& BootRule(const unsigned char* boot) {
  const bool newStyle =
      (boot[0] == kBootStylePrefix && (boot[1] == kBootStyleK || boot[1] == kBootStyleA) &&
       boot[3] == kBootStyleMark) ||
      (boot[1] != kBootStyleK && boot[1] != kBootStyleA);
  const bool special =
      IsOneOf(NewRevision(iWhichBin), kSpecialNewRevisions, kRevisionLength) &&
      std::strncmp(NewBootRevision(iWhichBin), kSpecialNewBootRevision, kRevisionLength) == 0;
  return Pick(kBootRule, newStyle, special);
}

bool CarriesMac(MacBanks banks, int bank) {
  switch (banks) {
    case MacBanks::Middle:
      return bank == kMiddleBank;
    case MacBanks::MiddleToLast:
      return bank >= kMiddleBank && bank <= kLastBank;
    case MacBanks::FirstToMiddle:
      return bank >= 0 && bank <= kMiddleBank;
    case MacBanks::Every:
      break;
  }
  return true;
}

}  // namespace

// 1 when the commit of bank goes without the MAC, 0 when it carries pMAC.
int NotSendCmac(int bankCount, int bank, const unsigned char* bootRevision) {
  if (bankCount != kRuleBankCount) {
    printf("%s", kOtherCountMessage);
    return 0;
  }
  const MacRule* rule = nullptr;
  if (IsOneOf(InquiryString, kRevisionRuleModels, kIdModelLength)) {
    rule = &RevisionRule();
  } else if (IsOneOf(InquiryString, kBootRuleModels, kIdModelLength)) {
    rule = &BootRule(bootRevision);
  } else {
    return 0;
  }
  if (bank == 0 && rule->message != nullptr) printf("%s", rule->message);
  return CarriesMac(rule->banks, bank) ? 0 : 1;
}

void ResetProtectionState() {
  std::memset(pInitVec, 0, sizeof pInitVec);
  std::memset(pSecKey, 0, sizeof pSecKey);
  std::memset(pMAC, 0, sizeof pMAC);
}

}  // namespace ternavox
