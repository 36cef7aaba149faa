// fetchwell-cli's parts without a server: the command line, the progress
// meter, the output forms and the answers to the job's questions.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "choice/progress_meter.h"
#include "cli/cli_choice.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_sink.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace {

using fw::CliCommand;
using fw::CliOptions;

// argv points into arguments' strings, which outlive the call. A nullopt result means the command
// should run; a value is the exit status to return at once. Text written to standard output is
// discarded.
std::optional<int> Parse(const std::vector<std::string>& arguments, CliOptions& options,
                         std::string* err = nullptr) {
  std::vector<const char*> argv{"fetchwell-cli"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::ostringstream out;
  std::ostringstream errors;
  const auto status = fw::ParseCliOptions(static_cast<int>(argv.size()), argv.data(), options, out, errors);
  if (err != nullptr) *err = errors.str();
  return status;
}

TEST(CliOptions, SubcommandsAndTheirOptions) {
  CliOptions update;
  // --server may repeat, in either the spaced or the = form, and the values are collected in
  // order.
  ASSERT_EQ(Parse({"update", "--server", "a", "--server=b", "-p", "/opt/q", "--version", "V12", "--build",
                   "latest", "--beta", "--force-close", "--continue-without-backup", "--start", "-y", "-q"},
                  update),
            std::nullopt);
  EXPECT_EQ(update.command, CliCommand::Update);
  EXPECT_EQ(update.servers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(update.progPath, "/opt/q");
  EXPECT_EQ(update.version, "V12");  // the subcommand's own --version, not the program's
  EXPECT_EQ(update.build, "latest");
  EXPECT_TRUE(update.beta && update.forceClose && update.continueWithoutBackup && update.start &&
              update.yes && update.quiet);
  EXPECT_FALSE(update.shortcut || update.json);

  CliOptions install;
  ASSERT_EQ(Parse({"install", "--prog-path=/opt/t", "--product", "Tovenly", "--config", "Standard",
                   "--shortcut", "--json"},
                  install),
            std::nullopt);
  EXPECT_EQ(install.command, CliCommand::Install);
  EXPECT_EQ(install.config, "Standard");
  EXPECT_TRUE(install.shortcut && install.json);

  CliOptions list;
  ASSERT_EQ(Parse({"list", "--try-other-servers"}, list), std::nullopt);
  EXPECT_EQ(list.command, CliCommand::List);
  EXPECT_TRUE(list.tryOtherServers);
}

// A folder named with bytes that are not UTF-8 is that folder, not a look-alike.
TEST(CliOptions, ProgPathKeepsBytesThatAreNotUtf8) {
  for (const char* command : {"update", "restore"}) {
    CliOptions options;
    // The trailing slash and the 0xFF byte test both sides: AbsoluteFolder drops the slash, and
    // converting back to system bytes must give the very same bytes.
    ASSERT_EQ(Parse({command, "--prog-path", "/opt/Quarrix\xFF/"}, options), std::nullopt);
    EXPECT_EQ(fw::WideToSystemBytes(fw::AbsoluteFolder(options.progPath)), "/opt/Quarrix\xFF") << command;
  }
}

TEST(CliOptions, UsageErrorsExitWithTwoAndHelpWithZero) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string onStderr;
  };
  // For help and version the expected text is empty, and find("") is always 0, so only the status
  // is really checked.
  const Case cases[] = {
      {{}, 2, "A subcommand is required"},
      {{"upgrade"}, 2, "A subcommand is required"},
      {{"update"}, 2, "--prog-path is required"},
      {{"update", "-p", "/x", "--config", "Lathe"}, 2, "--config"},  // install only
      {{"update", "-p", "/x", "--shortcut"}, 2, "--shortcut"},       // install only
      {{"list", "-p", "/x"}, 2, "-p"},
      {{"update", "-p", "/x", "--server"}, 2, "--server"},
      {{"list", "--yes"}, 2, "--yes"},
      {{"--help"}, 0, ""},
      {{"install", "--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const Case& testCase : cases) {
    CliOptions options;
    std::string err;
    EXPECT_EQ(Parse(testCase.arguments, options, &err), testCase.status) << testCase.onStderr;
    EXPECT_NE(err.find(testCase.onStderr), std::string::npos) << err;
  }
}

TEST(ProgressMeter, PercentAmountsSpeedAndTimeLeft) {
  fw::ProgressMeter meter;
  // A step starts, a transfer runs at 1 MB/s, an extraction reports entries.
  const auto start = meter.Read({2, 5, L"Download application", 0, 0}, 1000);
  EXPECT_EQ(start.text, L"[2/5] Download application");
  EXPECT_FALSE(start.percent);

  const auto early = meter.Read({2, 5, L"Download application", 0, 4194304}, 1000);
  EXPECT_EQ(early.percent, 0);
  // Speed is not reported before 0.3 s of transfer; here no time has passed since the step
  // started.
  EXPECT_FALSE(early.bytesPerSecond);  // not before 0.3 s

  const auto running = meter.Read({2, 5, L"Download application", 1048576, 4194304}, 2000);
  // 1 MiB of 4 MiB is 25%. 1 MiB in the 1000 ms since the step started is 1.0 MB/s, and the 3 MiB
  // left at that speed take 3 s, shown as 0:03.
  EXPECT_EQ(running.text, L"[2/5] Download application  25%  1.0 MB / 4.0 MB  1.0 MB/s  0:03 left");
  EXPECT_DOUBLE_EQ(*running.bytesPerSecond, 1048576.0);
  EXPECT_DOUBLE_EQ(*running.secondsLeft, 3.0);

  const auto entries = meter.Read({4, 5, L"Install - Application", 120, 845}, 2100);
  // For this step the amounts count archive entries: 120 of 845 is 14.2%, shown as 14% with the
  // counts in parentheses and no speed.
  EXPECT_EQ(entries.text, L"[4/5] Install - Application  14%  (120/845)");
  EXPECT_FALSE(entries.bytesPerSecond);

  // A resumed download: the bytes already on disk do not count as speed.
  fw::ProgressMeter resumed;
  resumed.Read({1, 3, L"Download application", 3145728, 4194304}, 0);
  // The download starts with 3 MiB already on disk. 0.5 MiB more in 1000 ms gives 524288 B/s, not
  // the 3.5 MiB total.
  EXPECT_DOUBLE_EQ(*resumed.Read({1, 3, L"Download application", 3670016, 4194304}, 1000).bytesPerSecond,
                   524288.0);

  // 0.2 s is shown as 0:01 rather than 0:00. 754 s is 12 min 34 s, and 3723 s is 1 h 2 min 3 s.
  EXPECT_EQ(fw::FormatDuration(0.2), L"0:01");
  EXPECT_EQ(fw::FormatDuration(754), L"12:34");
  EXPECT_EQ(fw::FormatDuration(3723), L"1:02:03");
}

// An output writing into files, read back as lines.
class OutputTest : public ::testing::Test {
 protected:
  fw::CliOutput& Open(fw::OutputSettings settings) {
    // "w+" allows the same files to be read back through ReadFile after the output has written
    // them.
    out_ = std::fopen((tmp / "out").c_str(), "w+");
    err_ = std::fopen((tmp / "err").c_str(), "w+");
    output_ = std::make_unique<fw::CliOutput>(settings, out_, err_);
    return *output_;
  }
  void TearDown() override {
    // The output is destroyed before its FILE handles are closed, since it writes to them.
    output_.reset();
    if (out_) std::fclose(out_);
    if (err_) std::fclose(err_);
  }
  std::vector<nlohmann::json> JsonLines() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(fwtest::ReadFile(tmp / "out"));
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  fwtest::TempDir tmp;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::unique_ptr<fw::CliOutput> output_;
};

TEST_F(OutputTest, JsonLinesForPrograms) {
  fw::CliOutput& output = Open({fw::OutputMode::Json});
  std::uint64_t nowMs = 5000;
  // The clock is injected so progress timing is exact. forceClose answers that question yes, while
  // continueWithoutBackup is unset and so answers no.
  fw::CliJobSink sink(output, {.forceClose = true}, [&nowMs] { return nowMs; });
  sink.OnLog(L"[1/5] Download application");
  sink.OnProgress(1, 5, L"Download application", 0, 0);
  nowMs += 200;
  sink.OnProgress(1, 5, L"Download application", 100, 200000);
  // 150 arrives at the same nowMs as the previous update, within 100 ms of it, so it writes no
  // line and the total stays at eight.
  sink.OnProgress(1, 5, L"Download application", 150, 200000);  // within 100 ms: dropped
  // The CRLF line ends become LF in the JSON text, and the leading "Error:" gives the line the
  // kind "error".
  sink.OnLog(L"  Error: x.zip download failed\r\n127.0.0.1: HTTP 500\r\n");
  EXPECT_TRUE(sink.AskYesNo(fw::JobQuestion::ForceClose, L"Quarrix did not close."));
  EXPECT_FALSE(sink.AskYesNo(fw::JobQuestion::ContinueWithoutBackup, L"Backup failed."));
  output.Result(fw::ExitCode::Failed, 0, false);

  const std::vector<nlohmann::json> lines = JsonLines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], (nlohmann::json{{"event", "log"},
                                      {"text", "[1/5] Download application"},
                                      {"kind", "step"},
                                      {"color", "#56d6d6"},
                                      {"bold", true}}));
  EXPECT_EQ(lines[1]["event"], "step");
  EXPECT_EQ(lines[1]["name"], "Download application");
  EXPECT_EQ(lines[2]["event"], "progress");
  EXPECT_EQ(lines[3]["total"], 200000);
  // 100 of 200000 is 0.05%, which is reported as 0.
  EXPECT_EQ(lines[3]["percent"], 0);
  EXPECT_EQ(lines[4]["text"], "  Error: x.zip download failed\n127.0.0.1: HTTP 500\n");
  EXPECT_EQ(lines[4]["kind"], "error");
  EXPECT_EQ(lines[5], (nlohmann::json{{"event", "question"},
                                      {"question", "forceClose"},
                                      {"text", "Quarrix did not close."},
                                      {"answer", true},
                                      {"flag", "--force-close"}}));
  EXPECT_EQ(lines[6]["answer"], false);
  EXPECT_EQ(lines[6]["flag"], "--continue-without-backup");
  EXPECT_EQ(lines[7]["result"], "failed");
  // The question answered no says on standard error which option answers yes.
  EXPECT_NE(fwtest::ReadFile(tmp / "err").find("--continue-without-backup answers yes"), std::string::npos);
}

// Programs reading the JSON lines, and the terminal, get valid UTF-8 that
// still shows which bytes a name holds.
TEST_F(OutputTest, NamesThatAreNotUtf8AreShownAsEscapes) {
  fw::CliOutput& output = Open({fw::OutputMode::Json});
  // The 0xFF byte cannot be UTF-8, so it is written as the four characters \xFF in both the JSON
  // text and on standard error.
  const std::wstring folder = fw::SystemBytesToWide("/opt/Quarrix\xFF");
  output.Log(L"  Target  : " + folder);
  output.Error(L"There is no backup beside " + folder + L".");
  const std::vector<nlohmann::json> lines = JsonLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["text"], "  Target  : /opt/Quarrix\\xFF");
  EXPECT_EQ(lines[1]["text"], "There is no backup beside /opt/Quarrix\\xFF.");
  EXPECT_EQ(fwtest::ReadFile(tmp / "err"), "fetchwell-cli: There is no backup beside /opt/Quarrix\\xFF.\n");
}

TEST_F(OutputTest, TerminalRedrawsOneProgressLineUnderTheLog) {
  // The long progress line is cut short to fit the 40-column width here, so its amounts do not
  // appear.
  fw::CliOutput& output = Open({fw::OutputMode::Terminal, false, true, 40});
  output.Progress({1, 2, L"Download application", 0, 0}, 0);
  output.Log(L"  Error: it failed");
  output.Progress({1, 2, L"Download application with a very long name indeed", 10, 20}, 10);
  output.Result(fw::ExitCode::Failed, 0, false);
  // Each progress draw returns to column 0 and clears the rest of the line. A log line first
  // clears the progress line, prints the error in bold red, ends the line and redraws the
  // progress. The result finally clears the progress line.
  EXPECT_EQ(fwtest::ReadFile(tmp / "out"),
            "\r[1/2] Download application\x1b[K"
            "\r\x1b[K\x1b[1;31m  Error: it failed\x1b[0m\n\r[1/2] Download application\x1b[K"
            "\r[1/2] Download application with a very \x1b[K"
            "\r\x1b[K");
}

TEST_F(OutputTest, QuietShowsNothingButErrors) {
  // Quiet plain output writes nothing to standard output, but errors still reach standard error
  // with the program's prefix.
  fw::CliOutput& output = Open({fw::OutputMode::Plain, true});
  output.Log(L"Done");
  output.Progress({1, 2, L"Install", 1, 2}, 0);
  output.Error(L"Cannot connect to X.");
  output.Result(fw::ExitCode::Failed, 0, false);
  EXPECT_EQ(fwtest::ReadFile(tmp / "out"), "");
  EXPECT_EQ(fwtest::ReadFile(tmp / "err"), "fetchwell-cli: Cannot connect to X.\n");
}

}  // namespace
