// A command line as the system hands it over, parsed, turned into the
// relaunch text and started again: the new process must see the same options,
// plus the fresh "-relaunched" and parent id, however the arguments look.
// The relaunched process is relaunched once more to show the chain is stable.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "startup/options.h"
#include "startup/relaunch_arguments.h"

namespace {

// The folder the self-update's fallback start names, as this system spells one.
#ifdef _WIN32
const wchar_t kFallbackProgPath[] = L"C:\\Program Files\\Quarrix";
#else
const wchar_t kFallbackProgPath[] = L"/opt/Program Files/Quarrix";
#endif

// What the child's main receives: the relaunch text split by the launcher
// into UTF-8 arguments, behind the program path.
fw::UpdaterOptions StartChild(const std::wstring& argumentText) {
  std::vector<std::string> args{"/opt/Fetchwell/Fetchwell"};
  for (const auto& argument : fw::SplitArguments(argumentText)) args.push_back(fw::WideToUtf8(argument));
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return fw::ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

std::vector<std::wstring> Extras(const fw::UpdaterOptions& options, std::uint32_t pid) {
  std::vector<std::wstring> extras{L"-relaunched", L"-parent_pid=" + std::to_wstring(pid)};
  // The self-update's fallback start from a folder of its own.
  if (options.progPath.empty()) extras.push_back(std::wstring(L"-prog_path=") + kFallbackProgPath);
  return extras;
}

void CheckSameChoices(const fw::UpdaterOptions& before, const fw::UpdaterOptions& after, std::uint32_t pid) {
  FUZZ_CHECK(after.relaunched);
  FUZZ_CHECK(after.parentPid == pid);
  FUZZ_CHECK(after.progPath == (before.progPath.empty() ? std::wstring(kFallbackProgPath) : before.progPath));
  FUZZ_CHECK(after.serverArg == before.serverArg);
  FUZZ_CHECK(after.autoRun == before.autoRun);
  FUZZ_CHECK(after.noSelfUpdate == before.noSelfUpdate);
  FUZZ_CHECK(after.forceSelfUpdate == before.forceSelfUpdate);
}

// The C library's wcstoul read as the 32-bit unsigned long of the original platform.
std::uint32_t ReferenceUnsigned32(const std::wstring& text) {
  errno = 0;
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text.c_str(), &end, 10);
  if (errno == ERANGE) return 0xFFFFFFFFu;
  std::size_t pos = 0;
  while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
  const bool negative = end != text.c_str() && pos < text.size() && text[pos] == L'-';
  const unsigned long long magnitude = negative ? 0 - value : value;
  if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  const auto low = static_cast<std::uint32_t>(magnitude);
  return negative ? 0u - low : low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NUL separates arguments, as in a real argument vector.
  std::vector<std::string> args{"Fetchwell"};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    args.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  const fw::UpdaterOptions options = fw::ParseCommandLine(static_cast<int>(args.size()), argv.data());
  FUZZ_CHECK(options.arguments.size() == args.size() - 1);
  for (const auto& argument : options.arguments) {
    FUZZ_CHECK(fw::ParseUnsigned32(argument) == ReferenceUnsigned32(argument));
  }

  const fw::UpdaterOptions child = StartChild(fw::BuildRelaunchArguments(options, Extras(options, 4711)));
  CheckSameChoices(options, child, 4711);
  // Every argument the child sees but the extras came from this run, in order.
  const std::vector<std::wstring> extras = Extras(options, 4711);
  FUZZ_CHECK(child.arguments.size() >= extras.size());
  const std::size_t passedOn = child.arguments.size() - extras.size();
  FUZZ_CHECK(std::equal(extras.begin(), extras.end(), child.arguments.begin() + static_cast<long>(passedOn)));
  std::size_t replaced = 0;
  for (const auto& argument : options.arguments) {
    const std::wstring lower = fw::ToLower(argument);
    if (lower.starts_with(L"-relaunched") || lower.starts_with(L"-parent_pid")) ++replaced;
  }
  FUZZ_CHECK(passedOn == options.arguments.size() - replaced);
  std::size_t next = 0;
  for (std::size_t i = 0; i < passedOn; ++i) {
    while (next < options.arguments.size() && options.arguments[next] != child.arguments[i]) ++next;
    FUZZ_CHECK(next < options.arguments.size());
    ++next;
  }

  const fw::UpdaterOptions grandchild = StartChild(fw::BuildRelaunchArguments(child, Extras(child, 5000)));
  CheckSameChoices(child, grandchild, 5000);
  return 0;
}
