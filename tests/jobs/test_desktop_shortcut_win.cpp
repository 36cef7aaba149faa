// Shell links written through IShellLinkW and read back through it.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/desktop_shortcut.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

struct LinkContent {
  std::wstring target, workingFolder, description;
};

// Reads a link back through the same interface that wrote it: a ShellLink object loaded through
// IPersistFile, with one MAX_PATH buffer reused for the three fields. Any failed step leaves its
// fields empty, so a broken link shows up as mismatched text rather than a crash.
LinkContent ReadLink(const std::wstring& linkPath) {
  LinkContent content;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return content;
  }
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ))) {
      wchar_t buffer[MAX_PATH] = {};
      if (SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, 0))) content.target = buffer;
      if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH))) content.workingFolder = buffer;
      if (SUCCEEDED(link->GetDescription(buffer, MAX_PATH))) content.description = buffer;
    }
    file->Release();
  }
  link->Release();
  return content;
}

class DesktopShortcutWin : public ::testing::Test {
 protected:
  // CoCreateInstance needs COM initialised on the calling thread, so each test opens an apartment
  // here and TearDown closes it.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
  fwtest::TempDir dir_;
};

TEST_F(DesktopShortcutWin, WritesAndReplacesALink) {
  const std::wstring folder = JoinPath(dir_.wpath(), L"Test\\Q2");
  ASSERT_TRUE(CreateFolderTree(folder));
  const std::wstring exe = JoinPath(folder, L"Quarrix.exe");
  fwtest::WriteFile(WideToUtf8(exe), "MZ");
  const std::wstring link =
      JoinPath(dir_.wpath(), std::wstring(L"Quarrix Designer (Q2)") + kShortcutExtension);

  std::wstring error;
  ASSERT_TRUE(
      CreateShortcut(exe, folder, link, L"Quarrix Designer (Q2)", L"Brenmoor Quarrix Designer", error))
      << WideToUtf8(error);
  const LinkContent written = ReadLink(link);
  // The target is compared ignoring case, since Windows paths are case-insensitive; the folder and
  // description must match exactly.
  EXPECT_TRUE(EqualsIgnoringCase(written.target, exe)) << WideToUtf8(written.target);
  EXPECT_EQ(written.workingFolder, folder);
  EXPECT_EQ(written.description, L"Brenmoor Quarrix Designer");

  // An existing link is replaced without a question.
  ASSERT_TRUE(CreateShortcut(exe, folder, link, L"Quarrix Designer (Q2)", L"Brenmoor Tovenly", error));
  // The new description after the second call shows the file was overwritten rather than kept.
  EXPECT_EQ(ReadLink(link).description, L"Brenmoor Tovenly");
}

// The parent folder does not exist, so saving fails. The error must be the prefix plus an 8-digit
// hex code and a closing parenthesis, checked by length against a sample code, and no file may be
// left behind.
TEST_F(DesktopShortcutWin, ALinkThatCannotBeSavedGivesTheResultCode) {
  const std::wstring link = JoinPath(dir_.wpath(), L"missing folder\\Quarrix Designer.lnk");
  std::wstring error;
  EXPECT_FALSE(CreateShortcut(L"C:\\Quarrix\\Quarrix.exe", L"C:\\Quarrix", link, L"Quarrix Designer",
                              L"Brenmoor Quarrix Designer", error));
  EXPECT_EQ(error.rfind(L"Failed to create shortcut (0x", 0), 0u) << WideToUtf8(error);
  EXPECT_EQ(error.size(), std::wstring(L"Failed to create shortcut (0x80070003)").size())
      << WideToUtf8(error);
  EXPECT_FALSE(PathExists(link));
}

}  // namespace
}  // namespace fw
