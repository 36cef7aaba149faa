// The self-update of the real Fetchwell program: copied into a folder of its
// own, started against a repository that publishes another updater, watched
// as it replaces itself, relaunches and ends.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "archive/zip_writer.h"
#include "repo_fixture.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
  return fwtest::WaitUntil(condition, timeout, 20ms);
}

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0; }

std::vector<std::string> CommandLineOf(pid_t pid) {
  const std::string raw = fwtest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < raw.size();) {
    const std::size_t end = raw.find('\0', start);
    arguments.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// Processes running the executable at `path` (the relaunched updater is not our child).
std::vector<pid_t> ProcessesRunning(const std::string& path) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error).string() == path) found.push_back(std::stoi(name));
  }
  return found;
}

class SelfUpdate : public fwtest::RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    fs::remove(tmp / "repo/Fetchwell/Fetchwell_20240101.zip");
    InstallProgram(FETCHWELL_BINARY);
  }

  // The shipped program, or the test build that answers boxes from its environment.
  void InstallProgram(const std::string& binary) {
    original = fwtest::ReadFile(binary);
    fwtest::WriteFile(program, original, 0755);
  }

  void TearDown() override {
    // The relaunched updater runs until its window is closed: end it.
    for (const std::string& path : {program, RelaunchTarget()}) {
      for (pid_t pid : ProcessesRunning(path)) {
        ::kill(pid, SIGTERM);
        WaitFor([pid] { return !ProcessExists(pid); }, 10s);
      }
    }
  }

  // Publishes a package holding `files` (name, content, mode) under zipName.
  void Publish(const std::string& zipName,
               const std::vector<std::tuple<std::string, std::string, unsigned>>& files) {
    const std::string folder = tmp / ("package-" + zipName);
    for (const auto& [name, content, mode] : files) fwtest::WriteFile(folder + "/" + name, content, mode);
    std::wstring error;
    ASSERT_TRUE(
        CreateZipFromFolder(Utf8ToWide(folder), Utf8ToWide(tmp / ("repo/Fetchwell/" + zipName)), error))
        << WideToUtf8(error);
  }

  // Starts the copied program; its standard error goes to a file.
  pid_t Start(const std::vector<std::string>& arguments, const std::string& answers = "") {
    std::vector<std::string> environment;
    for (const std::string& variable : fwtest::CurrentEnvironment()) {
      if (variable.starts_with("FETCHWELL_TEST_")) continue;
      environment.push_back(variable);
    }
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    if (!answers.empty()) environment.push_back("FETCHWELL_TEST_MESSAGE_ANSWERS=" + answers);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    fwtest::ChildStreams streams;
    streams.error = stderrFile;
    return fwtest::StartChild(argv, environment, streams);
  }

  // Waits for our child to end; false when it is still running after the time-out.
  bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout = 60s) {
    return fwtest::WaitForChild(pid, timeout).has_value();
  }

  std::string RelaunchTarget() const {
    return WorkRoot() + "/run-" + std::to_string(parentPid) + "/Fetchwell";
  }
  std::string ServerArgument() const { return "-server=" + server.BaseUrl(); }

  std::string program = tmp / "app dir/Fetchwell";
  std::string stderrFile = tmp / "stderr.txt";
  std::string original;
  pid_t parentPid = 0;
};

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(SelfUpdate, ReplacesItselfInPlaceAndRelaunches) {
  const std::string newBuild = original + "\nnewer build\n";
  Publish("Fetchwell_20240301.zip", {{"readme.txt", "older package without the updater", 0644}});
  Publish("Fetchwell_20240415.zip", {{"Fetchwell", newBuild, 0755}});

  parentPid = Start({ServerArgument(), "-parent_pid=4711", "word with blanks"});
  ASSERT_TRUE(WaitForExit(parentPid)) << fwtest::ReadFile(stderrFile);

  EXPECT_EQ(fwtest::ReadFile(program), newBuild);
  EXPECT_EQ(fwtest::FileMode(program), 0755u);
  std::vector<pid_t> relaunched;
  ASSERT_TRUE(WaitFor([&] { return !(relaunched = ProcessesRunning(program)).empty(); }));
  ASSERT_EQ(relaunched.size(), 1u);
  EXPECT_EQ(CommandLineOf(relaunched[0]),
            (std::vector<std::string>{program, ServerArgument(), "word with blanks", "-relaunched",
                                      "-parent_pid=" + std::to_string(parentPid)}));
  // The new process removes the previous executable once the old one has ended.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(program + ".old"); }));
  EXPECT_FALSE(fs::exists(WorkRoot() + "/" + std::to_string(parentPid)));
  EXPECT_EQ(NamesIn(tmp / "app dir"), std::set<std::string>{"Fetchwell"});
}

TEST_F(SelfUpdate, UnrenamableExecutableRelaunchesFromTheRelaunchFolder) {
  const std::string newBuild = original + "\nnewer build\n";
  Publish("Fetchwell_20240415.zip", {{"Fetchwell", newBuild, 0755}});
  // A folder where the previous executable would go makes the rename fail,
  // whatever the permissions of the user running the test.
  fs::create_directories(program + ".old/kept");

  parentPid = Start({ServerArgument()});
  ASSERT_TRUE(WaitForExit(parentPid)) << fwtest::ReadFile(stderrFile);

  EXPECT_EQ(fwtest::ReadFile(program), original);
  EXPECT_TRUE(fs::exists(program + ".old/kept"));
  // The new file staged beside the running one went again.
  EXPECT_EQ(NamesIn(tmp / "app dir"), (std::set<std::string>{"Fetchwell", "Fetchwell.old"}));
  EXPECT_EQ(fwtest::ReadFile(RelaunchTarget()), newBuild);
  EXPECT_EQ(fwtest::FileMode(RelaunchTarget()), 0755u);
  std::vector<pid_t> relaunched;
  ASSERT_TRUE(WaitFor([&] { return !(relaunched = ProcessesRunning(RelaunchTarget())).empty(); }));
  EXPECT_EQ(CommandLineOf(relaunched[0]),
            (std::vector<std::string>{RelaunchTarget(), ServerArgument(), "-relaunched",
                                      "-parent_pid=" + std::to_string(parentPid),
                                      "-prog_path=" + (tmp / "app dir")}));
}

TEST_F(SelfUpdate, IdenticalPublishedUpdaterChangesNothing) {
  Publish("Fetchwell_20240415.zip", {{"Fetchwell", original, 0755}});
  parentPid = Start({ServerArgument()});
  // The main window writes its log when it opens: start-up went past the self-update.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(tmp / "state/Fetchwell/Fetchwell.log"); }))
      << fwtest::ReadFile(stderrFile);
  EXPECT_TRUE(ProcessExists(parentPid));
  EXPECT_TRUE(fs::exists(WorkRoot() + "/" + std::to_string(parentPid) + "/updater/Fetchwell"));
  EXPECT_EQ(fwtest::ReadFile(program), original);
  EXPECT_FALSE(fs::exists(program + ".old"));
  EXPECT_FALSE(fs::exists(RelaunchTarget()));
  EXPECT_EQ(ProcessesRunning(program), std::vector<pid_t>{parentPid});
  ::kill(parentPid, SIGTERM);
  WaitForExit(parentPid);
}

// Waits until the main window's log (below the test's state folder) holds `line`.
bool LogReaches(const std::string& logFile, const std::string& line) {
  return WaitFor([&] { return fwtest::ReadFile(logFile).find(line) != std::string::npos; });
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// An updater that a package lists (here in a dpkg database of the test's
// own) is the package manager's: nothing is fetched, it stays as it is, and
// the log says so once.
TEST_F(SelfUpdate, PackageOwnedUpdaterIsLeftAlone) {
  Publish("Fetchwell_20240415.zip", {{"Fetchwell", original + "\nnewer build\n", 0755}});
  const std::string adminDir = tmp / "dpkg";
  fwtest::WriteFile(adminDir + "/status",
                    "Package: fetchwell\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
                    "Maintainer: Test <test@example.invalid>\nArchitecture: all\nVersion: 2.0.0-1\n"
                    "Description: test package\n\n");
  fwtest::WriteFile(adminDir + "/info/fetchwell.list", "/.\n" + program + "\n");
  fs::create_directories(adminDir + "/updates");
  const fwtest::ScopedEnv database("DPKG_ADMINDIR", adminDir);
  server.ClearRequests();

  parentPid = Start({ServerArgument()});
  const std::string log = tmp / "state/Fetchwell/Fetchwell.log";
  const std::string line =
      "Self-update skipped: " + program + " is not replaced, because it belongs to the package fetchwell.";
  ASSERT_TRUE(LogReaches(log, line)) << fwtest::ReadFile(log) << fwtest::ReadFile(stderrFile);
  EXPECT_EQ(Count(fwtest::ReadFile(log), "Self-update skipped"), 1u);
  // The server check lists the folder; the package and its sum are not asked for.
  for (const fw::RequestRecord& request : server.Requests()) {
    EXPECT_EQ(request.target.find("Fetchwell_"), std::string::npos) << request.target;
  }
  EXPECT_TRUE(ProcessExists(parentPid));
  EXPECT_EQ(fwtest::ReadFile(program), original);
  EXPECT_FALSE(fs::exists(program + ".old"));
  EXPECT_FALSE(fs::exists(RelaunchTarget()));
  ::kill(parentPid, SIGTERM);
  WaitForExit(parentPid);
}

// The updater package is kept in the download cache: the next start asks
// for what is past its end (416) and transfers none of it again.
TEST_F(SelfUpdate, UnchangedUpdaterIsNotDownloadedAgain) {
  Publish("Fetchwell_20240415.zip", {{"Fetchwell", original, 0755}});
  const std::uint64_t packageBytes = fs::file_size(tmp / "repo/Fetchwell/Fetchwell_20240415.zip");
  const std::string log = tmp / "state/Fetchwell/Fetchwell.log";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start" : "second start");
    server.ClearRequests();
    fs::remove(log);
    parentPid = Start({ServerArgument()});
    ASSERT_TRUE(LogReaches(log, "Server: ")) << fwtest::ReadFile(stderrFile);
    std::vector<std::string> ranges;
    for (const fw::RequestRecord& request : server.Requests()) {
      if (request.target == "/ApplicationUpdate/Fetchwell/Fetchwell_20240415.zip")
        ranges.push_back(request.range);
    }
    const std::vector<std::string> expected = {run == 0 ? "" : "bytes=" + std::to_string(packageBytes) + "-"};
    EXPECT_EQ(ranges, expected);
    EXPECT_EQ(fwtest::ReadFile(program), original);
    ::kill(parentPid, SIGTERM);
    WaitForExit(parentPid);
  }
}

TEST_F(SelfUpdate, FailuresAskAndNoEndsTheProgram) {
  const struct {
    const char* what;
    std::tuple<std::string, std::string, unsigned> file;
    std::string error;
  } cases[] = {
      {"package without the updater",
       {"readme.txt", "no updater here", 0644},
       "Zip file does not contain Fetchwell"},
      // Not executable: the start fails after the switch, which must be undone.
      {"updater that cannot start", {"Fetchwell", "plain text, not a program", 0644}, "Failed to start: "},
  };
  InstallProgram(FETCHWELL_ANSWERING_BINARY);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp / "repo/Fetchwell");
    Publish("Fetchwell_20240415.zip", {c.file});
    parentPid = Start({ServerArgument()}, "no");
    ASSERT_TRUE(WaitForExit(parentPid)) << fwtest::ReadFile(stderrFile);
    const std::string reported = fwtest::ReadFile(stderrFile);
    EXPECT_NE(reported.find("message box [Updater check] Could not check for the latest updater.\r\n\r\n" +
                            c.error),
              std::string::npos)
        << reported;
    EXPECT_NE(reported.find("\r\n\r\nContinue with the current updater?"), std::string::npos) << reported;
    EXPECT_EQ(fwtest::ReadFile(program), original);
    EXPECT_EQ(fwtest::FileMode(program), 0755u);
    EXPECT_FALSE(fs::exists(program + ".old"));
    EXPECT_FALSE(fs::exists(WorkRoot() + "/" + std::to_string(parentPid)));
    EXPECT_TRUE(ProcessesRunning(program).empty());
  }
}

TEST_F(SelfUpdate, ShippedProgramLeavesTheQuestionToTheUser) {
  Publish("Fetchwell_20240415.zip", {{"readme.txt", "no updater here", 0644}});
  parentPid = Start({ServerArgument()}, "no");
  // The package has arrived (in the download cache), so the extraction fails
  // and the question is up at once.
  const std::string package = WorkRoot() + "/downloads/127.0.0.1_" + std::to_string(server.Port()) +
                              "/Fetchwell/Fetchwell_20240415.zip";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(package); })) << fwtest::ReadFile(stderrFile);
  std::this_thread::sleep_for(1500ms);
  // An answer from the environment would have ended the program by now.
  EXPECT_TRUE(ProcessExists(parentPid) && ::waitpid(parentPid, nullptr, WNOHANG) == 0);
  EXPECT_EQ(fwtest::ReadFile(stderrFile).find("message box"), std::string::npos);
  ::kill(parentPid, SIGTERM);
  WaitForExit(parentPid);
}

}  // namespace
}  // namespace fw
