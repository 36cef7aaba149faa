// The repository server never serves or lists anything outside its folder.

#include <filesystem>

#include <gtest/gtest.h>

#include "net_fixture.h"

namespace {

// The fixture's tmp folder, HTTP client and Url() give each test a running server whose
// ApplicationUpdate prefix serves tmp/repo.
class RepoServerTest : public fwtest::NetFixture {};

TEST_F(RepoServerTest, RefusesEverythingOutsideItsFolder) {
  fwtest::WriteFile(tmp / "secret/passwords.txt", "top secret");
  fwtest::WriteFile(tmp / "repo/Quarrix/inside.txt", "fine");
  std::filesystem::create_directory_symlink(tmp / "secret", tmp / "repo/Quarrix/link");
  // These targets try encoded dot segments, encoded slashes and backslashes, a folder link out of
  // the repository, absolute list paths, a prefix lookalike, and an encoded NUL that cuts the path
  // short.
  const std::wstring targets[] = {
      L"ApplicationUpdate/%2e%2e/secret/passwords.txt",
      L"ApplicationUpdate/..%2fsecret/passwords.txt",
      L"ApplicationUpdate/Quarrix/%2E%2E/%2E%2E/secret/passwords.txt",
      L"ApplicationUpdate/Quarrix/link/passwords.txt",
      L"ApplicationUpdate/Quarrix/..%5c..%5csecret/passwords.txt",
      L"filelistv2.php?dir=/ApplicationUpdate/../secret",
      L"filelistv2.php?dir=/ApplicationUpdate/Quarrix/%2e%2e/%2e%2e/secret",
      L"filelistv2.php?dir=/ApplicationUpdate/Quarrix/link",
      L"filelistv2.php?dir=/etc",
      L"filelistv2.php?dir=" + fw::Utf8ToWide(tmp / "secret"),
      L"filelistv2.php?dir=/ApplicationUpdateX",
      L"filemd5.php?FilePath=/ApplicationUpdate/../secret/passwords.txt",
      L"filemd5.php?FilePath=/ApplicationUpdate/Quarrix/link/passwords.txt",
      L"filemd5.php?FilePath=/ApplicationUpdate/Quarrix/inside.txt%00/../../secret/passwords.txt",
  };
  for (const auto& target : targets) {
    std::string body;
    std::wstring error;
    std::uint32_t status = 0;
    // Every target must be refused with 403, and the body must leak neither the secret text nor
    // the file name.
    EXPECT_EQ(client->GetToMemory(Url() + target, body, error, &status), fw::FetchResult::Failed)
        << fw::WideToUtf8(target);
    EXPECT_EQ(status, 403u) << fw::WideToUtf8(target);
    EXPECT_EQ(body.find("top secret"), std::string::npos);
    EXPECT_EQ(body.find("passwords"), std::string::npos);
  }

  // What lies inside is served.
  std::string body;
  std::wstring error;
  EXPECT_EQ(client->GetToMemory(Url() + L"ApplicationUpdate/Quarrix/inside.txt", body, error),
            fw::FetchResult::Ok);
  EXPECT_EQ(body, "fine");
}

// A listing starts with a FileList line followed by one bare name per line, with folders shown
// without a trailing slash. A folder that does not exist is still Ok and lists nothing after the
// header.
TEST_F(RepoServerTest, ListsFilesAndFoldersByBareName) {
  fwtest::WriteFile(tmp / "repo/Quarrix/app/V5/main/a.zip", "x");
  fwtest::WriteFile(tmp / "repo/Quarrix/app/notes.txt", "x");
  std::string body;
  std::wstring error;
  ASSERT_EQ(client->GetToMemory(Url() + L"filelistv2.php?dir=/ApplicationUpdate/Quarrix/app", body, error),
            fw::FetchResult::Ok);
  EXPECT_EQ(body, "FileList\nV5\nnotes.txt\n");
  ASSERT_EQ(client->GetToMemory(Url() + L"filelistv2.php?dir=/ApplicationUpdate/Nothing/here", body, error),
            fw::FetchResult::Ok);
  EXPECT_EQ(body, "FileList\n");
}

}  // namespace
