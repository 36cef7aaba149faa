// The start-up sequence against a scripted front: what it shows and asks, in
// order, and when it lets the program go on. The front's server check is
// scripted too, so nothing is contacted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

    std::vector<std::wstring> expected{L"splash", L"status: Connecting to Command line...", L"check"};
    if (c.asked) {
      expected.push_back(
          L"other server? Cannot connect to Command line (https://127.0.0.1:9/).\r\nConnection refused\r\n"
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

}  // namespace
}  // namespace fw
