// The resources Windows shows of Fetchwell's programs, read back the way
// Explorer, installers and inventories read them: the version block, the
// icon and the application manifest, in the built programs and in the
// stripped copies that the MSI ships.
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"

namespace fw {
namespace {

// A path of the Linux build as Wine's Z: drive shows it.
std::wstring UnderWine(const std::string& path) {
  // Prefixing "Z:" and turning every "/" into "\" maps an absolute path such as /build/a.exe to
  // Z:\build\a.exe.
  std::wstring wide = L"Z:" + Utf8ToWide(path);
  for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
  return wide;
}

// One program under test: a short name for test labels, the file's path on the build machine, and
// the description and original file name that its version strings must hold.
struct Program {
  const char* name;
  const char* path;
  const wchar_t* description;
  const wchar_t* originalName;
};

// Prints only the short name, so a failure shows which program failed instead of a byte dump of
// the struct.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class ProgramResources : public ::testing::TestWithParam<Program> {};

// Reads one string from the version block under the translation named in the query. A missing
// entry or one with zero characters yields empty text, so an absent field fails the comparison
// instead of dereferencing null. The value points into block and is copied into the result.
std::wstring StringValue(const std::vector<BYTE>& block, const std::wstring& name) {
  const std::wstring query = L"\\StringFileInfo\\040904B0\\" + name;
  void* value = nullptr;
  UINT chars = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &chars) || chars == 0) return L"";
  return static_cast<const wchar_t*>(value);
}

TEST_P(ProgramResources, VersionBlockNamesProductPublisherAndVersion) {
  const std::wstring path = UnderWine(GetParam().path);
  DWORD ignored = 0;
  // The size call comes first because GetFileVersionInfoW needs a buffer at least that large.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << GetParam().path << ": " << GetLastError();
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  // Querying "\" returns the fixed-size part of the version block.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  ASSERT_GE(fixedSize, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  const std::wstring numeric = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numeric, Utf8ToWide(FETCHWELL_VERSION));
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  // Counts the debug flag only where the mask marks that flag as valid.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask & VS_FF_DEBUG, 0u);

  EXPECT_EQ(StringValue(block, L"ProductName"), Utf8ToWide(FETCHWELL_PRODUCT_NAME));
  EXPECT_EQ(StringValue(block, L"CompanyName"), Utf8ToWide(FETCHWELL_PUBLISHER));
  EXPECT_EQ(StringValue(block, L"FileVersion"), Utf8ToWide(FETCHWELL_VERSION));
  EXPECT_EQ(StringValue(block, L"ProductVersion"), Utf8ToWide(FETCHWELL_VERSION));
  EXPECT_EQ(StringValue(block, L"FileDescription"), GetParam().description);
  EXPECT_EQ(StringValue(block, L"OriginalFilename"), GetParam().originalName);
  EXPECT_NE(StringValue(block, L"LegalCopyright").find(Utf8ToWide(FETCHWELL_PUBLISHER)), std::wstring::npos);
}

TEST_P(ProgramResources, IconAndManifestThatRunsAsInvoker) {
  const std::wstring path = UnderWine(GetParam().path);
  // Loading the file as a data file and image resource maps it so that its resources can be read
  // without running any of its code.
  HMODULE image =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << GetParam().path << ": " << GetLastError();
  // The icon Explorer shows is the first icon group; both programs have 128.
  EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14)), nullptr);
  HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  // The pointer points into the mapped image, and SizeofResource bounds the copy rather than a
  // terminator.
  const char* text = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
  ASSERT_NE(text, nullptr);
  const std::string manifestText(text, SizeofResource(image, manifest));
  EXPECT_NE(manifestText.find("level=\"asInvoker\""), std::string::npos) << manifestText;
  FreeLibrary(image);
}

// The built programs and their copies in the stage folder must carry the same version strings. The
// paths come from build definitions.
const Program kPrograms[] = {
    {"Window", FETCHWELL_WINDOW_BINARY, L"Norvik Online Updater", L"Fetchwell.exe"},
    {"Tool", FETCHWELL_CLI_BINARY, L"Norvik Online Updater (command line)", L"fetchwell-cli.exe"},
    {"ShippedWindow", FETCHWELL_STAGE_DIR "/Fetchwell.exe", L"Norvik Online Updater", L"Fetchwell.exe"},
    {"ShippedTool", FETCHWELL_STAGE_DIR "/fetchwell-cli.exe", L"Norvik Online Updater (command line)",
     L"fetchwell-cli.exe"},
};

// Names each instance after Program::name, giving test names such as
// Programs/ProgramResources.IconAndManifestThatRunsAsInvoker/Window.
std::string ProgramName(const ::testing::TestParamInfo<Program>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Programs, ProgramResources, ::testing::ValuesIn(kPrograms), ProgramName);

}  // namespace
}  // namespace fw
