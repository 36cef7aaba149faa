#include "cli_program_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <thread>

extern char** environ;

namespace fwtest {
namespace fs = std::filesystem;

void CliProgram::SetUp() {
  bin = tmp / "bin";
  fs::create_directories(bin);
  fs::copy_file(FETCHWELL_CLI_BINARY, bin + "/fetchwell-cli");
  fetchwell = bin + "/Fetchwell";
#ifdef FETCHWELL_BINARY
  fs::copy_file(FETCHWELL_BINARY, fetchwell);
#else
  // A build without the windows: a stand-in takes the window program's place.
  WriteFile(fetchwell, "#!/bin/sh\necho Fetchwell stand-in\n", 0755);
#endif
  RunCommand(std::string(FETCHWELL_MAKE_DEMO_REPO) + " '" + (tmp / "repo") + "' '" + fetchwell +
             "' >/dev/null");
  fs::create_directories(tmp / "home");
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
}

std::vector<std::string> CliProgram::Environment() const {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('='));
    // No display and no Qt setting: the tool must not need them.
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.starts_with("QT_") || name == "HOME" ||
        name.starts_with("XDG_") || name == "SSL_CERT_FILE" || name == "CURL_CA_BUNDLE" ||
        name == "NO_COLOR" || name == "FETCHWELL_CONFIG") {
      continue;
    }
    environment.push_back(entry);
  }
  environment.push_back("HOME=" + (tmp / "home"));
  environment.push_back("XDG_CACHE_HOME=" + (tmp / "cache"));
  environment.push_back("XDG_STATE_HOME=" + (tmp / "state"));
  environment.push_back("XDG_CONFIG_HOME=" + (tmp / "config"));
  environment.push_back("SSL_CERT_FILE=" + server.CaFile());
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  return environment;
}

pid_t CliProgram::Start(const std::vector<std::string>& arguments) {
  std::vector<std::string> environment = Environment();
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> argumentCopy = {bin + "/fetchwell-cli"};
  argumentCopy.insert(argumentCopy.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentCopy) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (tmp / "cli.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, (tmp / "cli.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  started_ = std::chrono::steady_clock::now();
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

CliRun CliProgram::Finish(pid_t pid, std::chrono::seconds timeout) {
  CliRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  } else {
    run.exitCode = 128 + WTERMSIG(status);
  }
  run.out = ReadFile(tmp / "cli.out");
  run.err = ReadFile(tmp / "cli.err");
  return run;
}

CliRun CliProgram::Run(const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
  return Finish(Start(arguments), timeout);
}

void CliProgram::Unzip(const std::string& package, const std::string& folder) const {
  RunCommand("unzip -q -o '" + (tmp / "repo/") + package + "' -d '" + folder + "'");
}

void CliProgram::InstallOldQuarrix(const std::string& folder) const {
  fs::create_directories(folder);
  Unzip("Quarrix/app/V12/main/Quarrix_20261120.zip", folder);
  WriteFile(folder + "/my-notes.txt", "user data that no package holds\n");
}

std::string CliProgram::LogText() const { return ReadFile(tmp / "state/Fetchwell/Fetchwell.log"); }

std::string TreeListing(const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto status = fs::symlink_status(entry.path());
    const char kind = fs::is_directory(status) ? 'd' : fs::is_symlink(status) ? 'l' : 'f';
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.permissions() & fs::perms::mask));
    std::string content;
    if (kind == 'f') {
      content = " " + std::to_string(fs::file_size(entry.path())) + " #" +
                std::to_string(std::hash<std::string>{}(ReadFile(entry.path())));
    }
    lines.push_back(std::string(1, kind) + " " + mode + " " + fs::relative(entry.path(), root).string() +
                    content);
  }
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const std::string& line : lines) listing += line + "\n";
  return listing;
}

}  // namespace fwtest
