#include <gtest/gtest.h>

#include "common/text.h"
#include "startup/options.h"

namespace fw {
namespace {

TEST(Options, DefaultsAndArgumentsKeptInOrder) {
  const UpdaterOptions options = ParseCommandLine({L"readme.txt", L"", L"-unknown=1", L"-auto"});
  EXPECT_EQ(options.progPath, L"");
  EXPECT_EQ(options.serverArg, L"");
  EXPECT_TRUE(options.autoRun);
  EXPECT_FALSE(options.relaunched || options.noSelfUpdate || options.forceSelfUpdate);
  EXPECT_EQ(options.parentPid, 0u);
  EXPECT_EQ(options.arguments, (std::vector<std::wstring>{L"readme.txt", L"", L"-unknown=1", L"-auto"}));
}

TEST(Options, ProgPath) {
  const struct {
    std::vector<std::wstring> args;
    const wchar_t* progPath;
  } rows[] = {
      {{L"/PROG_PATH=/opt/Apps/Quarrix/"}, L"/opt/Apps/Quarrix"},
      {{L"-prog_path=/opt/My Apps/Quarrix/\""},
       L"/opt/My Apps/Quarrix"},  // quoted, trailing "\" swallowed the quote
      {{L"-prog_path=\"\"/opt/x\"\""}, L"/opt/x"},
      {{L"-prog_path= /opt/a=b "}, L"/opt/a=b"},
      {{L"-prog_path=/opt/x", L"-prog_path="}, L""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ParseCommandLine(row.args).progPath, row.progPath) << row.args[0].size();
}

TEST(Options, AutoFlag) {
  const struct {
    const wchar_t* arg;
    bool autoRun;
  } rows[] = {
      {L"-auto", true},    {L"-auto=1", true},     {L"-AUTO=1", true},    {L"/Auto", true},
      {L"-auto=0", false}, {L"-auto=true", false}, {L"-auto=yes", false},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseCommandLine({row.arg}).autoRun, row.autoRun) << row.arg;
  EXPECT_FALSE(ParseCommandLine({L"-auto", L"-auto=0"}).autoRun);  // the last one wins
}

TEST(Options, FlagsIgnoreTheirValue) {
  const UpdaterOptions options =
      ParseCommandLine({L"-relaunched=0", L"-NO_SELFUPDATE=no", L"-force_selfupdate"});
  EXPECT_TRUE(options.relaunched);
  EXPECT_TRUE(options.noSelfUpdate);
  EXPECT_TRUE(options.forceSelfUpdate);
}

TEST(Options, ParentPid) {
  const struct {
    const wchar_t* arg;
    std::uint32_t pid;
  } rows[] = {
      {L"-parent_pid=1234", 1234}, {L"-parent_pid=12ab", 12},
      {L"-parent_pid=", 0},        {L"-parent_pid=99999999999", 4294967295u},
      {L"-parent_pid= 42", 42},    {L"-parent_pid=x", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseCommandLine({row.arg}).parentPid, row.pid) << row.arg;
}

TEST(Options, ServerNamesAndSeparators) {
  EXPECT_EQ(ParseCommandLine({L"-server=https://a/,https://b/"}).serverArg, L"https://a/,https://b/");
  EXPECT_EQ(ParseCommandLine({L"--server=x"}).serverArg, L"");
  EXPECT_EQ(ParseCommandLine({L"-server:x"}).serverArg, L"");
  EXPECT_EQ(ParseCommandLine({L"-server=x", L"-server"}).serverArg, L"");
  EXPECT_EQ(ParseCommandLine({L"-server=\"https://Case/\""}).serverArg, L"https://Case/");
}

TEST(Options, FromUtf8ArgumentVector) {
  const char* argv[] = {"/usr/bin/Fetchwell", "-prog_path=/opt/Gr\xC3\xBC\xC3\x9F", "-auto"};
  const UpdaterOptions options = ParseCommandLine(3, argv);
  EXPECT_EQ(options.progPath, L"/opt/Gr\u00FC\u00DF");
  EXPECT_TRUE(options.autoRun);
  EXPECT_EQ(options.arguments.size(), 2u);
}

// Linux arguments are bytes: a folder name that is not UTF-8 stays exactly
// that folder, and a relaunch passes it on unchanged.
TEST(Options, ProgPathKeepsBytesThatAreNotUtf8) {
  if (sizeof(wchar_t) == 2) GTEST_SKIP() << "Windows arguments are wide already";
  const char* argv[] = {"/usr/bin/Fetchwell", "-prog_path=/opt/Quarrix\xFF/", "-server=https://h/\xE9"};
  const UpdaterOptions options = ParseCommandLine(3, argv);
  EXPECT_EQ(WideToSystemBytes(options.progPath), "/opt/Quarrix\xFF");
  ASSERT_EQ(options.arguments.size(), 2u);
  EXPECT_EQ(WideToSystemBytes(options.arguments[0]), argv[1]);
  EXPECT_EQ(WideToSystemBytes(options.arguments[1]), argv[2]);
}

}  // namespace
}  // namespace fw
