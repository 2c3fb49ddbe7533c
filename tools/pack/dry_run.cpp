#include "tools/pack/dry_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "crypto/digest.h"
#include "driver/entry.h"
#include "driveupdate/profiles.h"
#include "package/package.h"
#include "package/params.h"
#include "platform/platform.h"
#include "sim/download.h"
#include "sim/host.h"
#include "sim/profile.h"
#include "sim/transcript.h"
#include "tools/pack/error.h"
#include "tools/pack/packer.h"
#include "tools/pack/program_run.h"
#include "tools/pack/scenario/scenario.h"

namespace ternavox::pack {
namespace {

constexpr const char* kDefaultNode = "/dev/sg0";
// Limits that end a run that would go on forever: requests, and hours of virtual time.
constexpr std::size_t kRequestLimit = 2000000;
constexpr uint64_t kClockLimitUs = 24ull * 3600 * 1000000;

// The emulated host for the drives, with the console of the real terminal.
class ConsoleHost final : public platform::Os {
 public:
  explicit ConsoleHost(sim::Host& host) : host_(host) {}
  int Open(const char* path, int flags) override { return host_.Open(path, flags); }
  int Close(int fd) override { return host_.Close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    return host_.Ioctl(fd, request, arg);
  }
  void SleepMicroseconds(unsigned long usec) override { host_.SleepMicroseconds(usec); }
  unsigned long long NowMicroseconds() override { return host_.NowMicroseconds(); }
  unsigned RealUserId() override { return 0; }
  int ReadKey() override { return platform::Linux().ReadKey(); }
  bool ReadLine(char* buf, std::size_t size) override {
    return platform::Linux().ReadLine(buf, size);
  }
  // The drives are emulated, and so are their locks.
  int LockDrive(int host, int channel, int id, int lun, int* holder) override {
    return host_.LockDrive(host, channel, id, lun, holder);
  }
  void UnlockDrive(int handle) override { host_.UnlockDrive(handle); }

 private:
  sim::Host& host_;
};

std::string FieldText(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

// One drive that the first rule of image 1 fits, with the chip of the first record of the
// profile tables (when there are tables), the image's boot-code revision, and the image's
// revision once the image is committed.
std::vector<ScenarioDrive> DefaultDrive(const ProgramPackage& pp, sim::Host& host) {
  auto d = std::make_shared<sim::Drive>();
  const PackageSection& p = *pp.plain;
  const char* row = FlashControlRow(p, 0, 0);
  if (row[kFcLowRevOffset] != '#') {
    const std::string vendor = FieldText(row + kFcVendorOffset, kFcVendorLength);
    const std::string product = FieldText(row + kFcProductOffset, kFcProductLength);
    const std::string low = FieldText(row + kFcLowRevOffset, kFcBoundMaxLength);
    if (!vendor.empty()) d->id.vendor = vendor;
    if (!product.empty()) d->id.product = product;
    // The lowest bound passes itself; a drive revision is 4 characters, the rest of an extended
    // bound goes into the bytes the extended form reads.
    std::string revision = low.empty() ? "0000" : low;
    revision.resize(std::max<std::size_t>(revision.size(), 4), ' ');
    d->id.revision = revision.substr(0, 4);
    for (std::size_t i = 4; i < revision.size(); ++i) {
      d->id.vendorSpecific[i - 4] = static_cast<uint8_t>(revision[i]);
    }
  }
  // Once the image is in, the drive reports the image's revision (its first 4 characters).
  std::string after = FieldText(NewRevision(p, 0), kNewRevisionMaxLength);
  after.resize(4, ' ');
  d->id.revisionAfterUpdate = after;
  d->vendor.bootRevision = FieldText(NewBootRevision(p, 0), 4);
  d->vendor.bootRevision.resize(4, ' ');
  const ProfileSection& t = *pp.profiles;
  if (ProfilesPresent(t) && GetBE16(&t.PFID[0][kChipRecordSizeAt]) != 0) {
    std::copy(t.PFID[0], t.PFID[0] + 4, d->vendor.flashId.begin());
  }
  host.AddNode(kDefaultNode, d);
  return {{kDefaultNode, d}};
}

// The commands a drive received, counted by kind in the order each kind first came.
std::vector<std::pair<std::string, std::size_t>> CountKinds(const std::vector<sim::LogEntry>& log) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const sim::LogEntry& e : log) {
    const std::string kind = sim::CommandName(e);
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == kind; });
    if (it == counts.end()) {
      counts.emplace_back(kind, 1);
    } else {
      ++it->second;
    }
  }
  return counts;
}

// How many commands came, how many were not answered good, and their kinds, wrapped to fit a
// terminal.
void PrintCommandSummary(const std::vector<sim::LogEntry>& log) {
  const auto bad = std::count_if(log.begin(), log.end(), [](const sim::LogEntry& e) {
    return e.ioctlFailed || e.timedOut || !e.sense.Good();
  });
  printf("  commands received: %zu", log.size());
  if (!log.empty()) printf(bad == 0 ? ", all answered good" : ", %ld not answered good", bad);
  printf("\n");
  std::string line = "   ";
  const char* sep = " ";
  for (const auto& [kind, count] : CountKinds(log)) {
    const std::string item = kind + " " + std::to_string(count);
    if (line.size() + 2 + item.size() > 96) {
      printf("%s,\n", line.c_str());
      line = "   ";
      sep = " ";
    }
    line += sep + item;
    sep = ", ";
  }
  if (line.size() > 3) printf("%s\n", line.c_str());
}

// Every command, one line each: its virtual time, then its line in the transcript language with
// the data it moved.
void PrintCommands(const std::vector<sim::LogEntry>& log) {
  for (const sim::LogEntry& e : log) {
    std::string line = sim::CommandLine(e);
    const std::string data = sim::CommandData(e);
    if (!data.empty()) line += " [" + data + "]";
    printf("  %11.6f s  %s\n", static_cast<double>(e.timeUs) / 1e6, line.c_str());
  }
}

void PrintVirtualTime(const std::vector<sim::LogEntry>& log) {
  if (log.empty()) return;
  printf("  virtual time: first command at %.6f s, last at %.6f s\n",
         static_cast<double>(log.front().timeUs) / 1e6,
         static_cast<double>(log.back().timeUs) / 1e6);
}

void PrintCommits(const sim::Drive& d) {
  printf("  banks committed: %zu\n", d.vendor.commits.size());
  for (const sim::Commit& c : d.vendor.commits) {
    const bool whole = c.byte10 == 0xFF || c.size > 65536;
    printf("    %s: %u bytes at flash offset 0x%06X%s%s\n",
           whole ? "whole image" : ("bank " + std::to_string(c.byte10)).c_str(), c.size,
           c.flashOffset, c.deciphered ? ", protected bank deciphered" : "",
           c.withMac ? ", with its MAC" : "");
  }
}

// MAC checks of a drive that demands protection: every profile and commit that carried a MAC, and
// the drive's verdict.
void PrintMacChecks(const sim::Host& host, const std::string& node, const sim::Drive& d) {
  if (!d.vendor.demandsProtection) {
    printf("  MAC checks: none (the drive does not demand protected transfers)\n");
    return;
  }
  int matched = 0;
  int refused = 0;
  for (const sim::LogEntry& e : host.LogFor(node)) {
    if (!sim::IsProfile(e) && !sim::IsCommit(e)) continue;
    if (e.direction != sim::Direction::Out || e.length == 0) continue;
    if (e.sense.Good()) {
      ++matched;
    } else if (e.sense == sim::kMacRefused) {
      ++refused;
    }
  }
  printf("  MAC checks: %d matched, %d refused\n", matched, refused);
}

void PrintHandshake(const sim::Drive& d) {
  if (d.handshake.replies.empty()) return;
  int right = 0;
  for (const sim::HandshakeReply& r : d.handshake.replies) right += r.answerRight ? 1 : 0;
  printf("  handshake: %zu replies, %d with the right answer\n", d.handshake.replies.size(), right);
}

void PrintFlash(const sim::Drive& d, const PackageSection& plain) {
  const std::vector<uint8_t>& flash = d.vendor.flash;
  for (int n = 0; n < ImageCount(plain); ++n) {
    const long size = ImageSize(plain, n);
    const unsigned char* image = plain.BinBuf + ImageStart(plain, n);
    if (flash.size() >= static_cast<std::size_t>(size) &&
        std::equal(image, image + size, flash.begin())) {
      printf("  flash holds image %d of the package: yes\n", n + 1);
      return;
    }
  }
  printf("  flash holds an image of the package: no\n");
}

}  // namespace

int DryRun(const std::string& programPath, const std::optional<std::string>& scenarioPath,
           const std::vector<std::string>& programArgs, bool withCommands) {
  const ProgramPackage pp = LoadProgramForRun(programPath);
  sim::Host host;
  host.requestLimit = kRequestLimit;
  host.clockLimitUs = kClockLimitUs;
  std::vector<ScenarioDrive> drives;
  if (scenarioPath) {
    drives = LoadScenario(*scenarioPath, host);
  } else if (pp.plain && !Unfilled(*pp.plain)) {
    drives = DefaultDrive(pp, host);
  }

  std::vector<std::string> revisionsBefore;
  for (const ScenarioDrive& sd : drives) revisionsBefore.push_back(sd.drive->id.revision);

  // The program's own run, with the package, tables and digests of PROGRAM.
  InstallProgram(pp);
  ConsoleHost os(host);

  platform::Bind(&os);
  int status = kTryNotRun;
  bool ended = true;
  try {
    status = RunProgramMain(programArgs);
  } catch (const sim::HostGaveUp& e) {
    ended = false;
  }
  platform::Bind(nullptr);
  ResetProgramState();
  fflush(stdout);

  printf("\n--- ternavox-pack try: the emulated drives (virtual time %.6f s) ---\n",
         static_cast<double>(host.nowUs) / 1e6);
  if (!ended) printf("The run did not end: it passed the request or time limit and was stopped.\n");
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const ScenarioDrive& sd = drives[i];
    const sim::Drive& d = *sd.drive;
    const std::vector<sim::LogEntry> log = host.LogFor(sd.node);
    printf("\n%s: %s %s %s", sd.node.c_str(), d.id.vendor.c_str(), d.id.product.c_str(),
           d.id.revision.c_str());
    if (d.id.revision != revisionsBefore[i])
      printf(" (%s before the run)", revisionsBefore[i].c_str());
    printf("\n");
    PrintCommandSummary(log);
    if (withCommands) PrintCommands(log);
    PrintCommits(d);
    PrintMacChecks(host, sd.node, d);
    PrintHandshake(d);
    if (pp.plain) PrintFlash(d, *pp.plain);
    PrintVirtualTime(log);
  }
  printf("\nternavox exited with status %d\n", status);
  fflush(stdout);
  return ended ? status : kTryNotRun;
}

}  // namespace ternavox::pack
