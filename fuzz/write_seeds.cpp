// Writes the seed corpora of the parser targets with Fetchwell's own writers
// (a real publish, real signatures, real journals and records), plus a few
// broken inputs of each kind, and minisign_seed.h, the key and the signed
// texts the minisign target checks against. Run from the source tree after
// changing a format:
//   cmake --build --preset default --target fuzz_write_seeds
//   build/default/fuzz/fuzz_write_seeds fuzz
// The key is made afresh each time; its secret key is never written.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "common/file_write.h"
#include "common/text.h"
#include "jobs/apply_journal.h"
#include "jobs/installed_record.h"
#include "repo_server/publish.h"
#include "signing/minisign.h"
#include "signing/release_manifest.h"

namespace fs = std::filesystem;

namespace {

fs::path gFuzzFolder;

void Write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

std::string Read(const fs::path& path) {
  std::string bytes;
  fw::ReadFileBytes(fw::Utf8ToWide(path.string()), bytes);
  return bytes;
}

void Seed(const std::string& target, const std::string& name, const std::string& content) {
  Write(gFuzzFolder / "corpus" / target / name, content);
}

std::wstring Wide(const fs::path& path) { return fw::Utf8ToWide(path.string()); }

std::string RawString(const std::string& text) { return "R\"seed(" + text + ")seed\""; }

// A small repository published as a server would be, signed by a fresh key.
void ManifestAndSignatures(const fs::path& scratch) {
  const fs::path root = scratch / "repo";
  Write(scratch / "app" / "Quarrix.exe", "program");
  Write(scratch / "app" / "data" / "notes.txt", "notes\n");
  Write(scratch / "app" / "data" / "empty.txt", "");
  Write(root / "Fetchwell" / "Fetchwell_20261201.txt", "updater");
  std::wstring zipError;
  fs::create_directories(root / "Quarrix" / "V12" / "main");
  if (!fw::CreateZipFromFolder(Wide(scratch / "app"),
                               Wide(root / "Quarrix" / "V12" / "main" / "Quarrix_20261201.zip"), zipError)) {
    std::fprintf(stderr, "zip: %s\n", fw::WideToUtf8(zipError).c_str());
    std::exit(1);
  }
  fw::PublicKey trusted;
  fw::SecretKey secret;
  fw::GenerateKeyPair(trusted, secret);
  fw::PublishOptions options;
  options.root = root.string();
  options.signingKey = &secret;
  fw::PublishReport report;
  std::string error;
  if (!fw::PublishRepository(options, report, error)) {
    std::fprintf(stderr, "publish: %s\n", error.c_str());
    std::exit(1);
  }
  const std::string manifest = Read(root / "@release.manifest");
  const std::string signature = Read(root / "@release.manifest.minisig");
  Seed("release_manifest", "published.manifest", manifest);
  const std::string firstLines = manifest.substr(0, manifest.find("\nfile\t") + 1);
  Seed("release_manifest", "no-files.manifest", firstLines);
  Seed("release_manifest", "truncated-entries.manifest", manifest.substr(0, manifest.rfind("\nentry\t") + 1));
  Seed("release_manifest", "climbing-path.manifest",
       firstLines + "file\t../escape.zip\t1\t" + std::string(64, 'a') + "\t" + std::string(32, 'b') + "\n");
  Seed("release_manifest", "unknown-record.manifest", manifest + "comment\tnot a record\n");
  Seed("release_manifest", "rollout-revoked.manifest",
       manifest + "rollout\tQuarrix/V12/main/Quarrix_20261201.zip\t10\t100=50\t200=100\n" +
           "revoked\tQuarrix/V12/main/Quarrix_20261120.zip\tQuarrix/V12/main/"
           "Quarrix_20261201.zip\tbad%09build\n");
  Seed("release_manifest", "escaped-name.manifest",
       firstLines + "file\tQ/a.zip\t9\t" + std::string(64, 'c') + "\t" + std::string(32, 'd') +
           "\nzip\t5\t4\t1\nentry\tx%0Ay%25\t0\t0000abcd\t1\t1\t0\t" + std::string(64, 'e') + "\n");

  fw::PublicKey vouched;
  fw::SecretKey vouchedSecret;
  fw::GenerateKeyPair(vouched, vouchedSecret);
  const std::string statement = fw::FormatPublicKey(vouched);
  const std::string statementComment = std::string(fw::kKeyStatementComment) + fw::KeyIdText(vouched.keyId);
  const std::string statementSignature = fw::SignData(secret, statement, statementComment);
  Seed("minisign", "key.pub", '\0' + fw::FormatPublicKey(trusted));
  Seed("minisign", "key-line-only.pub", '\0' + statement.substr(statement.find('\n') + 1));
  Seed("minisign", "manifest.minisig", '\1' + signature);
  std::string legacy = signature;
  legacy[legacy.find('\n') + 2] =
      'W';  // base64 of "ED..." made "Ed...": the legacy form, same bytes otherwise
  Seed("minisign", "legacy-form.minisig", '\1' + legacy);
  Seed("minisign", "no-trusted-comment.minisig",
       '\1' + signature.substr(0, signature.find("trusted comment")));
  Seed("minisign", "statement", '\2' + statement + '\0' + statementSignature);
  Seed("minisign", "statement-by-another-key",
       '\2' + statement + '\0' + fw::SignData(vouchedSecret, statement, statementComment));
  Write(gFuzzFolder / "minisign_seed.h",
        "#pragma once\n"
        "// Written by write_seeds.cpp with the seeds in corpus/minisign/: the key that\n"
        "// signed them (its secret key was not kept) and what it signed.\n"
        "#include <string_view>\n\n"
        "constexpr std::string_view kTrustedKey = " +
            RawString(fw::FormatPublicKey(trusted)) +
            ";\nconstexpr std::string_view kSignedText = " + RawString(manifest) +
            ";\nconstexpr std::string_view kStatement = " + RawString(statement) + ";\n");
}

void ByteRanges() {
  const std::string body(100, 'x');
  Seed("byte_ranges", "single-part",
       "100 10-19\n206\napplication/zip\nbytes 10-19/100\n" + body.substr(10, 10));
  const std::string multipart =
      "100 0-9,50-59\n206\nmultipart/byteranges; boundary=FWBOUNDARY\n\n"
      "--FWBOUNDARY\r\nContent-Type: application/zip\r\nContent-Range: bytes 0-9/100\r\n\r\n0123456789\r\n"
      "--FWBOUNDARY\r\nContent-Type: application/zip\r\nContent-Range: bytes 50-59/100\r\n\r\nabcdefghij\r\n"
      "--FWBOUNDARY--\r\n";
  Seed("byte_ranges", "multipart", multipart);
  Seed("byte_ranges", "multipart-joined-by-server",
       "100 0-9,12-19\n206\nmultipart/byteranges; boundary=\"b\"\n\n--b\r\nContent-Range: bytes "
       "0-19/100\r\n\r\n" +
           body.substr(0, 20) + "\r\n--b--\r\n");
  Seed("byte_ranges", "whole-file", "100 0-9\n200\napplication/zip\n\n" + body);
  Seed("byte_ranges", "other-length",
       "100 10-19\n206\napplication/zip\nbytes 10-19/101\n" + body.substr(10, 10));
  Seed("byte_ranges", "skips-asked-bytes",
       "100 0-9,50-59\n206\nmultipart/byteranges; boundary=b\n\n--b\r\nContent-Range: bytes "
       "0-4/100\r\n\r\n01234"
       "\r\n--b\r\nContent-Range: bytes 50-59/100\r\n\r\nabcdefghij\r\n--b--\r\n");
  Seed("byte_ranges", "ends-early",
       "100 0-9,50-59\n206\nmultipart/byteranges; boundary=b\n\n--b\r\n"
       "Content-Range: bytes 0-9/100\r\n\r\n01234");
}

void Settings() {
  Seed("settings_file", "every-setting.conf",
       "# /etc/fetchwell/fetchwell.conf\nserver = https://updates.example.com/\nserver = "
       "mirror.example.com:8443/repo\n"
       "channel = stable\nversion = V12\nbuild = Quarrix_20261201.zip\nkeep_backups = 3\nself_update = no\n"
       "proxy = http://proxy.example.com:3128\n");
  Seed("settings_file", "bom-crlf-case.conf",
       "\xEF\xBB\xBF# office\r\n\r\n  SERVER=https://127.0.0.1:8443  \r\nChannel = Beta\r\nkeep_backups = "
       "all\r\n"
       "proxy = NONE\r\n");
  Seed("settings_file", "trailing-comment.conf", "channel = stable   # or beta\n");
  Seed("settings_file", "twice.conf", "channel = beta\n\nchannel = stable\n");
  Seed("settings_file", "proxy-password.conf", "proxy = http://user:secret@proxy.test:3128\n");
  Seed("settings_file", "control-and-latin1.conf", "version = V1\x01\nbuild = \xFF\n");
  Seed("settings_file", "trusted-key.conf", "trusted_key = /etc/fetchwell/release.pub\n");
}

void Journals() {
  const std::wstring folder = L"/opt/Quarrix Designer";
  fw::ApplyJournal update;
  update.kind = fw::JournalKind::Update;
  update.phase = fw::JournalPhase::Applying;
  update.folder = folder;
  update.backupFolder = folder + L"-Backup";
  update.backupPath = update.backupFolder + L"/Backup-261201101500.zip";
  update.packages = {{L"/home/ann/.cache/FetchwellV2/downloads/1a2b/Quarrix_20261201.zip", 4096, 1796100000}};
  update.updaterSource = L"/usr/bin/Fetchwell";
  update.updaterSize = 123456;
  update.updaterModifiedTime = 1796000000;
  update.replacedFiles = {L"Quarrix", L"data/notes.txt"};
  update.createdFiles = {L"data/new \xE4.txt"};
  update.createdFolders = {L"data/more"};
  update.stagedFiles = {L"data/.fw-0123456789abcdef.tmp"};
  std::wstring error;
  const fs::path scratch = fs::temp_directory_path() / "fw-write-seeds-journals";
  const auto written = [&](const fw::ApplyJournal& journal) {
    const fs::path path = scratch / "journals" / "x.journal";
    if (!fw::WriteJournal(Wide(path), journal, error)) {
      std::fprintf(stderr, "journal: %s\n", fw::WideToUtf8(error).c_str());
      std::exit(1);
    }
    return Read(path);
  };
  const std::string updateText = written(update);
  Seed("apply_journal", "update-applying.journal", updateText);
  fw::ApplyJournal install;
  install.kind = fw::JournalKind::Install;
  install.phase = fw::JournalPhase::Preparing;
  install.folder = L"/opt/Tovenly";
  install.folderExisted = false;
  Seed("apply_journal", "install-preparing.journal", written(install));
  fw::ApplyJournal restore = update;
  restore.kind = fw::JournalKind::Restore;
  restore.phase = fw::JournalPhase::Applied;
  Seed("apply_journal", "restore-applied.journal", written(restore));
  Seed("apply_journal", "without-end.journal", updateText.substr(0, updateText.rfind("end\n")));
  Seed("apply_journal", "bad-escape.journal", "fetchwell-apply-journal 1\nfolder /opt/Q%4\nend\n");

  // For the settle target: an installation at @DIR@/Prog (see journal_settle_fuzzer.cpp).
  fw::ApplyJournal settle;
  settle.folder = L"@DIR@/Prog";
  settle.backupFolder = L"@DIR@/Prog-Backup";
  settle.backupPath = L"@DIR@/Prog-Backup/Backup-1.zip";
  settle.packages = {{L"@DIR@/cache/pkg.zip", 0, 0}};
  settle.updaterSource = L"@DIR@/updater";
  settle.updaterSize = 7;
  settle.replacedFiles = {L"a.txt", L"gone.txt", L"sub/b.txt"};
  settle.createdFiles = {L"sub/c.txt"};
  settle.createdFolders = {};
  for (const auto phase :
       {fw::JournalPhase::Preparing, fw::JournalPhase::Applying, fw::JournalPhase::Applied}) {
    settle.phase = phase;
    Seed("journal_settle", "update-" + std::to_string(static_cast<int>(phase)) + ".journal", written(settle));
  }
  fw::ApplyJournal settleRestore = settle;
  settleRestore.kind = fw::JournalKind::Restore;
  settleRestore.phase = fw::JournalPhase::Applying;
  settleRestore.stagedFiles = {L"sub/.fw-0123456789abcdef.tmp"};
  Seed("journal_settle", "restore-applying.journal", written(settleRestore));
  fw::ApplyJournal settleInstall;
  settleInstall.kind = fw::JournalKind::Install;
  settleInstall.phase = fw::JournalPhase::Applying;
  settleInstall.folder = L"@DIR@/Prog";
  settleInstall.folderExisted = true;
  settleInstall.createdFiles = {L"a.txt", L"sub/b.txt"};
  settleInstall.createdFolders = {L"sub"};
  Seed("journal_settle", "install-applying.journal", written(settleInstall));
  fw::ApplyJournal outside = settle;
  outside.phase = fw::JournalPhase::Applying;
  outside.createdFiles = {L"../outside/keep.txt"};
  Seed("journal_settle", "names-outside.journal", written(outside));
  fw::ApplyJournal foreignPackage = settle;
  foreignPackage.packages = {{L"@DIR@/outside/keep.txt", 4, 0}};
  Seed("journal_settle", "foreign-package.journal", written(foreignPackage));
  fs::remove_all(scratch);
}

void InstalledRecords() {
  fw::ProductInfo product{L"Quarrix", L"Quarrix Designer", L"Quarrix", {}};
  fw::VersionInfo version{L"v12", L"V12", L"V12", L"Quarrix/V12", true};
  fw::BuildInfo application;
  application.fileName = L"Quarrix_20261201_101500.zip";
  application.dateLabel = L"2026-12-01 10:15:00";
  application.md5 = L"0123456789abcdef0123456789abcdef";
  application.size = 104857600;
  const std::string record = fw::FormatInstalledRecord(fw::MakeInstalledRecord(
      product, version, false, application,
      {{L"resources", L"Resources_20261130.zip", L"fedcba9876543210fedcba9876543210", 2048},
       {L"config", L"Standard.zip", L"", 10}}));
  Seed("installed_record", "stable.record", record);
  application.fileName = L"Quarrix.zip";
  application.dateLabel.clear();
  Seed("installed_record", "beta-without-date.record",
       fw::FormatInstalledRecord(fw::MakeInstalledRecord(product, version, true, application, {})));
  Seed("installed_record", "no-channel.record", "product = Quarrix\nbuild = Quarrix.zip\n");
  Seed("installed_record", "bad-package.record", record + "package = application many - Q.zip\n");
  Seed("installed_record", "edited.record", record + "note = edited by hand\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !fw::InitSigning()) {
    std::fprintf(stderr, "usage: fuzz_write_seeds FUZZ_FOLDER\n");
    return 2;
  }
  gFuzzFolder = argv[1];
  const fs::path scratch = fs::temp_directory_path() / "fw-write-seeds";
  fs::remove_all(scratch);
  ManifestAndSignatures(scratch);
  fs::remove_all(scratch);
  ByteRanges();
  Settings();
  Journals();
  InstalledRecords();
  std::printf("seeds written below %s\n", (gFuzzFolder / "corpus").string().c_str());
  return 0;
}
