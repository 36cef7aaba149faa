#pragma once
// Reading and writing the publisher's key files (POSIX).

#include <optional>
#include <string>

#include "signing/minisign.h"

namespace fw::publish_detail {

// The environment variable that holds the passphrase of an encrypted secret
// key: never a command-line argument, which other users can read.
inline constexpr const char* kPassphraseVariable = "FETCHWELL_SIGNING_PASSPHRASE";

// Reads a minisign secret key file, decrypting it with the passphrase from
// kPassphraseVariable when it is encrypted. False with a reason.
bool LoadSecretKey(const std::string& path, SecretKey& key, std::string& error);

// The whole content of a small text file (at most 64 KiB); nullopt otherwise.
std::optional<std::string> ReadKeyFile(const std::string& path);

// Creates path with content and the given mode; an existing file is not
// replaced (false with a reason), so a key is never lost to a typo.
bool CreateNewFile(const std::string& path, const std::string& content, unsigned mode, std::string& error);

}  // namespace fw::publish_detail
