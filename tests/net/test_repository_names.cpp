// Names the repository is read from: hosts, version folders and build names.

#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "common/text.h"
#include "repo/build_name.h"
#include "repo/product_table.h"

namespace {

// The built-in table has two products, each with no versions until discovery fills them.
TEST(ProductTable, HasBothProductsWithoutVersions) {
  const auto products = fw::BuildProductTable();
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0].id, L"Quarrix");
  EXPECT_EQ(products[0].displayName, L"Quarrix Designer");
  EXPECT_EQ(products[0].exeName, L"Quarrix");
  EXPECT_EQ(products[1].id, L"Tovenly");
  EXPECT_EQ(products[1].exeName, L"Tovenly");
  EXPECT_TRUE(products[0].versions.empty() && products[1].versions.empty());
}

// The key is the folder in lower case, and the label is V plus the number, so v012 becomes V12.
// The path is the product id joined with the folder, and the version is available only without the
// underscore flag.
TEST(ProductTable, MakeVersionInfo) {
  const auto product = fw::BuildProductTable()[0];
  const struct {
    const wchar_t* folder;
    int number;
    bool underscore;
    const wchar_t* key;
    const wchar_t* label;
  } cases[] = {
      {L"V5", 5, false, L"v5", L"V5"},
      {L"v012", 12, false, L"v012", L"V12"},
      {L"V6_", 6, true, L"v6_", L"V6"},
      {L"V6__", 6, true, L"v6__", L"V6"},
  };
  for (const auto& c : cases) {
    const auto version = fw::MakeVersionInfo(product, c.folder, c.number, c.underscore);
    EXPECT_EQ(version.key, c.key);
    EXPECT_EQ(version.label, c.label);
    EXPECT_EQ(version.folder, c.folder);
    EXPECT_EQ(version.path, std::wstring(L"Quarrix/") + c.folder);
    EXPECT_EQ(version.available, !c.underscore);
  }
}

// The scheme and everything from the first slash after the host are dropped, and the port is kept.
// A URL without a scheme still works, and an empty URL gives an empty host.
TEST(ProductTable, HostOfUrl) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"https://updates.example.invalid:8443/", L"updates.example.invalid:8443"},
      {L"https://127.0.0.1:4443/mirror/", L"127.0.0.1:4443"},
      {L"https://host", L"host"},
      {L"host.example/path/", L"host.example"},
      {L"", L""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(fw::HostOfUrl(url), host) << fw::WideToUtf8(url);
}

// The stem, without its extension, splits into name, date and optional time, and suffix. - or _
// separates the parts, and underscores in the suffix become spaces while dashes stay.
TEST(BuildName, Table) {
  const struct {
    const wchar_t* file;
    const wchar_t* name;
    const wchar_t* date;
    const wchar_t* suffix;
  } cases[] = {
      {L"Quarrix_20240315_101500_hotfix_2.zip", L"Quarrix", L"2024-03-15 10:15:00", L"hotfix 2"},
      {L"Quarrix-20240315.zip", L"Quarrix", L"2024-03-15", L""},
      {L"Setup.zip", L"Setup", L"", L""},
      {L"20240315.zip", L"", L"2024-03-15", L""},
      {L"Res__20231231-beta-1.zip", L"Res", L"2023-12-31", L"beta-1"},
      {L"Cfg_20249999_Mill_A.zip", L"Cfg", L"2024-99-99", L"Mill A"},  // not checked as a calendar date
      {L"Build_2024031.zip", L"Build_2024031", L"", L""},              // seven digits: no date
      {L"noext", L"noext", L"", L""},
      {L"A.B_20240101.tar.zip", L"A.B_20240101.tar", L"", L""},  // date must end the name part
  };
  for (const auto& c : cases) {
    // The folder only feeds path, and size starts at 0.
    const auto build = fw::ParseBuildName(L"Quarrix/app/V5/main", c.file);
    EXPECT_EQ(build.name, c.name) << fw::WideToUtf8(c.file);
    EXPECT_EQ(build.dateLabel, c.date) << fw::WideToUtf8(c.file);
    EXPECT_EQ(build.suffix, c.suffix) << fw::WideToUtf8(c.file);
    EXPECT_EQ(build.fileName, c.file);
    EXPECT_EQ(build.path, std::wstring(L"Quarrix/app/V5/main/") + c.file);
    EXPECT_EQ(build.size, 0u);
  }
}

// The parser follows the documented pattern's groups exactly; compared with a
// regex engine on names built from the pieces that steer its choices.
TEST(BuildName, AgreesWithThePatternOnGeneratedNames) {
  // A lazy name, an optional separator, eight digits, an optional six-digit time and an optional
  // suffix, all spanning the whole stem.
  const std::wregex pattern(LR"(^(.*?)[-_]?(\d{8})(?:[-_](\d{6}))?(?:[-_](.*))?$)");
  // These pieces are separators, exact eight- and six-digit runs, a lone digit that shifts run
  // lengths, mixed text, and a newline, which the pattern's dot does not match.
  const std::wstring pieces[] = {L"a", L"_", L"-", L"__", L"12345678", L"123456", L"7", L"x1", L"\n"};
  // A fixed seed makes every run build the same names.
  std::mt19937 random(20240315);
  for (int round = 0; round < 20000; ++round) {
    std::wstring stem;
    // Zero to six pieces, so an empty stem is tested too.
    const int count = static_cast<int>(random() % 7);
    for (int i = 0; i < count; ++i) stem += pieces[random() % std::size(pieces)];
    std::wsmatch match;
    const auto build = fw::ParseBuildName(L"F", stem + L".zip");
    // With no match, the whole stem is the name and there is no date.
    if (!std::regex_match(stem, match, pattern)) {
      EXPECT_EQ(build.name, stem);
      EXPECT_EQ(build.dateLabel, L"") << fw::WideToUtf8(stem);
      continue;
    }
    std::wstring name = match[1].str();
    while (!name.empty() && (name.back() == L'_' || name.back() == L'-')) name.pop_back();
    // Inserting at 6 before 4 keeps both positions valid: 12345678 becomes 1234-56-78.
    std::wstring label = match[2].str().insert(6, L"-").insert(4, L"-");
    if (match[3].matched) label += L" " + match[3].str().insert(4, L":").insert(2, L":");
    std::wstring suffix = match[4].str();
    for (auto& c : suffix) c = c == L'_' ? L' ' : c;
    EXPECT_EQ(build.name, name) << fw::WideToUtf8(stem);
    EXPECT_EQ(build.dateLabel, label) << fw::WideToUtf8(stem);
    EXPECT_EQ(build.suffix, suffix) << fw::WideToUtf8(stem);
  }
}

// A server may list an absurdly long name; parsing it must neither crash nor stall.
TEST(BuildName, VeryLongNames) {
  const std::wstring filler(200000, L'a');
  EXPECT_EQ(fw::ParseBuildName(L"F", filler + L".zip").name, filler);
  // Filler surrounds the date, and both the name and the suffix come back as the whole filler.
  const auto dated = fw::ParseBuildName(L"F", filler + L"_20240101_" + filler + L".zip");
  EXPECT_EQ(dated.name, filler);
  EXPECT_EQ(dated.dateLabel, L"2024-01-01");
  EXPECT_EQ(dated.suffix, filler);
}

}  // namespace
