// The argument text one updater passes to the next.
#include <gtest/gtest.h>

#include "common/command_line.h"
#include "common/text.h"
#include "startup/relaunch_arguments.h"

namespace fw {
namespace {

TEST(RelaunchArguments, Table) {
  const struct {
    std::vector<std::wstring> arguments;
    std::vector<std::wstring> extras;
    std::wstring text;
  } cases[] = {
      {{L"-auto", L"-relaunched", L"-parent_pid=4711", L"-prog_path=/opt/Program Files/Quarrix"},
       {L"-relaunched", L"-parent_pid=5000"},
       L"-auto \"-prog_path=/opt/Program Files/Quarrix\" -relaunched -parent_pid=5000"},
      {{}, {}, L""},
      {{}, {L"-relaunched", L"-parent_pid=5000"}, L"-relaunched -parent_pid=5000"},
      // Plain words pass; only the "-" forms of the two replaced options are dropped.
      {{L"notes.txt", L"/relaunched", L"-RELAUNCHED=1", L"-Parent_PID=7", L"-relaunch"},
       {L"-parent_pid=9"},
       L"notes.txt /relaunched -relaunch -parent_pid=9"},
      {{L"-server=a.test,b.test", L"-no_selfupdate", L""}, {}, L"-server=a.test,b.test -no_selfupdate \"\""},
  };
  for (const auto& c : cases) {
    UpdaterOptions options;
    options.arguments = c.arguments;
    EXPECT_EQ(BuildRelaunchArguments(options, c.extras), c.text) << WideToUtf8(c.text);
  }
}

TEST(RelaunchArguments, NewProcessReadsTheSameOptions) {
  UpdaterOptions options =
      ParseCommandLine({L"-prog_path=/srv/My \"Apps\"/Quarrix", L"-server=x.test", L"-relaunched", L"-auto"});
  const std::wstring text = BuildRelaunchArguments(options, {L"-relaunched", L"-parent_pid=42"});
  const UpdaterOptions relaunched = ParseCommandLine(SplitArguments(text));
  EXPECT_EQ(relaunched.progPath, options.progPath);
  EXPECT_EQ(relaunched.serverArg, L"x.test");
  EXPECT_TRUE(relaunched.autoRun);
  EXPECT_TRUE(relaunched.relaunched);
  EXPECT_EQ(relaunched.parentPid, 42u);
}

}  // namespace
}  // namespace fw
