// minisign-format keys and signatures against Debian's minisign, both ways:
// its keys and signatures work here, ours in it (Linux only: no minisign
// under Wine).

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "signing/minisign.h"
#include "support/temp_dir.h"

namespace {

// std::system returns zero only when the shell ran minisign -v and it exited with status zero. All
// output is discarded.
bool HaveMinisign() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

// The fixture skips every test when minisign is absent. Otherwise each test gets a temp dir
// holding a small "data" file, which the minisign commands refer to by relative name.
class MinisignInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveMinisign()) GTEST_SKIP() << "minisign is not installed (scripts/install-deps)";
    ASSERT_TRUE(fw::InitSigning());
    fwtest::WriteFile(tmp / "data", "a release manifest\n");
  }
  // The command runs inside the temp dir, so file names like mini.key resolve there. The returned
  // text is what the tests search for minisign's verdict.
  std::string Run(const std::string& command) {
    return fwtest::RunCommand("cd '" + tmp.path() + "' && " + command);
  }
  fwtest::TempDir tmp;
};

TEST_F(MinisignInterop, KeysAndSignaturesMadeByMinisignWorkHere) {
  // -W makes minisign write an unencrypted secret key, which is why it is parsed with a null
  // passphrase.
  Run("minisign -G -W -p mini.pub -s mini.key >/dev/null");
  fw::PublicKey publicKey;
  fw::SecretKey secretKey;
  std::string error;
  ASSERT_TRUE(fw::ParsePublicKey(fwtest::ReadFile(tmp / "mini.pub"), publicKey, error)) << error;
  ASSERT_TRUE(fw::ParseSecretKey(fwtest::ReadFile(tmp / "mini.key"), nullptr, secretKey, error)) << error;
  EXPECT_EQ(publicKey.keyId, secretKey.keyId);

  const std::string data = fwtest::ReadFile(tmp / "data");
  // The empty flag gives minisign's default prehashed signature and " -l" gives the legacy one.
  // The parsed prehashed field must match the flag.
  for (const std::string& legacy : {std::string(), std::string(" -l")}) {
    SCOPED_TRACE(legacy.empty() ? "prehashed" : "legacy");
    Run("minisign -S" + legacy + " -s mini.key -m data -t 'serial 3' >/dev/null");
    fw::Signature signature;
    // minisign writes its signature to data.minisig beside the data file.
    ASSERT_TRUE(fw::ParseSignature(fwtest::ReadFile(tmp / "data.minisig"), signature, error)) << error;
    EXPECT_EQ(signature.prehashed, legacy.empty());
    EXPECT_EQ(signature.trustedComment, "serial 3");
    EXPECT_TRUE(fw::VerifySignature(publicKey, data, signature, error)) << error;
    EXPECT_FALSE(fw::VerifySignature(publicKey, data + "!", signature, error));
  }

  // Our signature with minisign's key verifies with minisign.
  fwtest::WriteFile(tmp / "data.minisig", fw::SignData(secretKey, data, "ours"));
  // minisign -V reads data.minisig, which was just overwritten with our signature, and prints the
  // trusted comment when verification succeeds.
  EXPECT_NE(Run("minisign -V -p mini.pub -m data").find("Trusted comment: ours"), std::string::npos);
}

TEST_F(MinisignInterop, MinisignsEncryptedKeyOpensWithItsPassphrase) {
  // minisign asks for the passphrase and then its confirmation, so it is piped twice.
  Run("(echo 'pass phrase'; echo 'pass phrase') | minisign -G -p enc.pub -s enc.key >/dev/null 2>&1");
  fw::SecretKey secretKey;
  std::string error;
  const std::string passphrase = "pass phrase";
  ASSERT_TRUE(fw::ParseSecretKey(fwtest::ReadFile(tmp / "enc.key"), &passphrase, secretKey, error)) << error;
  fwtest::WriteFile(tmp / "data.minisig",
                    fw::SignData(secretKey, fwtest::ReadFile(tmp / "data"), "encrypted"));
  EXPECT_NE(Run("minisign -V -p enc.pub -m data").find("Trusted comment: encrypted"), std::string::npos);
}

TEST_F(MinisignInterop, OurKeysWorkInMinisign) {
  fw::PublicKey publicKey;
  fw::SecretKey secretKey;
  fw::GenerateKeyPair(publicKey, secretKey);
  const std::string passphrase = "fw pass";
  fwtest::WriteFile(tmp / "ours.pub", fw::FormatPublicKey(publicKey));
  // The secret key files are written with owner-only permissions.
  fwtest::WriteFile(tmp / "ours.key", fw::FormatSecretKey(secretKey, nullptr), 0600);
  fwtest::WriteFile(tmp / "ours-enc.key", fw::FormatSecretKey(secretKey, &passphrase, {524288, 16777216}),
                    0600);

  fwtest::WriteFile(tmp / "data.minisig",
                    fw::SignData(secretKey, fwtest::ReadFile(tmp / "data"), "by fetchwell"));
  EXPECT_NE(Run("minisign -V -p ours.pub -m data").find("Trusted comment: by fetchwell"), std::string::npos);

  // The first entry appends -W after the key file name. The passphrase is piped in both runs but
  // only the encrypted key asks for it.
  for (const char* key : {"ours.key -W", "ours-enc.key"}) {
    SCOPED_TRACE(key);
    Run("echo 'fw pass' | minisign -S -s " + std::string(key) + " -m data -t 'by minisign' >/dev/null 2>&1");
    fw::Signature signature;
    std::string error;
    ASSERT_TRUE(fw::ParseSignature(fwtest::ReadFile(tmp / "data.minisig"), signature, error)) << error;
    EXPECT_EQ(signature.trustedComment, "by minisign");
    EXPECT_TRUE(fw::VerifySignature(publicKey, fwtest::ReadFile(tmp / "data"), signature, error)) << error;
  }
}

}  // namespace
