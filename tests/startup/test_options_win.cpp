#include <gtest/gtest.h>

#include "startup/options.h"

namespace fw {
namespace {

TEST(OptionsWin, ProgPathIsNormalisedToWindowsForm) {
  const struct {
    std::vector<std::wstring> args;
    const wchar_t* progPath;
  } rows[] = {
      {{L"/PROG_PATH=C:/Apps/Quarrix/"}, L"C:\\Apps\\Quarrix"},
      // Quoted on a command line, a trailing "\" swallowed the closing quote.
      {{L"-prog_path=C:\\My Apps\\Quarrix\\\""}, L"C:\\My Apps\\Quarrix"},
      {{L"-prog_path=D:"}, L"D:\\"},
      {{L"-prog_path= \\\\server\\share\\Q\\ "}, L"\\\\server\\share\\Q"},
      {{L"-prog_path=C:\\x", L"-prog_path="}, L""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ParseCommandLine(row.args).progPath, row.progPath) << row.args[0].size();
}

}  // namespace
}  // namespace fw
