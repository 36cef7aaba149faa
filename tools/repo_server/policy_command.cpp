/*
 * Implements the rollout, pause and revoke commands, which change a build's policy and then
 * publish the folder again. RunPolicyCommand drives it: ReadCommandLine fills a PolicyCommandLine
 * with this command's options and the shared publish options, then the share, steps and reason are
 * checked and turned into a ManifestRollout. PublishFromCommandLine then runs a full publish and
 * hands it a callback that calls ChangeRelease. ChangeRelease edits the rollouts and revocations
 * of the release being written, after the previous release's policy has been carried over, and it
 * refuses builds that the release does not list.
 */
#include "repo_server/policy_command.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/text.h"
#include "repo_server/publish_command.h"

namespace fw {
namespace {

// Printed to standard output for --help and to standard error after each usage error.
constexpr const char* kUsage =
    "Usage: fetchwell-repo-server rollout --root DIR --build PATH --share PERCENT\n"
    "                                     [--step TIME=PERCENT]... [publish options]\n"
    "       fetchwell-repo-server pause --root DIR --build PATH [publish options]\n"
    "       fetchwell-repo-server revoke --root DIR --build PATH --reason TEXT\n"
    "                                    [--replacement PATH] [publish options]\n"
    "\n"
    "Each publishes DIR again (see publish --help for --signing-key, --expires-in\n"
    "and --base-path, which defaults to the published one) with a release manifest\n"
    "of a higher serial. PATH is a published file below DIR, as the manifest names\n"
    "it (Quarrix/app/V12/main/Quarrix_2026-12-10.zip). Clients follow these only\n"
    "from a signed release.\n"
    "\n"
    "  rollout  offer the build to PERCENT (0-100) of machines; each --step raises\n"
    "           (or lowers) the share from TIME on: UNIX seconds, YYYY-MM-DD or\n"
    "           YYYY-MM-DDTHH:MM:SSZ (UTC), counted against the manifest's creation,\n"
    "           so a step takes effect with the first publish after its time.\n"
    "           100 without steps offers it to every machine.\n"
    "  pause    keep the share the build has reached now: later steps are dropped.\n"
    "  revoke   no machine is offered or installs the build again; --replacement\n"
    "           names the published build to take instead. Revoke before taking a\n"
    "           build off the server: the revocation then stays for the machines\n"
    "           that hold it.\n";

// Raw option values as typed. An empty string stands for an option not given, which
// ReadCommandLine relies on to find missing and foreign options; parsing happens later in
// RunPolicyCommand.
struct PolicyCommandLine {
  // The options shared with the publish command, filled by ReadPublishOption.
  PublishCommandLine publish;
  std::string build;
  std::string share;
  // One TIME=PERCENT text for each --step, in command-line order; RunPolicyCommand requires the
  // times to rise in this order.
  std::vector<std::string> steps;
  std::string reason;
  std::string replacement;
};

// Accepts only one to three decimal digits, so signs, spaces and overflowing values never reach
// stoul. For example, "250" is parsed but rejected against kFullShare, and "1000" is refused by
// its length.
bool ParsePercent(const std::string& text, unsigned& percent) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  percent = static_cast<unsigned>(std::stoul(text));
  return percent <= kFullShare;
}

// UNIX seconds, "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ", all UTC.
bool ParseTime(const std::string& text, std::int64_t& unixSeconds) {
  // Up to 12 plain digits are read as UNIX seconds, which keeps stoll from overflowing; a 10-digit
  // text is therefore seconds and never a date.
  if (!text.empty() && text.size() <= 12 && text.find_first_not_of("0123456789") == std::string::npos) {
    unixSeconds = std::stoll(text);
    return true;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  // Each sscanf must stop at exactly its field count: a trailing character fills tail and raises
  // the count, and the exact length rules out shorter fields.
  const bool dateOnly =
      text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3;
  const bool full = text.size() == 20 && std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%c", &year,
                                                     &month, &day, &hour, &minute, &second, &tail) == 6;
  // Built even when neither form matched; ok() then rejects impossible days, such as day 31 of a
  // 30-day month.
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if ((!dateOnly && !full) || !date.ok() || hour > 23 || minute > 59 || second > 59) return false;
  // sys_days counts days since the UNIX epoch in UTC, and dividing by one second gives seconds.
  // The clock time is added on top, so T12:30:00Z adds 12*3600 + 30*60 = 45000.
  unixSeconds = std::chrono::sys_days(date).time_since_epoch() / std::chrono::seconds(1) + hour * 3600 +
                minute * 60 + second;
  return true;
}

// Splits at the last '=', so everything before it is the time. "=50" fails because an empty time
// is rejected.
bool ParseStep(const std::string& text, RolloutStep& step) {
  const auto equals = text.rfind('=');
  return equals != std::string::npos && ParseTime(text.substr(0, equals), step.fromUnix) &&
         ParsePercent(text.substr(equals + 1), step.sharePercent);
}

// Stores the message and returns false, so a check can end with return Refuse(...).
bool Refuse(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// The change each command makes to the release about to be written.
bool ChangeRelease(const std::string& command, const PolicyCommandLine& line, const ManifestRollout& rollout,
                   ReleaseManifest& release, std::int64_t nowUnix, std::string& error) {
  // The release already holds every file this publish found, so this rejects a build that is not
  // on disk now, whatever the command.
  if (!release.files.contains(line.build))
    return Refuse(error, line.build + " is not published in " + line.publish.root);
  if (command == "revoke") {
    // A replacement must differ from the build, be published in this release and not be revoked
    // itself; an empty replacement names none.
    if (!line.replacement.empty() &&
        (line.replacement == line.build || !release.files.contains(line.replacement) ||
         release.revocations.contains(line.replacement)))
      return Refuse(error, "the replacement " + line.replacement + " is not a published build that stands");
    // A revoked build keeps no rollout. Revoking it again overwrites the earlier reason and
    // replacement.
    release.rollouts.erase(line.build);
    release.revocations[line.build] = {line.reason, line.replacement};
    return true;
  }
  // Rollout and pause leave a revoked build as it is.
  if (release.revocations.contains(line.build)) return Refuse(error, line.build + " is revoked");
  if (command == "pause") {
    const auto found = release.rollouts.find(line.build);
    // A build without a rollout entry is offered to every machine, so there is nothing to pause.
    if (found == release.rollouts.end())
      return Refuse(error, line.build + " is not being rolled out: it is offered to every machine");
    // The share in force at nowUnix becomes the base share and the step list is emptied, so later
    // steps are dropped.
    found->second = {RolloutShareAt(found->second, nowUnix), {}};
    return true;
  }
  // Full share with no steps means the same as having no entry, so the entry is removed. Any other
  // share or schedule replaces the previous one whole.
  if (rollout.sharePercent == kFullShare && rollout.steps.empty()) {
    release.rollouts.erase(line.build);
  } else {
    release.rollouts[line.build] = rollout;
  }
  return true;
}

// Reads the command line; 0 when it can go on, else the exit code.
int ReadCommandLine(int argc, char** argv, const std::string& command, PolicyCommandLine& line) {
  // Publish options are tried first, so a publish option is never read as one of this command's
  // options.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      // -1 tells RunPolicyCommand to exit 0 without publishing.
      return -1;
    }
    const OptionRead read = ReadPublishOption(argc, argv, i, line.publish, command);
    if (read == OptionRead::Bad) return 2;
    if (read == OptionRead::Taken) continue;
    std::string* value = option == "--build"         ? &line.build
                         : option == "--share"       ? &line.share
                         : option == "--reason"      ? &line.reason
                         : option == "--replacement" ? &line.replacement
                                                     : nullptr;
    // --step may repeat and each one is appended; for the other options the last value given wins.
    if (option == "--step" && i + 1 < argc) {
      line.steps.emplace_back(argv[++i]);
    } else if (value != nullptr && i + 1 < argc) {
      *value = argv[++i];
    } else {
      // Also reached when a known option is the last argument and has no value.
      std::cerr << "fetchwell-repo-server " << command << ": unknown option or missing value: " << option
                << "\n"
                << kUsage;
      return 2;
    }
  }
  const bool revoke = command == "revoke", rollout = command == "rollout";
  // Only the first missing option is reported, in this order: --root, --build, then --share for
  // rollout or --reason for revoke.
  const char* missing = line.publish.root.empty()       ? "--root"
                        : line.build.empty()            ? "--build"
                        : rollout && line.share.empty() ? "--share"
                        : revoke && line.reason.empty() ? "--reason"
                                                        : nullptr;
  // Options of another command are refused rather than ignored; for example, pause with --share 50
  // exits 2.
  const bool foreign = (!rollout && (!line.share.empty() || !line.steps.empty())) ||
                       (!revoke && (!line.reason.empty() || !line.replacement.empty()));
  if (missing != nullptr || foreign) {
    std::cerr << "fetchwell-repo-server " << command << ": "
              << (missing ? std::string(missing) + " is required" : "an option of another command") << "\n"
              << kUsage;
    return 2;
  }
  return 0;
}

}  // namespace

int RunPolicyCommand(int argc, char** argv) {
  // The command name decides which options are required and which change ChangeRelease makes.
  const std::string command = argv[0];
  PolicyCommandLine line;
  if (const int code = ReadCommandLine(argc, argv, command, line); code != 0) return code < 0 ? 0 : code;
  ManifestRollout rollout;
  // For pause and revoke the rollout stays default, since ChangeRelease returns before using it.
  if (command == "rollout" && !ParsePercent(line.share, rollout.sharePercent)) {
    std::cerr << "fetchwell-repo-server rollout: --share takes a percentage from 0 to 100, not " << line.share
              << "\n";
    return 2;
  }
  for (const std::string& text : line.steps) {
    RolloutStep step;
    // Times must rise strictly: 1000=20 after 1000=10 is refused.
    if (!ParseStep(text, step) ||
        (!rollout.steps.empty() && rollout.steps.back().fromUnix >= step.fromUnix)) {
      std::cerr << "fetchwell-repo-server rollout: --step takes TIME=PERCENT, times rising: " << text << "\n";
      return 2;
    }
    rollout.steps.push_back(step);
  }
  // The reason must be valid UTF-8 with no newline; anything else is refused before the publish
  // starts.
  if (command == "revoke" && (!IsValidUtf8(line.reason) || line.reason.find('\n') != std::string::npos)) {
    std::cerr << "fetchwell-repo-server revoke: --reason takes one line of UTF-8 text\n";
    return 2;
  }
  // Without --base-path the base path of the last published release is kept. If none can be read
  // it stays empty, and PublishFromCommandLine then uses "/".
  if (line.publish.basePath.empty()) line.publish.basePath = PublishedBasePath(line.publish.root);
  // The callback captures line and rollout by reference and runs inside this call, so both outlive
  // it.
  return PublishFromCommandLine(line.publish, command,
                                [&](ReleaseManifest& release, std::int64_t nowUnix, std::string& error) {
                                  return ChangeRelease(command, line, rollout, release, nowUnix, error);
                                });
}

}  // namespace fw
