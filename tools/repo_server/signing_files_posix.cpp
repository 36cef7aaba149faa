/*
 * Reads, checks and creates the publisher's key files. ReadKeyFile caps reads at 64 KiB through
 * ReadSmallFile, and LoadSecretKey parses that text with the passphrase from the environment when
 * one is set. CreateNewFile only ever makes a new file, and it removes its own partial file when a
 * write fails.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd_posix.h"
#include "repo_server/publish_files.h"
#include "repo_server/signing_files.h"

namespace fw::publish_detail {

std::optional<std::string> ReadKeyFile(const std::string& path) { return ReadSmallFile(path, 64 * 1024); }

bool LoadSecretKey(const std::string& path, SecretKey& key, std::string& error) {
  const auto text = ReadKeyFile(path);
  if (!text) {
    error = "cannot read the secret key " + path;
    return false;
  }
  const char* passphraseValue = std::getenv(kPassphraseVariable);
  const std::string passphrase = passphraseValue ? passphraseValue : "";
  std::string reason;
  // A variable that is set but empty still passes a pointer to an empty string. Only an unset
  // variable passes null, and only then does the error suggest setting it.
  if (!ParseSecretKey(*text, passphraseValue ? &passphrase : nullptr, key, reason)) {
    error = path + ": " + reason + (passphraseValue ? "" : std::string(" (set ") + kPassphraseVariable + ")");
    return false;
  }
  return true;
}

bool CreateNewFile(const std::string& path, const std::string& content, unsigned mode, std::string& error) {
  // O_EXCL makes the open fail on any existing path, and O_NOFOLLOW refuses a symbolic link there.
  // mode, reduced by the umask, applies only to the newly created file.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.IsValid()) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd.Get(), content.data() + done, content.size() - done);
    if (wrote <= 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd.Get()) != 0 || !fd.Close()) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace fw::publish_detail
