// The start-up sequence against a scripted front: what it shows and asks, in
// order, and when it lets the program go on. The front's server check is
// scripted too, so nothing is contacted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "startup/servers.h"
#include "startup/startup_sequence.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

struct ScriptedFront final : IStartupFront {
  void ShowSplash() override { calls.push_back(L"splash"); }
  void CloseSplash() override { calls.push_back(L"close"); }
  void ShowStatus(const std::wstring& text) override { calls.push_back(L"status: " + text); }
  bool CheckFirstServer(HttpClient& /*client*/, std::chrono::milliseconds timeout,
                        std::wstring& error) override {
    calls.push_back(L"check");
    checkTimeout = timeout;
    if (!firstServerAnswers) error = L"  Connection refused\r\n";
    return firstServerAnswers;
  }
  bool AskForOtherServer(HttpClient& /*client*/, const std::wstring& message, int initialSelection) override {
    calls.push_back(L"other server? " + message + L" [" + std::to_wstring(initialSelection) + L"]");
    return otherServerAccepted;
  }
  bool AskContinueWithCurrentUpdater(const std::wstring& error) override {
    calls.push_back(L"continue? " + error);
    return true;
  }
  void ReportLine(const std::wstring& line) override { calls.push_back(L"line: " + line); }
  void ShowStartupError(const std::wstring& text) override { calls.push_back(L"error: " + text); }

  bool firstServerAnswers = true;
  bool otherServerAccepted = false;
  std::chrono::milliseconds checkTimeout{0};
  std::vector<std::wstring> calls;
};

TEST(StartupSequence, ConnectsOrAsksForAnotherServerAndClosesTheSplashOnEveryPath) {
  struct Case {
    const char* name;
    bool firstServerAnswers;
    bool otherServerAccepted;
    bool goesOn;
    bool asked;
  };
  const Case cases[] = {
      {"first server answers", true, false, true, false},
      {"another server accepted", false, true, true, true},
      {"no other server accepted", false, false, false, true},
  };
  fwtest::TempDir cache;
  const fwtest::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().c_str());
  const fwtest::ScopedEnv noSettings("FETCHWELL_CONFIG", cache / "none.conf");
  fwtest::WriteFile(cache / "none.conf", "# nothing set\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterOptions options;
    options.serverArg = L"127.0.0.1:9";
    options.noSelfUpdate = true;
    ScriptedFront front;
    front.firstServerAnswers = c.firstServerAnswers;
    front.otherServerAccepted = c.otherServerAccepted;
    StartupSequence startup(options, front);
    EXPECT_EQ(startup.Run(), c.goesOn);

    std::vector<std::wstring> expected{
        L"line: Settings: " + Utf8ToWide(cache / "none.conf") + L" (no settings)", L"splash",
        L"status: Connecting to 127.0.0.1:9...", L"check"};
    if (c.asked) {
      expected.push_back(
          L"other server? Cannot connect to 127.0.0.1:9 (https://127.0.0.1:9/).\r\nConnection refused\r\n"
          L"Select a server to use. [1]");
    }
    expected.push_back(L"close");
    EXPECT_EQ(front.calls, expected);
    EXPECT_EQ(front.checkTimeout, std::chrono::milliseconds(kServerCheckTimeout));
    if (c.goesOn) {
      EXPECT_EQ(startup.Client().Servers().front().url, L"https://127.0.0.1:9/");
    }
  }
}

// The settings file comes first: a file it cannot understand ends start-up
// before anything is shown or touched; its servers follow the command
// line's, and it can turn the self-update off.
TEST(StartupSequence, SettingsFileRefusedOrApplied) {
  fwtest::TempDir cache;
  const fwtest::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().c_str());
  const std::string file = cache / "fetchwell.conf";
  const fwtest::ScopedEnv config("FETCHWELL_CONFIG", file);
  UpdaterOptions options;
  options.serverArg = L"127.0.0.1:9";
  {
    fwtest::WriteFile(file, "server = https://127.0.0.1:10/\nself_updates = no\n");
    ScriptedFront front;
    StartupSequence startup(options, front);
    EXPECT_FALSE(startup.Run());
    EXPECT_EQ(front.calls,
              std::vector<std::wstring>{L"error: The settings file cannot be used:\r\n" + Utf8ToWide(file) +
                                        L", line 2: unknown setting \"self_updates\""});
  }
  fwtest::WriteFile(file, "server = https://127.0.0.1:10/\nself_update = no\n");
  ScriptedFront front;
  StartupSequence startup(options, front);
  ASSERT_TRUE(startup.Run());
  const std::vector<ServerEntry>& servers = startup.Client().Servers();
  ASSERT_GE(servers.size(), 2u);
  EXPECT_EQ(servers[0].url, L"https://127.0.0.1:9/");
  EXPECT_EQ(servers[1].label, L"Settings file");
  EXPECT_EQ(servers[1].url, L"https://127.0.0.1:10/");
  // No self-update ran: it would have asked the unreachable server and then the user.
  EXPECT_EQ(front.calls,
            (std::vector<std::wstring>{
                L"line: Settings: " + Utf8ToWide(file), L"line:   server https://127.0.0.1:10/",
                L"line:   self_update no", L"splash", L"status: Connecting to 127.0.0.1:9...", L"check",
                L"line: The self-update is turned off by the settings file.", L"close"}));
}

}  // namespace
}  // namespace fw
