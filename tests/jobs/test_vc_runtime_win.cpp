// The VC++ runtime's platform part against the Wine prefix's real registry,
// real files with and without version resources and signatures, and the
// test helper started as the installer.
#include <windows.h>

#include <wincrypt.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "common/command_line.h"
#include "common/paths.h"
#include "common/system_error.h"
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

// The helper started as another program that tries to change the file; its
// report, "write N\nrename N\ndelete N\n" with each attempt's error code.
std::string TamperFromAnotherProcess(const std::wstring& file) {
  const std::wstring result = file + L".tamper";
  DeleteFileW(result.c_str());
  std::wstring commandLine = QuoteArgument(fwtest::HelperProgram()) + L" tamper " + QuoteArgument(file) +
                             L" " + QuoteArgument(result);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(fwtest::HelperProgram().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &created)) {
    return "not started";
  }
  WaitForSingleObject(created.hProcess, 30000);
  CloseHandle(created.hProcess);
  CloseHandle(created.hThread);
  return fwtest::ReadWhenWritten(result);
}

TEST(VcRuntimeWin, FileVersionAndSignature) {
  const std::unique_ptr<IVcRuntimePlatform> platform = MakeVcRuntimePlatform();
  std::wstring error;
  const std::unique_ptr<IRuntimeInstaller> helper = platform->OpenInstaller(fwtest::HelperProgram(), error);
  ASSERT_TRUE(helper) << WideToUtf8(error);
  EXPECT_EQ(helper->GetFileVersionText(), L"14.44.35211.7");

  fwtest::TempDir dir;
  const std::wstring plain = JoinPath(dir.wpath(), L"vc_redist.x86.exe");
  fwtest::WriteFile(WideToUtf8(plain), "not a program");
  const std::unique_ptr<IRuntimeInstaller> notAProgram = platform->OpenInstaller(plain, error);
  ASSERT_TRUE(notAProgram) << WideToUtf8(error);
  EXPECT_EQ(notAProgram->GetFileVersionText(), L"");
  EXPECT_FALSE(notAProgram->VerifyMicrosoftSignature(error));
  EXPECT_EQ(error.rfind(L"invalid digital signature (0x", 0), 0u) << WideToUtf8(error);

  EXPECT_FALSE(platform->OpenInstaller(JoinPath(dir.wpath(), L"missing.exe"), error));
  EXPECT_EQ(error, L"cannot open the installer - " + SystemErrorText(ERROR_FILE_NOT_FOUND));

  // The helper is a real program without a signature.
  EXPECT_FALSE(helper->VerifyMicrosoftSignature(error));
  EXPECT_EQ(error, L"invalid digital signature (0x800B0100)");
}

// Trusts a root certificate in the machine's store while it lives (the
// user's store would ask the user first).
class TrustedRoot {
 public:
  explicit TrustedRoot(const std::string& der) {
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (store_) {
      CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                       &added_);
    }
  }
  ~TrustedRoot() {
    if (added_) CertDeleteCertificateFromStore(added_);  // also frees it
    if (store_) CertCloseStore(store_, 0);
  }
  TrustedRoot(const TrustedRoot&) = delete;
  TrustedRoot& operator=(const TrustedRoot&) = delete;
  bool Added() const { return added_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

// A valid signature by a signer that is only named "Microsoft Corporation",
// under a root of our own that the system trusts: the name proves nothing,
// the chain must end at one of Microsoft's roots.
TEST(VcRuntimeWin, ASignerNamedMicrosoftUnderAnotherRootIsRefused) {
  const std::wstring folder = GetParentFolder(fwtest::HelperProgram());
  const std::wstring signedHelper = JoinPath(folder, L"fetchwell_test_helper_signed.exe");
  const std::string root = fwtest::ReadFile(WideToUtf8(JoinPath(folder, L"fetchwell_test_signing_root.cer")));
  if (root.empty()) GTEST_SKIP() << "no signed helper (osslsigncode and openssl make it)";
  const std::unique_ptr<IVcRuntimePlatform> platform = MakeVcRuntimePlatform();
  std::wstring error;
  const std::unique_ptr<IRuntimeInstaller> installer = platform->OpenInstaller(signedHelper, error);
  ASSERT_TRUE(installer) << WideToUtf8(error);

  // Wine takes the signature as valid even before the root is trusted; the
  // old check by name let the file through.
  const TrustedRoot trusted(root);
  if (!trusted.Added()) GTEST_SKIP() << "the test root cannot be trusted here (no administrator rights)";
  EXPECT_FALSE(installer->VerifyMicrosoftSignature(error));
  EXPECT_EQ(error, L"unexpected signer: Microsoft Corporation");
}

// From the open to the installer's end, no other program can change, rename
// or delete the file: the file checked is the file started. Starting it while
// it is held works.
TEST(VcRuntimeWin, TheInstallerIsHeldFromItsCheckToItsEnd) {
  fwtest::TempDir dir;
  const std::wstring path = JoinPath(dir.wpath(), L"vc_redist.x86.exe");
  ASSERT_TRUE(CopyFileW(fwtest::HelperProgram().c_str(), path.c_str(), FALSE));
  const std::unique_ptr<IVcRuntimePlatform> platform = MakeVcRuntimePlatform();
  std::wstring error;
  std::unique_ptr<IRuntimeInstaller> installer = platform->OpenInstaller(path, error);
  ASSERT_TRUE(installer) << WideToUtf8(error);

  EXPECT_FALSE(installer->VerifyMicrosoftSignature(error));
  EXPECT_EQ(TamperFromAnotherProcess(path), "write 32\nrename 32\ndelete 32\n");  // sharing violations
  _wputenv_s(L"FETCHWELL_TEST_EXIT_CODE", L"3010");
  std::uint32_t exitCode = 0;
  std::uint32_t errorCode = 0;
  EXPECT_EQ(installer->Run(exitCode, errorCode), InstallerStart::Ran) << errorCode;
  EXPECT_EQ(exitCode, 3010u);
  EXPECT_EQ(TamperFromAnotherProcess(path), "write 32\nrename 32\ndelete 32\n");

  installer.reset();
  EXPECT_EQ(TamperFromAnotherProcess(path), "write 0\nrename 0\ndelete 0\n");
}

TEST(VcRuntimeWin, InstallerRunsWithTheSilentSwitchesAndGivesItsExitCode) {
  fwtest::TempDir dir;
  const std::wstring path = JoinPath(dir.wpath(), L"vc_redist.x86.exe");
  ASSERT_TRUE(CopyFileW(fwtest::HelperProgram().c_str(), path.c_str(), FALSE));
  const std::unique_ptr<IVcRuntimePlatform> platform = MakeVcRuntimePlatform();
  std::wstring error;
  const std::unique_ptr<IRuntimeInstaller> installer = platform->OpenInstaller(path, error);
  ASSERT_TRUE(installer) << WideToUtf8(error);
  for (const std::uint32_t code : {0u, 1638u, 3010u, 1603u}) {
    _wputenv_s(L"FETCHWELL_TEST_EXIT_CODE", FormatText(L"%lu", code).c_str());
    std::uint32_t exitCode = 12345;
    std::uint32_t errorCode = 0;
    EXPECT_EQ(installer->Run(exitCode, errorCode), InstallerStart::Ran) << code;
    EXPECT_EQ(exitCode, code);
  }
  EXPECT_EQ(fwtest::ReadFile(WideToUtf8(path + L".args")), "/install /quiet /norestart");
  // An installer that cannot be started is not tried here: the shell then
  // shows its own error box, which would wait for a user.
}

}  // namespace
}  // namespace fw
