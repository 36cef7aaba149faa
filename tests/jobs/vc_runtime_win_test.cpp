// The VC++ runtime's platform part against the Wine prefix's real registry,
// real files with and without version resources and signatures, and the
// test helper started as the installer.
#include <windows.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "common/paths.h"
#include "common/text.h"
#include "jobs/vc_runtime.h"
#include "support/helper_program_win.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

const wchar_t* const kKey = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x86";

// Value rows of one registry view: name and, for a DWORD, the value; a
// string value is written where `text` is set.
struct Value {
  const wchar_t* name;
  DWORD number;
  const wchar_t* text = nullptr;
};

void DeleteKey(REGSAM view) { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, view, 0); }

void WriteKey(REGSAM view, const std::vector<Value>& values) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  for (const Value& value : values) {
    if (value.text) {
      const DWORD bytes = static_cast<DWORD>((wcslen(value.text) + 1) * sizeof(wchar_t));
      RegSetValueExW(key, value.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text), bytes);
    } else {
      RegSetValueExW(key, value.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number),
                     sizeof(DWORD));
    }
  }
  RegCloseKey(key);
}

// The whole table in one test: the keys are the prefix's, shared by every
// test that runs at the same time.
TEST(VcRuntimeWin, InstalledVersionFromBothRegistryViews) {
  const std::vector<Value> v14_44_35211 = {
      {L"Installed", 1}, {L"Major", 14}, {L"Minor", 44}, {L"Bld", 35211}};
  const std::vector<Value> v14_40_33810 = {
      {L"Installed", 1}, {L"Major", 14}, {L"Minor", 40}, {L"Bld", 33810}};
  const struct {
    const char* what;
    std::vector<Value> view32;  // empty: no key in that view
    std::vector<Value> view64;
    const wchar_t* expected;
  } rows[] = {
      {"none", {}, {}, L""},
      {"32-bit view", v14_44_35211, {}, L"14.44.35211"},
      {"64-bit view", {}, v14_44_35211, L"14.44.35211"},
      {"the higher of both", v14_40_33810, v14_44_35211, L"14.44.35211"},
      {"the higher of both, other way", v14_44_35211, v14_40_33810, L"14.44.35211"},
      {"Installed 0", {{L"Installed", 0}, {L"Major", 14}, {L"Minor", 44}, {L"Bld", 35211}}, {}, L""},
      {"Installed as text",
       {{L"Installed", 0, L"1"}, {L"Major", 14}, {L"Minor", 44}, {L"Bld", 35211}},
       {},
       L""},
      {"Bld missing", {{L"Installed", 1}, {L"Major", 14}, {L"Minor", 44}}, {}, L"14.44.0"},
      {"Minor as text",
       {{L"Installed", 1}, {L"Major", 14}, {L"Minor", 0, L"44"}, {L"Bld", 1}},
       {},
       L"14.0.1"},
  };
  const std::unique_ptr<IVcRuntimePlatform> platform = MakeVcRuntimePlatform();
  ASSERT_TRUE(platform->RuntimeApplies());
  for (const auto& row : rows) {
    DeleteKey(KEY_WOW64_32KEY);
    DeleteKey(KEY_WOW64_64KEY);
    if (!row.view32.empty()) WriteKey(KEY_WOW64_32KEY, row.view32);
    if (!row.view64.empty()) WriteKey(KEY_WOW64_64KEY, row.view64);
    EXPECT_EQ(platform->QueryVcRuntimeVersion(L"x86"), row.expected) << row.what;
  }
  DeleteKey(KEY_WOW64_32KEY);
  DeleteKey(KEY_WOW64_64KEY);
}

TEST(VcRuntimeWin, SystemAndDownloadSettings) {
  const std::unique_ptr<IVcRuntimePlatform> platform = MakeVcRuntimePlatform();
  EXPECT_TRUE(platform->Is64BitSystem());  // the tests run as a 64-bit program
  const std::wstring url = platform->RedistributableUrl(L"x64");
  EXPECT_EQ(url.rfind(L"https://", 0), 0u) << WideToUtf8(url);
  EXPECT_EQ(url.substr(url.size() - 23), L"/vc14/vc_redist.x64.exe") << WideToUtf8(url);
}

TEST(VcRuntimeWin, FileVersionAndSignature) {
  const std::unique_ptr<IVcRuntimePlatform> platform = MakeVcRuntimePlatform();
  EXPECT_EQ(platform->GetFileVersionText(fwtest::HelperProgram()), L"14.44.35211.7");
  fwtest::TempDir dir;
  const std::wstring plain = JoinPath(dir.wpath(), L"vc_redist.x86.exe");
  fwtest::WriteFile(WideToUtf8(plain), "not a program");
  EXPECT_EQ(platform->GetFileVersionText(plain), L"");
  EXPECT_EQ(platform->GetFileVersionText(JoinPath(dir.wpath(), L"missing.exe")), L"");

  // The helper is a real program without a signature.
  std::wstring error;
  EXPECT_FALSE(platform->VerifyMicrosoftSignature(fwtest::HelperProgram(), error));
  EXPECT_EQ(error.rfind(L"invalid digital signature (0x", 0), 0u) << WideToUtf8(error);
  EXPECT_EQ(error.size(), std::wstring(L"invalid digital signature (0x800B0100)").size())
      << WideToUtf8(error);
}

TEST(VcRuntimeWin, InstallerRunsWithTheSilentSwitchesAndGivesItsExitCode) {
  fwtest::TempDir dir;
  const std::wstring installer = JoinPath(dir.wpath(), L"vc_redist.x86.exe");
  ASSERT_TRUE(CopyFileW(fwtest::HelperProgram().c_str(), installer.c_str(), FALSE));
  const std::unique_ptr<IVcRuntimePlatform> platform = MakeVcRuntimePlatform();
  for (const std::uint32_t code : {0u, 1638u, 3010u, 1603u}) {
    _wputenv_s(L"FETCHWELL_TEST_EXIT_CODE", FormatText(L"%lu", code).c_str());
    std::uint32_t exitCode = 12345;
    std::uint32_t errorCode = 0;
    EXPECT_EQ(platform->RunInstaller(installer, exitCode, errorCode), InstallerStart::Ran) << code;
    EXPECT_EQ(exitCode, code);
  }
  EXPECT_EQ(fwtest::ReadFile(WideToUtf8(installer + L".args")), "/install /quiet /norestart");
  // An installer that cannot be started is not tried here: the shell then
  // shows its own error box, which would wait for a user.
}

}  // namespace
}  // namespace fw
