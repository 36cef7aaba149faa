/*
 * Implements two subcommands that share one option parser and one error format. keygen checks the
 * passphrase setting before anything is generated, then writes the secret key and the public key
 * as new files. endorse-key loads the old secret key, parses the new public key, and writes the
 * new key's plain text plus the old key's signature of it into the root folder.
 */
#include "repo_server/key_commands.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "repo_server/publish_files.h"
#include "repo_server/signing_files.h"
#include "signing/release_manifest.h"

namespace fw {
namespace {

using namespace publish_detail;

constexpr const char* kKeygenUsage =
    "Usage: fetchwell-repo-server keygen --public-key FILE --secret-key FILE [--unencrypted]\n"
    "\n"
    "Writes a new Ed25519 key pair in minisign's format. The secret key is\n"
    "encrypted with the passphrase in FETCHWELL_SIGNING_PASSPHRASE (scrypt, as\n"
    "minisign does) unless --unencrypted is given; it is written with mode 0600.\n"
    "Existing files are never replaced. Give the public key to the clients\n"
    "(a build option, /etc/fetchwell/trusted-keys/, or --trusted-key).\n";

constexpr const char* kEndorseUsage =
    "Usage: fetchwell-repo-server endorse-key --signing-key OLD.key --public-key NEW.pub --root DIR\n"
    "\n"
    "Lets clients that trust OLD accept releases signed by NEW: writes\n"
    "DIR/@key-KEYID.pub (NEW's public key) and its signature by OLD. An encrypted\n"
    "OLD key takes its passphrase from FETCHWELL_SIGNING_PASSPHRASE.\n";

// Options of the form "--name VALUE" and "--flag"; false for anything else.
bool ParseOptions(int argc, char** argv, const std::map<std::string, bool>& known,
                  std::map<std::string, std::string>& values) {
  // Parsing starts at 1, as argv[0] is the subcommand's name. A repeated option keeps its last
  // value, and any word not in known fails, a bare value included. For example, "--public-key
  // a.pub --unencrypted" gives {--public-key: a.pub, --unencrypted: yes}.
  for (int i = 1; i < argc; ++i) {
    const auto option = known.find(argv[i]);
    if (option == known.end()) return false;
    if (!option->second) {
      values[option->first] = "yes";
    } else if (i + 1 < argc) {
      values[option->first] = argv[++i];
    } else {
      // A value option given as the last word has no value.
      return false;
    }
  }
  return true;
}

bool WantsHelp(int argc, char** argv) {
  // Every word is scanned before parsing, so --help wins even beside unknown options.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") return true;
  }
  return false;
}

int Failed(const char* command, const std::string& error) {
  std::cerr << "fetchwell-repo-server " << command << ": " << error << "\n";
  return 1;
}

}  // namespace

int RunKeygenCommand(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::cout << kKeygenUsage;
    return 0;
  }
  std::map<std::string, std::string> values;
  // Both paths are required; --unencrypted is optional.
  if (!ParseOptions(argc, argv, {{"--public-key", true}, {"--secret-key", true}, {"--unencrypted", false}},
                    values) ||
      !values.contains("--public-key") || !values.contains("--secret-key")) {
    std::cerr << kKeygenUsage;
    return 2;
  }
  const char* passphraseValue = std::getenv(kPassphraseVariable);
  const bool encrypt = !values.contains("--unencrypted");
  // An empty passphrase counts as none; this is checked before libsodium starts or any key exists.
  if (encrypt && (!passphraseValue || !*passphraseValue)) {
    return Failed("keygen",
                  std::string("set ") + kPassphraseVariable + " to the passphrase, or give --unencrypted");
  }
  if (!InitSigning()) return Failed("keygen", "libsodium cannot start");
  PublicKey publicKey;
  SecretKey secretKey;
  GenerateKeyPair(publicKey, secretKey);
  const std::string passphrase = encrypt ? passphraseValue : "";
  std::string error;
  // The secret key is written first, readable by its owner only; the public key is written only if
  // that succeeded.
  if (!CreateNewFile(values["--secret-key"], FormatSecretKey(secretKey, encrypt ? &passphrase : nullptr),
                     0600, error) ||
      !CreateNewFile(values["--public-key"], FormatPublicKey(publicKey), 0644, error)) {
    return Failed("keygen", error);
  }
  std::cout << "key " << KeyIdText(publicKey.keyId) << ": public key " << values["--public-key"]
            << ", secret key " << values["--secret-key"] << (encrypt ? " (encrypted)" : " (unencrypted)")
            << "\n";
  return 0;
}

int RunEndorseKeyCommand(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::cout << kEndorseUsage;
    return 0;
  }
  std::map<std::string, std::string> values;
  if (!ParseOptions(argc, argv, {{"--signing-key", true}, {"--public-key", true}, {"--root", true}},
                    values) ||
      values.size() != 3) {
    std::cerr << kEndorseUsage;
    return 2;
  }
  std::string error;
  SecretKey signingKey;
  if (!LoadSecretKey(values["--signing-key"], signingKey, error)) return Failed("endorse-key", error);
  const auto text = ReadKeyFile(values["--public-key"]);
  PublicKey newKey;
  if (!text || !ParsePublicKey(*text, newKey, error)) {
    // The message tells an unreadable file apart from one that does not parse.
    return Failed("endorse-key", values["--public-key"] + ": " + (text ? error : "cannot be read"));
  }
  // The statement is the public key file in its plain form, so its signature covers nothing else.
  const std::string statement = FormatPublicKey(newKey);
  const std::string path = values["--root"] + "/" + std::string(kKeyStatementPrefix) +
                           KeyIdText(newKey.keyId) + std::string(kKeyStatementSuffix);
  const std::string comment = std::string(kKeyStatementComment) + KeyIdText(newKey.keyId);
  // The statement is written before its signature, which gets the same path plus the signature
  // suffix.
  if (!ReplaceFile(path, statement, error) ||
      !ReplaceFile(path + std::string(kSignatureSuffix), SignData(signingKey, statement, comment), error)) {
    return Failed("endorse-key", error);
  }
  // Both key ids are printed so the hand-over can be checked against the keys the clients trust.
  std::cout << "key " << KeyIdText(newKey.keyId) << " endorsed by key " << KeyIdText(signingKey.keyId) << ": "
            << path << "\n";
  return 0;
}

}  // namespace fw
