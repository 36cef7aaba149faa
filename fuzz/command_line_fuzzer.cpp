// The argument splitter, and quoting as its exact inverse: any list of
// arguments, quoted and joined with blanks, splits back into the same list.

#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"
#include "fuzz_check.h"

namespace {

std::wstring JoinQuoted(const std::vector<std::wstring>& arguments) {
  std::wstring text;
  for (const auto& argument : arguments) {
    if (!text.empty()) text += L' ';
    text += fw::QuoteArgument(argument);
  }
  return text;
}

// Arguments as a program receives them: NUL-separated, UTF-8.
std::vector<std::wstring> ArgumentsOf(std::string_view bytes) {
  std::vector<std::wstring> arguments;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    arguments.push_back(fw::Utf8ToWide(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The bytes as one argument text: splitting never fails, and what it gives
  // survives another quote-and-split unchanged.
  const std::vector<std::wstring> split = fw::SplitArguments(fw::Utf8ToWide(bytes));
  FUZZ_CHECK(fw::SplitArguments(JoinQuoted(split)) == split);

  // The bytes as an argument list.
  const std::vector<std::wstring> arguments = ArgumentsOf(bytes);
  for (const auto& argument : arguments) {
    const std::wstring quoted = fw::QuoteArgument(argument);
    const bool plain = !argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos;
    FUZZ_CHECK(plain == (quoted == argument));
    FUZZ_CHECK(fw::SplitArguments(quoted) == std::vector<std::wstring>{argument});
  }
  FUZZ_CHECK(fw::SplitArguments(JoinQuoted(arguments)) == arguments);
  return 0;
}
