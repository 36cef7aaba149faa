#include "jobs/vc_runtime.h"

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
  std::unique_ptr<IRuntimeInstaller> OpenInstaller(const std::wstring&, std::wstring& error) override {
    error = L"not supported on this platform";
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<IVcRuntimePlatform> MakeVcRuntimePlatform() {
  return std::make_unique<NoVcRuntimePlatform>();
}

}  // namespace fw
