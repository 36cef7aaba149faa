#pragma once
// The Visual C++ runtime check: which versions count, and the small platform
// interface behind which the registry, signatures and the elevated installer
// live. The decision logic (UpdateJob::EnsureVcRuntime) is portable and is
// tested against a double of this interface.

#include <cstdint>
#include <memory>
#include <string>

namespace fw {

// The runtime every product needs at least.
extern const wchar_t* const kMinimumVcRuntimeVersion;  // "14.44.35211"

// Compares dotted versions field by field (digits only count; missing fields
// are 0): -1 when a is older than b, 0 when equal, 1 when newer.
int CompareVersions(const std::wstring& a, const std::wstring& b);

enum class InstallerStart {
  Ran,       // the installer ran to its end; exitCode holds its exit code
  Declined,  // the user declined the administrator permission prompt
  Failed,    // it could not be started; errorCode holds the system code
};

// A downloaded installer held open from its check to the end of its run:
// while this object lives, no program can write, rename or delete the file,
// so the file whose signature was checked is the file that is started.
// Called on the job's worker thread only.
class IRuntimeInstaller {
 public:
  virtual ~IRuntimeInstaller() = default;
  // The file's four-field version, empty when it has none.
  virtual std::wstring GetFileVersionText() = 0;
  // True when the file carries a valid signature whose chain ends at a
  // Microsoft root; else error says why ("invalid digital signature
  // (0x...)", "unexpected signer: NAME").
  virtual bool VerifyMicrosoftSignature(std::wstring& error) = 0;
  // Runs the installer elevated and silently and waits for it without limit.
  virtual InstallerStart Run(std::uint32_t& exitCode, std::uint32_t& errorCode) = 0;
};

// What the runtime step needs from the operating system. Called on the job's
// worker thread only.
class IVcRuntimePlatform {
 public:
  virtual ~IVcRuntimePlatform() = default;
  // False where the platform has no such runtime; the step then only says so.
  virtual bool RuntimeApplies() = 0;
  // True on a 64-bit system, where the x64 runtime is checked as well.
  virtual bool Is64BitSystem() = 0;
  // The higher installed version of the architecture ("14.44.35211"), empty when none.
  virtual std::wstring QueryVcRuntimeVersion(const std::wstring& architecture) = 0;
  // Where the architecture's redistributable is downloaded from.
  virtual std::wstring RedistributableUrl(const std::wstring& architecture) = 0;
  // Opens and holds the downloaded installer (see IRuntimeInstaller); null
  // with error set ("cannot open the installer - ...") when it cannot.
  virtual std::unique_ptr<IRuntimeInstaller> OpenInstaller(const std::wstring& filePath,
                                                           std::wstring& error) = 0;
};

// This platform's implementation (Linux: RuntimeApplies() is false).
std::unique_ptr<IVcRuntimePlatform> MakeVcRuntimePlatform();

}  // namespace fw
