// Entry names: conversion to text and the path-safety rule.

#include <zip.h>

#include <gtest/gtest.h>

#include "archive/zip_reader.h"
#include "common/text.h"
#include "support/temp_dir.h"
#include "zip_fixture.h"

namespace {

using fw::IsSafeEntryPath;
using fw::ZipEntryInfo;
using fw::ZipEntryName;

// Checks two name rules of the zip reader: IsSafeEntryPath decides from a wide name alone whether
// it may be placed under a target folder, and ZipEntryName turns a ZipEntryInfo's raw bytes and
// UTF-8 flag into a wide name with slashes. The table refuses names that are empty, absolute,
// drive-qualified, hold a colon or hold a .. component with either separator, while .. inside a
// component is allowed. The libzip test compares the fallback code-page decoding with libzip's
// own.
TEST(IsSafeEntryPath, TableOfNames) {
  const struct {
    const wchar_t* name;
    bool safe;
  } cases[] = {
      {L"a.txt", true},
      {L"bin/Quarrix", true},
      {L"notes..txt", true},
      {L"a..b/c", true},
      {L"...", true},
      {L"sub/", true},
      {L"./a.txt", true},
      {L"", false},
      {L"..", false},
      {L"../evil", false},
      {L"sub/../../x", false},
      {L"sub/..", false},
      {L"a/../b", false},
      {L"/abs.txt", false},
      {L"C:/Windows/x.dll", false},
      {L"file.txt:stream", false},
      {L"..\\evil", false},  // "\" counts as a separator too
      {L"sub\\..\\..\\x", false},
      {L"\\abs.txt", false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(IsSafeEntryPath(row.name), row.safe) << fw::WideToUtf8(row.name);
  }
  // Through ZipEntryName, a stored leading "\" is an absolute path and refused.
  ZipEntryInfo entry;
  // Through ZipEntryName the stored backslash becomes a slash, and the result is still refused as
  // absolute.
  entry.rawName = "\\abs.txt";
  EXPECT_FALSE(IsSafeEntryPath(ZipEntryName(entry)));
}

// Unflagged names that are valid UTF-8 are read as UTF-8; anything else goes byte by byte through
// code page 437, and an embedded NUL ends the name.
TEST(ZipEntryName, EncodingsAndSeparators) {
  const struct {
    std::string raw;
    bool utf8Flag;
    std::wstring expected;
  } cases[] = {
      {"plain/ascii.txt", false, L"plain/ascii.txt"},
      {"win\\style\\path.dll", false, L"win/style/path.dll"},
      {"caf\xC3\xA9.txt", true, L"caf\u00E9.txt"},             // marked UTF-8
      {"caf\xC3\xA9.txt", false, L"caf\u00E9.txt"},            // unmarked but valid UTF-8
      {"\x80\x81\x82.txt", false, L"\u00C7\u00FC\u00E9.txt"},  // code page 437
      {"\xE9t\xE9", false, L"\u0398t\u0398"},                  // not UTF-8, so 437
      {"\xC0\xAF", false, L"\u2514\u00BB"},                    // overlong "/" is not UTF-8
      {std::string("cut\0off", 7), false, L"cut"},
      {"", false, L""},
  };
  for (const auto& row : cases) {
    ZipEntryInfo entry;
    entry.rawName = row.raw;
    entry.utf8Flag = row.utf8Flag;
    EXPECT_EQ(ZipEntryName(entry), row.expected) << row.raw;
  }
}

// The code-page table must agree with libzip's own conversion, byte for byte.
TEST(ZipEntryName, CodePage437MatchesLibzip) {
  fwtest::TempDir dir;
  std::string name;
  // All 128 high bytes in one name, so every entry of the table is compared.
  for (int byte = 0x80; byte <= 0xFF; ++byte) name.push_back(static_cast<char>(byte));
  fwtest::WriteZip(dir / "cp437.zip", {fwtest::ZipFile(name, "x")});

  fw::ZipReader reader;
  std::wstring error;
  ASSERT_TRUE(fw::OpenZipReader(fw::Utf8ToWide(dir / "cp437.zip"), reader, error)) << fw::WideToUtf8(error);
  ZipEntryInfo entry;
  ASSERT_TRUE(fw::StatZipEntry(reader, 0, entry));
  EXPECT_FALSE(entry.utf8Flag);
  const char* converted = zip_get_name(reader.archive, 0, ZIP_FL_ENC_STRICT);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(ZipEntryName(entry), fw::Utf8ToWide(converted));
}

}  // namespace
