// Whether the self-update may replace the running updater: not below /usr,
// not a file a dpkg package lists, not one the user cannot write.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"
#include "startup/updater_place.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// A dpkg database of one installed package that lists `files`.
void WriteDpkgDatabase(const std::string& adminDir, const std::string& package, const std::string& files) {
  fwtest::WriteFile(adminDir + "/status",
                    "Package: " + package +
                        "\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
                        "Maintainer: Test <test@example.invalid>\nArchitecture: all\nVersion: 1.0\n"
                        "Description: test package\n\n");
  fwtest::WriteFile(adminDir + "/info/" + package + ".list", files);
  std::filesystem::create_directories(adminDir + "/updates");
}

TEST(UpdaterPlace, OwnedBySystemPackagesOrNot) {
  fwtest::TempDir tmp;
  const std::string program = tmp / "app dir/Fetchwell";
  fwtest::WriteFile(program, "updater", 0755);
  EXPECT_EQ(fw::UpdaterReplacementRefusal(fw::Utf8ToWide(program)), L"");

  EXPECT_EQ(fw::UpdaterReplacementRefusal(L"/usr/bin/Fetchwell"),
            L"it lies below /usr, which the system's package manager keeps");
  EXPECT_EQ(fw::UpdaterReplacementRefusal(L"/usr/local/bin/Fetchwell").find(L"/usr,"), std::wstring::npos);

  // Listed by a package (here in a database of the test's own): dpkg's file.
  const std::string adminDir = tmp / "dpkg";
  WriteDpkgDatabase(adminDir, "fetchwell-test", "/.\n" + program + "\n" + program + ".other\n");
  const fwtest::ScopedEnv database("DPKG_ADMINDIR", adminDir);
  EXPECT_EQ(fw::UpdaterReplacementRefusal(fw::Utf8ToWide(program)),
            L"it belongs to the package fetchwell-test");
  // Only the path itself counts, not a longer one the package lists nor a pattern.
  const std::string other = tmp / "app dir/Fetch";
  fwtest::WriteFile(other, "updater", 0755);
  EXPECT_EQ(fw::UpdaterReplacementRefusal(fw::Utf8ToWide(other)), L"");
  const std::string pattern = tmp / "app dir/Fetchwel?";
  fwtest::WriteFile(pattern, "updater", 0755);
  EXPECT_EQ(fw::UpdaterReplacementRefusal(fw::Utf8ToWide(pattern)), L"");
}

// Run as an unprivileged user (root may write anything): a file or folder
// that user cannot write is refused.
TEST(UpdaterPlace, NotWritableByTheUser) {
  char folderTemplate[] = "/tmp/fw-updater-place-XXXXXX";
  ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
  const std::string root = folderTemplate;
  ::chmod(root.c_str(), 0755);
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();  // nobody, when the test runs as root
  struct Row {
    const char* what;
    mode_t folderMode;
    mode_t fileMode;
    const wchar_t* expected;
  };
  const Row rows[] = {
      {"writable", 0777, 0777, L""},
      {"read-only file", 0777, 0555, L"you cannot write it"},
      {"read-only folder", 0555, 0777, L"you cannot write to its folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = root + "/app";
    ::chmod(folder.c_str(), 0755);
    std::filesystem::remove_all(folder);
    const std::string program = folder + "/Fetchwell";
    fwtest::WriteFile(program, "updater", row.fileMode);
    ::chmod(program.c_str(), row.fileMode);
    ::chmod(folder.c_str(), row.folderMode);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeEnds[0]);
      if ((::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(user) != 0))) ::_exit(2);
      const std::string reason = fw::WideToUtf8(fw::UpdaterReplacementRefusal(fw::Utf8ToWide(program)));
      const bool written =
          ::write(pipeEnds[1], reason.data(), reason.size()) == static_cast<ssize_t>(reason.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string reason;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
      reason.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(fw::Utf8ToWide(reason), row.expected);
  }
  ::chmod((root + "/app").c_str(), 0755);
  std::filesystem::remove_all(root);
}

}  // namespace
