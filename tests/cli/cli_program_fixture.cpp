/*
 * Each test gets a private bin folder holding a copy of fetchwell-cli and a Fetchwell program
 * beside it (a copy, or a shell script when no window build exists). It also gets the demo
 * repository built under tmp/repo and the HTTPS repository server started on a free port. Children
 * run with an environment stripped of display, Qt, home, XDG, certificate and settings variables
 * and pointed into the temp folder instead. Start writes the child's output to cli.out and cli.err
 * and records started_; Finish waits, then reads both files. A second Start before Finish would
 * share those files and that start time.
 */
#include "cli_program_fixture.h"

#include <algorithm>
#include <filesystem>

#include "support/child_process.h"

namespace fwtest {
namespace fs = std::filesystem;

void CliProgram::SetUp() {
  bin = tmp / "bin";
  fs::create_directories(bin);
  // The tool is copied rather than linked so that it finds the window program in its own folder,
  // the one fetchwell names.
  fs::copy_file(FETCHWELL_CLI_BINARY, bin + "/fetchwell-cli");
  fetchwell = bin + "/Fetchwell";
#ifdef FETCHWELL_BINARY
  fs::copy_file(FETCHWELL_BINARY, fetchwell);
#else
  // A build without the windows: a stand-in takes the window program's place.
  WriteFile(fetchwell, "#!/bin/sh\necho Fetchwell stand-in\n", 0755);
#endif
  // The demo-repository script is given the repository folder and the window program's path. Both
  // are single-quoted so paths with spaces pass as one argument, and the script's own output is
  // discarded.
  RunCommand(std::string(FETCHWELL_MAKE_DEMO_REPO) + " '" + (tmp / "repo") + "' '" + fetchwell +
             "' >/dev/null");
  fs::create_directories(tmp / "home");
  std::string error;
  // Port 0 lets the system choose a free port; Url() later reads the chosen one back through
  // BaseUrl.
  ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
}

std::vector<std::string> CliProgram::Environment() const {
  std::vector<std::string> environment;
  for (const std::string& entry : CurrentEnvironment()) {
    // The name is the text before the first '='; an entry with no '=' gives npos, so substr keeps
    // the whole entry as its name.
    const std::string name = entry.substr(0, entry.find('='));
    // No display and no Qt setting: the tool must not need them.
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.starts_with("QT_") || name == "HOME" ||
        name.starts_with("XDG_") || name == "SSL_CERT_FILE" || name == "CURL_CA_BUNDLE" ||
        name == "NO_COLOR" || name == "FETCHWELL_CONFIG") {
      continue;
    }
    environment.push_back(entry);
  }
  // These replacements come after the filtering, so each of these variables appears exactly once
  // and always points into the temp folder.
  environment.push_back("HOME=" + (tmp / "home"));
  environment.push_back("XDG_CACHE_HOME=" + (tmp / "cache"));
  environment.push_back("XDG_STATE_HOME=" + (tmp / "state"));
  environment.push_back("XDG_CONFIG_HOME=" + (tmp / "config"));
  // The test server's own CA file, so the child can verify its TLS certificate without any system
  // setting.
  environment.push_back("SSL_CERT_FILE=" + server.CaFile());
  // Extras go last, after the fixture's values. This is how a test adds FETCHWELL_CONFIG or proxy
  // variables that the filter above removed from the inherited environment.
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  return environment;
}

pid_t CliProgram::StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Set just before the child starts, so Finish's seconds cover the child's whole run plus the
  // wait.
  started_ = std::chrono::steady_clock::now();
  return StartChild(argv, environment,
                    {.input = "/dev/null", .output = tmp / "cli.out", .error = tmp / "cli.err"});
}

pid_t CliProgram::Start(const std::vector<std::string>& arguments) {
  return StartProgram(bin + "/fetchwell-cli", arguments, Environment());
}

CliRun CliProgram::RunWindow(const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
  std::vector<std::string> environment = Environment();
  // Added after Environment() has removed every QT_ variable, so this is the only Qt setting the
  // window program sees.
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  return Finish(StartProgram(fetchwell, arguments, environment), timeout);
}

CliRun CliProgram::Finish(pid_t pid, std::chrono::seconds timeout) {
  CliRun run;
  // When the child does not end within the timeout, exitCode stays empty, as CliRun documents.
  run.exitCode = WaitForChild(pid, timeout);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  run.out = ReadFile(tmp / "cli.out");
  run.err = ReadFile(tmp / "cli.err");
  return run;
}

CliRun CliProgram::Run(const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
  return Finish(Start(arguments), timeout);
}

void CliProgram::Unzip(const std::string& package, const std::string& folder) const {
  // -o overwrites existing files without asking, which lets a package be unzipped over an
  // installation. The package path is relative to the repository folder.
  RunCommand("unzip -q -o '" + (tmp / "repo/") + package + "' -d '" + folder + "'");
}

void CliProgram::InstallOldQuarrix(const std::string& folder) const {
  fs::create_directories(folder);
  Unzip("Quarrix/app/V12/main/Quarrix_20261120.zip", folder);
  // A file that no package holds, so tests can see whether updates and restores keep or drop user
  // data.
  WriteFile(folder + "/my-notes.txt", "user data that no package holds\n");
}

// The log lies under the XDG_STATE_HOME that Environment() sets.
std::string CliProgram::LogText() const { return ReadFile(tmp / "state/Fetchwell/Fetchwell.log"); }

std::string TreeListing(const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto status = fs::symlink_status(entry.path());
    // symlink_status does not follow links, so a link is listed as 'l' with its own mode rather
    // than as its target.
    const char kind = fs::is_directory(status) ? 'd' : fs::is_symlink(status) ? 'l' : 'f';
    char mode[8];
    // Only the permission bits are printed, in octal: rwxr-xr-x gives "755". The mask holds at
    // most four octal digits, so mode has room.
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.permissions() & fs::perms::mask));
    std::string content;
    if (kind == 'f') {
      // Size and a hash of the content make a changed file show even when its size is unchanged.
      // The hash is only compared within one test run.
      content = " " + std::to_string(fs::file_size(entry.path())) + " #" +
                std::to_string(std::hash<std::string>{}(ReadFile(entry.path())));
    }
    lines.push_back(std::string(1, kind) + " " + mode + " " + fs::relative(entry.path(), root).string() +
                    content);
  }
  // Directory iteration order is unspecified, so lines are sorted to make two listings of the same
  // tree compare equal.
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const std::string& line : lines) listing += line + "\n";
  return listing;
}

}  // namespace fwtest
