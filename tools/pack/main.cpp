// ternavox-pack: builds, inspects, extracts, verifies and tries the firmware package of a built
// ternavox program, replays recorded runs and probes drives read-only. Statuses: 0 done (verify:
// clean), 1 refused or a problem found (one line per error on standard error, naming the file and
// line), 2 a bad command line; try exits with the status of the program's run, or 125 when the run
// could not take place; replay exits with the status of the program's run (128+N when signal N
// ended it), 124 at the first difference from the recording, 125 when the recording or the program
// cannot be read; probe exits with 3 when the node's device is no optical drive.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/pack/dry_run.h"
#include "tools/pack/error.h"
#include "tools/pack/manifest.h"
#include "tools/pack/packer.h"
#include "tools/pack/replay.h"
#include "tools/pack/probe.h"
#include "tools/pack/report.h"

namespace {

using namespace ternavox::pack;

// Turns the command line into one subcommand call. The CLI11 options of every subcommand fill
// locals shared in main, a pre-scan refuses an unknown command word, and the parsed subcommand's
// pointer picks the handler. Build, Inspect, Extract and Verify read or write a program's package
// and return kDone or kRefused, while probe, try and replay pass their own status through. A
// PackError or other std::exception that a handler throws is printed on standard error and mapped
// to the status of the command that was running.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kBadCommandLine = 2;

// Parses and checks the manifest, builds the package section from it and writes a packaged copy of
// program to out. Every refusal along the way is thrown, not returned, so kDone is the only status
// returned here.
int Build(const std::string& manifestPath, const std::string& program, const std::string& out,
          const WriteChoices& choices) {
  const Manifest m = ParseManifest(manifestPath);
  const BuiltPackage built = BuildPackage(m);
  WriteBuiltProgram(program, built, out, choices);
  return kDone;
}

// The report is printed even when the read found a fault, so a damaged program still shows what it
// holds; the status is then kRefused.
int Inspect(const std::string& program, bool json) {
  const ProgramPackage pp = ReadProgramPackage(program);
  const std::string text = json ? InspectJson(pp) : InspectText(pp);
  fputs(text.c_str(), stdout);
  return pp.check.fault == ternavox::PackageFault::kNone ? kDone : kRefused;
}

// The program is read and its package extracted before the output folder is checked or made, so a
// program that cannot be read leaves no folder behind.
int Extract(const std::string& program, const std::string& dir) {
  namespace fs = std::filesystem;
  const ProgramPackage pp = ReadProgramPackage(program);
  if (Unfilled(*pp.stored) && pp.check.fault == ternavox::PackageFault::kNone) {
    Fail(program, "holds no package to extract");
  }
  const Extracted x = ExtractPackage(pp);
  std::error_code ec;
  // The error_code overloads keep these checks from throwing. A missing folder passes and is
  // created below, and an empty folder is reused. A file, or a folder with anything in it, is
  // refused.
  if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
    Fail(dir, "exists and is not an empty folder");
  }
  fs::create_directories(dir, ec);
  if (ec) Fail(dir, ec.message());
  for (const auto& [name, bytes] : x.files) {
    WriteFileBytes((fs::path(dir) / name).string(), bytes.data(), bytes.size());
  }
  // The manifest is written after the files it names, as manifest.toml in the same folder.
  const std::string toml = ManifestToml(x.manifest);
  WriteFileBytes((fs::path(dir) / "manifest.toml").string(), toml.data(), toml.size());
  return kDone;
}

// Each problem VerifyPackage finds goes on its own line of standard error; the clean line goes to
// standard output only when there are none.
int Verify(const std::string& program) {
  const ProgramPackage pp = ReadProgramPackage(program);
  const std::vector<std::string> problems = VerifyPackage(pp);
  for (const std::string& p : problems) fprintf(stderr, "%s\n", p.c_str());
  if (!problems.empty()) return kRefused;
  printf("%s: clean\n", program.c_str());
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ternavox-pack: makes and checks the firmware package of a built ternavox program",
               "ternavox-pack"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "ternavox-pack 1.78");

  // Only one subcommand is parsed per run, so these locals are shared: program serves build,
  // inspect, extract, verify, try and replay, and out serves both build and probe.
  std::string manifest, program, out, dir, scenario, recording, node;
  bool json = false;
  bool show = false;
  bool commands = false;
  WriteChoices choices;
  std::vector<std::string> programArgs;

  CLI::App* build = app.add_subcommand("build", "write a copy of a built program with a package");
  build->add_option("MANIFEST", manifest, "the package manifest (TOML)")->required();
  build->add_option("--program", program, "the built ternavox program (never changed)")->required();
  build->add_option("-o,--output", out, "the packaged program to write")->required();
  build->add_flag("--replace", choices.replace,
                  "the program holds a package already: write the new one over it");
  build->add_flag("--keep-profiles", choices.keepProfiles,
                  "the manifest names no profile tables: keep the program's");

  CLI::App* inspect = app.add_subcommand("inspect", "show the package of a program");
  inspect->add_option("PROGRAM", program, "a packaged ternavox program")->required();
  inspect->add_flag("--json", json, "as JSON");

  CLI::App* extract =
      app.add_subcommand("extract", "write a program's package out as a manifest and its files");
  extract->add_option("PROGRAM", program, "a packaged ternavox program")->required();
  extract->add_option("-o,--output", dir, "the folder to write (new or empty)")->required();

  CLI::App* verify = app.add_subcommand(
      "verify", "the program's start-up check, the digests, the rules and the profile tables");
  verify->add_option("PROGRAM", program, "a packaged ternavox program")->required();

  CLI::App* dry =
      app.add_subcommand("try", "run the program against emulated drives (never touches a device)");
  dry->add_option("PROGRAM", program, "a packaged ternavox program")->required();
  dry->add_option("--scenario", scenario,
                  "the emulated drives (TOML); default: one drive that "
                  "the package's first rule fits");
  dry->add_flag("--commands", commands, "also list every command each drive received");
  dry->add_option("ARGS", programArgs, "arguments for ternavox, after --");

  CLI::App* replay = app.add_subcommand(
      "replay", "run the program against a recording of a real run (never touches a device)");
  replay->add_option("FILE", recording, "the recording (TERNAVOX_RECORD)")->required();
  CLI::Option* replayProgram =
      replay->add_option("--program", program, "the packaged ternavox program to replay");
  CLI::Option* replayShow =
      replay->add_flag("--show", show, "print the recording in the transcript language instead");
  // Neither option is marked required, so main checks below that one of the two was given.
  replayProgram->excludes(replayShow);
  replay->add_option("ARGS", programArgs,
                     "arguments for ternavox, after --; default: the recorded ones");
  CLI::App* probe = app.add_subcommand(
      "probe", "ask a real drive, read-only, what ternavox asks it, and write a try scenario");
  probe->add_option("NODE", node, "the drive's SCSI generic node (e.g. /dev/sg1)")->required();
  probe->add_option("-o,--output", out, "the scenario to write (TOML)")->required();

  // The first word that is no option names the command; CLI11 would only say that one is required.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.empty() && word[0] == '-') continue;
    const std::vector<CLI::App*> named =
        app.get_subcommands([&word](CLI::App* c) { return c->get_name() == word; });
    if (named.empty()) {
      std::string names;
      for (const CLI::App* c : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + c->get_name();
      }
      fprintf(stderr,
              "ternavox-pack: unknown command %s; the commands are %s (see ternavox-pack --help)\n",
              Quoted(word).c_str(), names.c_str());
      return kBadCommandLine;
    }
    break;
  }

  // CLI11 throws help and version requests as exceptions; app.exit prints them and returns their
  // status. Any other parse error gets status 2 and a pointer to --help.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fprintf(stderr, "ternavox-pack: %s (see ternavox-pack --help)\n", e.what());
    return kBadCommandLine;
  }

  try {
    // Each test is true only for the subcommand the command line named, so at most one handler
    // runs.
    if (*build) return Build(manifest, program, out, choices);
    if (*inspect) return Inspect(program, json);
    if (*extract) return Extract(program, dir);
    if (*verify) return Verify(program);
    if (*probe) return Probe(node, out);
    if (*dry) {
      // An empty --scenario means none was given, and DryRun then uses its default drive.
      std::optional<std::string> s;
      if (!scenario.empty()) s = scenario;
      return DryRun(program, s, programArgs, commands);
    }
    if (*replay) {
      if (show) return ShowRecordingFile(recording);
      if (program.empty()) {
        fprintf(stderr, "ternavox-pack: replay needs --program PROGRAM or --show\n");
        return kBadCommandLine;
      }
      std::optional<std::vector<std::string>> args;
      // When no ARGS are given, args stays empty, and ReplayRun replays with the recorded
      // arguments.
      if (!programArgs.empty()) args = programArgs;
      return ReplayRun(recording, program, args);
    }
  } catch (const PackError& e) {
    // Flushing first puts everything already printed on standard output ahead of the error when
    // both streams go to one terminal or file.
    fflush(stdout);
    fprintf(stderr, "%s\n", e.what());
    // try and replay report a run that never took place with their own statuses, so a refusal
    // cannot be mistaken for the program's own exit status of 1.
    return *dry ? kTryNotRun : *replay ? kReplayNotRun : kRefused;
  } catch (const std::exception& e) {
    fflush(stdout);
    fprintf(stderr, "ternavox-pack: %s\n", e.what());
    return *dry ? kTryNotRun : *replay ? kReplayNotRun : kRefused;
  }
  // Reached only when no subcommand flag is set, which require_subcommand(1) makes the parse
  // refuse.
  return kBadCommandLine;
}
