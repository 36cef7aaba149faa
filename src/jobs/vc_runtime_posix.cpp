#include "jobs/vc_runtime.h"

#include <cerrno>

namespace fw {
namespace {

// Linux programs bring their C++ runtime with the distribution; there is
// nothing to check or install.
class NoVcRuntimePlatform final : public IVcRuntimePlatform {
 public:
  bool RuntimeApplies() override { return false; }
  bool Is64BitSystem() override { return false; }
  std::wstring QueryVcRuntimeVersion(const std::wstring&) override { return {}; }
  std::wstring RedistributableUrl(const std::wstring&) override { return {}; }
  std::wstring GetFileVersionText(const std::wstring&) override { return {}; }
  bool VerifyMicrosoftSignature(const std::wstring&, std::wstring& error) override {
    error = L"not supported on this platform";
    return false;
  }
  InstallerStart RunInstaller(const std::wstring&, std::uint32_t&, std::uint32_t& errorCode) override {
    errorCode = ENOSYS;
    return InstallerStart::Failed;
  }
};

}  // namespace

std::unique_ptr<IVcRuntimePlatform> MakeVcRuntimePlatform() {
  return std::make_unique<NoVcRuntimePlatform>();
}

}  // namespace fw
