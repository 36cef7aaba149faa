#include "jobs/vc_runtime.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <utility>
#include <vector>

#include "common/handles_win.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

constexpr const wchar_t* kRuntimesKey = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\";
constexpr DWORD kSignerNameChars = 256;

class RegistryKey {
 public:
  RegistryKey(const std::wstring& path, REGSAM view) {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  bool IsOpen() const { return key_ != nullptr; }

  // The value when it is a REG_DWORD; else nothing.
  bool ReadDword(const wchar_t* name, DWORD& value) const {
    DWORD type = 0;
    DWORD size = sizeof value;
    return RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value;
  }
  DWORD DwordOrZero(const wchar_t* name) const {
    DWORD value = 0;
    return ReadDword(name, value) ? value : 0;
  }

 private:
  HKEY key_ = nullptr;
};

// The signer's simple display name of a verified file, for the error text;
// empty when unreadable.
std::wstring SignerName(CRYPT_PROVIDER_SGNR* signer) {
  CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
  if (!cert || !cert->pCert) return {};
  wchar_t name[kSignerNameChars] = {};
  CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, kSignerNameChars);
  return name;
}

// True when the chain that the verification built for the signer ends at one
// of Microsoft's roots, which the system knows by their keys. A name can be
// put into any certificate; a root key cannot.
bool ChainEndsAtMicrosoftRoot(CRYPT_PROVIDER_SGNR* signer) {
  if (!signer || !signer->pChainContext) return false;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  // Code signing chains to the 2011 root, which the system counts as the
  // application root.
  policy.dwFlags = MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, signer->pChainContext, &policy,
                                          &status) &&
         status.dwError == 0;
}

// The path the open file really has, with links and junctions resolved; the
// folders on it cannot be renamed while the file is open, so the path leads
// to this file and no other. Empty when the system cannot tell.
std::wstring FinalPath(HANDLE file) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return {};
    if (size < buffer.size()) {
      std::wstring path(buffer.data(), size);
      // The shell takes plain drive and share paths more readily, where they fit.
      if (path.size() >= MAX_PATH + 4) return path;
      if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
      if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
      return path;
    }
    buffer.resize(size);
  }
}

// The installer held open for reading only, shared for reading only: no
// other handle may write, rename or delete it until this one is closed.
class HeldInstaller final : public IRuntimeInstaller {
 public:
  HeldInstaller(UniqueHandle file, std::wstring path) : file_(std::move(file)), path_(std::move(path)) {}

  std::wstring GetFileVersionText() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!GetFileVersionInfoW(path_.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || !info ||
        infoSize < sizeof(VS_FIXEDFILEINFO)) {
      return {};
    }
    return FormatText(L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                      HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
  }

  bool VerifyMicrosoftSignature(std::wstring& error) override {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path_.c_str();
    file.hFile = file_.Get();  // the content read is that of the held file
    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG code = WinVerifyTrust(noWindow, &action, &trust);
    bool microsoftRoot = false;
    std::wstring signer;
    if (code == 0) {
      CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(trust.hWVTStateData);
      CRYPT_PROVIDER_SGNR* signerData =
          provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
      microsoftRoot = ChainEndsAtMicrosoftRoot(signerData);
      signer = SignerName(signerData);
    }
    // Releases the verification state whatever happened before.
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(noWindow, &action, &trust);
    if (code != 0) {
      error = FormatText(L"invalid digital signature (0x%08lX)", static_cast<std::uint32_t>(code));
      return false;
    }
    if (microsoftRoot) return true;
    error = L"unexpected signer: " + signer;
    return false;
  }

  InstallerStart Run(std::uint32_t& exitCode, std::uint32_t& errorCode) override {
    const ComApartment apartment;
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    execute.lpVerb = L"runas";  // the system's permission prompt
    execute.lpFile = path_.c_str();
    execute.lpParameters = L"/install /quiet /norestart";
    execute.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&execute) || !execute.hProcess) {
      errorCode = GetLastError();
      return errorCode == ERROR_CANCELLED ? InstallerStart::Declined : InstallerStart::Failed;
    }
    const UniqueHandle process(execute.hProcess);
    WaitForSingleObject(process.Get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    exitCode = code;
    return InstallerStart::Ran;
  }

 private:
  UniqueHandle file_;
  std::wstring path_;  // the held file's final path
};

class WindowsVcRuntimePlatform final : public IVcRuntimePlatform {
 public:
  bool RuntimeApplies() override { return true; }

  bool Is64BitSystem() override {
    // A 64-bit build runs on 64-bit Windows only; the 32-bit one asks.
    if constexpr (sizeof(void*) == 8) {
      return true;
    } else {
      BOOL wow64 = FALSE;
      return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
    }
  }

  std::wstring QueryVcRuntimeVersion(const std::wstring& architecture) override {
    std::wstring result;
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      const RegistryKey key(kRuntimesKey + architecture, view);
      DWORD installed = 0;
      if (!key.IsOpen() || !key.ReadDword(L"Installed", installed) || installed != 1) continue;
      const std::wstring version = FormatText(L"%lu.%lu.%lu", key.DwordOrZero(L"Major"),
                                              key.DwordOrZero(L"Minor"), key.DwordOrZero(L"Bld"));
      if (result.empty() || CompareVersions(version, result) > 0) result = version;
    }
    return result;
  }

  std::wstring RedistributableUrl(const std::wstring& architecture) override {
    return Utf8ToWide(FETCHWELL_VCREDIST_BASE_URL) + L"vc_redist." + architecture + L".exe";
  }

  std::unique_ptr<IRuntimeInstaller> OpenInstaller(const std::wstring& filePath,
                                                   std::wstring& error) override {
    // Not through a link: the link itself could be pointed elsewhere later.
    UniqueHandle file(CreateFileW(filePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsValid()) {
      error = L"cannot open the installer - " + SystemErrorText(GetLastError());
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) {
      error = L"cannot open the installer - " + SystemErrorText(GetLastError());
      return nullptr;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
      error = L"cannot open the installer - it is no plain file";
      return nullptr;
    }
    std::wstring path = FinalPath(file.Get());
    if (path.empty()) {
      error = L"cannot open the installer - " + SystemErrorText(GetLastError());
      return nullptr;
    }
    return std::make_unique<HeldInstaller>(std::move(file), std::move(path));
  }
};

}  // namespace

std::unique_ptr<IVcRuntimePlatform> MakeVcRuntimePlatform() {
  return std::make_unique<WindowsVcRuntimePlatform>();
}

}  // namespace fw
