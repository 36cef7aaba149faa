// The administrator's settings file: what each line sets, and the error that
// names the file and the line of anything it cannot understand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "startup/servers.h"
#include "startup/settings_file.h"
#include "startup/startup_sequence.h"
#include "startup/trusted_keys.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

const std::wstring kPath = L"/etc/fetchwell/fetchwell.conf";

TEST(SettingsFile, EverySettingWithCommentsBlanksAndWindowsLineEnds) {
  const std::string text =
      "\xEF\xBB\xBF# Fetchwell for the design office\r\n"
      "\r\n"
      "server = updates.example.test\r\n"
      "  SERVER=https://mirror.example.test:8443/repo  \r\n"
      "channel = Beta\r\n"
      "version = V11\r\n"
      "build = Quarrix_20260615.zip\r\n"
      "keep_backups = 5\r\n"
      "self_update = no\r\n"
      "proxy = http://proxy.example.test:3128\r\n";
  AdminSettings settings;
  std::wstring error;
  ASSERT_TRUE(ParseSettings(text, kPath, settings, error)) << WideToUtf8(error);
  EXPECT_EQ(settings.path, kPath);
  EXPECT_EQ(settings.servers, (std::vector<std::wstring>{L"https://updates.example.test/",
                                                         L"https://mirror.example.test:8443/repo/"}));
  EXPECT_EQ(settings.channel, ReleaseChannel::Beta);
  EXPECT_EQ(settings.version, L"V11");
  EXPECT_EQ(settings.build, L"Quarrix_20260615.zip");
  EXPECT_EQ(settings.backupsKept, 5u);
  EXPECT_EQ(settings.selfUpdate, false);
  EXPECT_EQ(settings.proxy, L"http://proxy.example.test:3128");
  EXPECT_EQ(BackupsToKeep(settings, std::nullopt), 5u);
  EXPECT_EQ(BackupsToKeep(settings, std::size_t{2}), 2u);
  EXPECT_EQ(BackupsToKeep(AdminSettings{}, std::nullopt), kDefaultBackupsKept);

  // A tab inside a value is kept, and shown escaped in the log.
  ASSERT_TRUE(ParseSettings("build = Q\tX.zip\n", kPath, settings, error));
  EXPECT_EQ(settings.build, L"Q\tX.zip");
  EXPECT_EQ(SettingsReport(settings).back(), L"  build Q\\x09X.zip");

  ASSERT_TRUE(ParseSettings("keep_backups = all\nproxy = NONE\n", kPath, settings, error));
  EXPECT_EQ(settings.backupsKept, kKeepAllBackups);
  EXPECT_EQ(settings.proxy, L"NONE");
  EXPECT_FALSE(settings.channel.has_value());
  EXPECT_TRUE(settings.servers.empty());
}

TEST(SettingsFile, ALineItCannotUnderstandIsRefusedNamingFileAndLine) {
  const struct {
    std::string text;
    std::wstring error;
  } cases[] = {
      {"# ok\nchanel = beta\n", L", line 2: unknown setting \"chanel\""},
      {"server\n", L", line 1: expected \"name = value\": server"},
      {"= beta\n", L", line 1: no name before \"=\": = beta"},
      {"channel =\n", L", line 1: channel has no value"},
      {"channel = nightly\n", L", line 1: channel must be stable or beta, not nightly"},
      {"keep_backups = 0\n", L", line 1: keep_backups must be a number from 1 to 1000, or all, not 0"},
      {"keep_backups = three\n",
       L", line 1: keep_backups must be a number from 1 to 1000, or all, not three"},
      {"self_update = maybe\n", L", line 1: self_update must be yes or no, not maybe"},
      {"server = http://updates.example.test/\n",
       L", line 1: only https:// servers can be used: http://updates.example.test/"},
      {"server = https://\n", L", line 1: not a server address: https://"},
      {"proxy = socks5://127.0.0.1:1080\n",
       L", line 1: the proxy must be \"none\" or start with http:// or https://: socks5://127.0.0.1:1080"},
      {"proxy = http://user:secret@proxy.test:3128\n",
       L", line 1: a proxy with a user name or password cannot be set here (it would appear in the log)"},
      {"trusted_key = ABCDEF\n",
       L", line 1: trusted_key cannot be set here: put the release key (a minisign .pub file) into " +
           SystemTrustedKeyFolder() +
           L", or name it with -trusted_key= (window) or --trusted-key (fetchwell-cli)"},
      {"channel = beta\n\nchannel = stable\n", L", line 3: channel is set twice (first on line 1)"},
      {"version = V1\x01"
       "2\n",
       L", line 1: the line holds a control character"},
      {"version = \xFF\n", L": the file is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AdminSettings settings;
    std::wstring error;
    EXPECT_FALSE(ParseSettings(c.text, kPath, settings, error));
    EXPECT_EQ(error, kPath + c.error);
  }
}

TEST(SettingsFile, FetchwellConfigNamesTheFileAndAMissingNamedFileIsAnError) {
  fwtest::TempDir dir;
  const std::string file = dir / "fetchwell.conf";
  fwtest::WriteFile(file, "server = https://127.0.0.1:8443\n");
  {
    const fwtest::ScopedEnv config("FETCHWELL_CONFIG", file);
    AdminSettings settings;
    std::wstring error;
    ASSERT_TRUE(LoadSettings(settings, error)) << WideToUtf8(error);
    EXPECT_EQ(settings.path, Utf8ToWide(file));
    EXPECT_EQ(settings.servers, std::vector<std::wstring>{L"https://127.0.0.1:8443/"});
    EXPECT_EQ(SettingsReport(settings), (std::vector<std::wstring>{L"Settings: " + Utf8ToWide(file),
                                                                   L"  server https://127.0.0.1:8443/"}));
  }
  const fwtest::ScopedEnv missing("FETCHWELL_CONFIG", dir / "absent.conf");
  AdminSettings settings;
  std::wstring error;
  EXPECT_FALSE(LoadSettings(settings, error));
  EXPECT_EQ(error, Utf8ToWide(dir / "absent.conf") +
                       L" (named by FETCHWELL_CONFIG): the settings file is not there");
}

TEST(SettingsFile, ServersComeAfterTheCommandLineAndBeforeTheBuiltInOnes) {
  const std::vector<ServerEntry> servers =
      BuildServerList(L"https://cli.example.test", {L"https://settings.example.test/"});
  ASSERT_EQ(servers.size(), 4u);
  EXPECT_EQ(servers[0].label, L"cli.example.test");
  EXPECT_EQ(servers[1].label, L"Settings file");
  EXPECT_EQ(servers[1].url, L"https://settings.example.test/");
  EXPECT_EQ(servers[2].url, L"https://" + Utf8ToWide(FETCHWELL_SERVER1_HOST) + L"/");
  // Messages name the server, not the file it came from.
  EXPECT_EQ(OtherServerQuestion(servers[1], L"Connection refused\r\n"),
            L"Cannot connect to the server from the settings file (https://settings.example.test/).\r\n"
            L"Connection refused\r\nSelect a server to use.");
  EXPECT_EQ(ServerName(servers[0]), L"cli.example.test");
  EXPECT_EQ(ServerName({kTypedServerLabel, L"https://typed.example.test/"}), L"the server entered");
}

TEST(SettingsFile, TypedServerIsHttpsOnlyAndJoinsTheListOnce) {
  HttpClient client(std::vector<ServerEntry>{{L"Command line", L"https://127.0.0.1:9/"}});
  std::wstring why;
  EXPECT_EQ(AddTypedServer(client, L"http://127.0.0.1:8443/", why), -1);
  EXPECT_EQ(why, L"only https:// servers can be used: http://127.0.0.1:8443/");
  EXPECT_EQ(AddTypedServer(client, L"   ", why), -1);
  EXPECT_EQ(AddTypedServer(client, L"HTTPS://127.0.0.1:9", why), 0);  // listed already
  EXPECT_EQ(AddTypedServer(client, L"127.0.0.1:8443", why), 1);
  ASSERT_EQ(client.Servers().size(), 2u);
  EXPECT_EQ(client.Servers()[1].label, L"Entered");
  EXPECT_EQ(client.Servers()[1].url, L"https://127.0.0.1:8443/");
  EXPECT_EQ(client.BaseUrls().size(), 2u);
}

}  // namespace
}  // namespace fw
