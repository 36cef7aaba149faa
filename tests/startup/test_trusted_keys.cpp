// The release keys a run trusts: the system folder's *.pub files in name
// order, then the command line's; a key named twice counts once; a file that
// is not a key stops with its name. The window's -trusted_key= is repeatable.

#include <gtest/gtest.h>

#include "common/text.h"
#include "startup/options.h"
#include "startup/trusted_keys.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

TEST(TrustedKeys, SystemFolderThenCommandLineEachKeyOnce) {
  ASSERT_TRUE(InitSigning());
  fwtest::TempDir tmp;
  PublicKey a, b, c;
  SecretKey secret;
  GenerateKeyPair(a, secret);
  GenerateKeyPair(b, secret);
  GenerateKeyPair(c, secret);
  fwtest::WriteFile(tmp / "system/b.pub", FormatPublicKey(b));
  fwtest::WriteFile(tmp / "system/a.pub", FormatPublicKey(a));
  fwtest::WriteFile(tmp / "system/notes.txt", "not a key, not read");
  fwtest::WriteFile(tmp / "c.pub", FormatPublicKey(c));
  fwtest::WriteFile(tmp / "a-again.pub", FormatPublicKey(a));

  std::vector<TrustedKey> keys;
  std::wstring error;
  ASSERT_TRUE(LoadTrustedKeys({tmp.wpath() + L"/c.pub", tmp.wpath() + L"/a-again.pub"},
                              tmp.wpath() + L"/system", keys, error))
      << WideToUtf8(error);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].key.keyId, a.keyId);
  EXPECT_EQ(keys[0].source, tmp.wpath() + L"/system/a.pub");
  EXPECT_EQ(keys[1].key.keyId, b.keyId);
  EXPECT_EQ(keys[2].key.keyId, c.keyId);

  // A missing system folder is no error; a bad file named anywhere is.
  EXPECT_TRUE(LoadTrustedKeys({}, tmp.wpath() + L"/none", keys, error));
  EXPECT_TRUE(keys.empty());
  fwtest::WriteFile(tmp / "system/z.pub", "untrusted comment: x\nnot base64\n");
  EXPECT_FALSE(LoadTrustedKeys({}, tmp.wpath() + L"/system", keys, error));
  EXPECT_NE(error.find(L"/system/z.pub: not a minisign public key"), std::wstring::npos) << WideToUtf8(error);
  EXPECT_FALSE(LoadTrustedKeys({tmp.wpath() + L"/missing.pub"}, {}, keys, error));
  EXPECT_EQ(error, L"Trusted key " + tmp.wpath() + L"/missing.pub: cannot be read");
}

TEST(Options, TrustedKeyIsRepeatable) {
  const UpdaterOptions options =
      ParseCommandLine({L"-trusted_key=/etc/a.pub", L"-trusted_key=", L"-TRUSTED_KEY=\"/b c.pub\""});
  EXPECT_EQ(options.trustedKeyFiles, (std::vector<std::wstring>{L"/etc/a.pub", L"/b c.pub"}));
}

}  // namespace
}  // namespace fw
