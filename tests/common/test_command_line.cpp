/*
 * Checks QuoteArgument against fixed input and output pairs and SplitArguments against
 * hand-written command lines. A seeded random round trip then joins quoted arguments with single
 * spaces and requires SplitArguments to give back exactly the same list, so the two functions must
 * follow the same quoting rules.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/command_line.h"

namespace fw {
namespace {

// Each row shows one rule. Plain text stays as it is, and a space forces surrounding quotes.
// Backslashes are doubled only where a quote follows them, including the closing quote that gets
// added. The empty argument becomes "" so that it is not lost. A line feed alone does not force
// quotes.
TEST(CommandLine, QuoteArgumentExamples) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } rows[] = {
      {L"setup", L"setup"},
      {L"/opt/Program Files/Quarrix", L"\"/opt/Program Files/Quarrix\""},
      {L"C:\\Program Files\\Quarrix\\", L"\"C:\\Program Files\\Quarrix\\\\\""},
      {L"\"", L"\"\\\"\""},
      {L"a\\b", L"a\\b"},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"", L"\"\""},
      {L"line\nfeed", L"line\nfeed"},
  };
  // Streaming row.in names the failing input in the test output.
  for (const auto& row : rows) EXPECT_EQ(QuoteArgument(row.in), row.out) << row.in;
}

TEST(CommandLine, SplitArgumentsFollowsTheQuotingRules) {
  // Runs of spaces and tabs separate arguments, and leading or trailing whitespace yields no empty
  // arguments.
  EXPECT_EQ(SplitArguments(L"  a\tb  "), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(SplitArguments(L"\"a b\" c"), (std::vector<std::wstring>{L"a b", L"c"}));
  // The input characters are a\\b, a space, then \\\"x. Backslashes not followed by a quote stay
  // literal. Before a quote, each pair gives one backslash and the odd one escapes the quote, so
  // the result is \"x.
  EXPECT_EQ(SplitArguments(L"a\\\\b \\\\\\\"x"), (std::vector<std::wstring>{L"a\\\\b", L"\\\"x"}));
  // A quoted empty string is a real, empty argument, while the empty line on the next check gives
  // no arguments at all.
  EXPECT_EQ(SplitArguments(L"\"\" x"), (std::vector<std::wstring>{L"", L"x"}));
  EXPECT_EQ(SplitArguments(L""), std::vector<std::wstring>{});
}

// Joining quoted arguments and splitting the text must give every argument back exactly.
TEST(CommandLine, QuoteThenSplitRoundTripsGeneratedArguments) {
  // Backslash is listed twice, so it is drawn twice as often as the other characters. The list
  // also mixes whitespace, quotes, a non-ASCII letter and a line feed.
  const wchar_t alphabet[] = {L'a',  L'Z', L' ', L'\t', L'"',      L'\\',
                              L'\\', L'-', L'=', L'/',  L'\u00E9', L'\n'};
  // The fixed seed makes every run generate the same arguments, so a failing round can be
  // reproduced.
  std::mt19937 random(20261216);
  for (int round = 0; round < 2000; ++round) {
    // Each round has one to four arguments of zero to eight characters each, so empty arguments
    // are covered too.
    std::vector<std::wstring> arguments(1 + random() % 4);
    std::wstring text;
    for (auto& argument : arguments) {
      const std::size_t length = random() % 9;
      for (std::size_t i = 0; i < length; ++i) argument += alphabet[random() % std::size(alphabet)];
      if (!text.empty()) text += L' ';
      text += QuoteArgument(argument);
    }
    ASSERT_EQ(SplitArguments(text), arguments) << "round " << round;
  }
}

}  // namespace
}  // namespace fw
