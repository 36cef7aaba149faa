// Updates that move only the changed entries, against the real repository
// server with real packages and a release manifest: the installed tree must
// equal what the whole download installs, with and without the previous
// package in the cache, and every answer that does not hold falls back to
// the whole download with its reason in the log.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "common/temp_name.h"
#include "common/text.h"
#include "job_fixture.h"
#include "jobs/apply_journal.h"
#include "jobs/download_cache.h"
#include "repo_server/publish.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;

constexpr long long kOldTime = 1'700'000'000;
constexpr long long kNewTime = 1'710'000'000;
const std::string kFolder = "Quarrix/app/V5/main";
const std::string kOldName = "Quarrix_20240101.zip";
const std::string kNewName = "Quarrix_20240401.zip";

// Everything a tree holds that an installation is judged by: content, mode
// and time of each file (not the time of what the job itself writes at the
// end: the record and the updater copy).
std::map<std::string, std::string> TreeFacts(const std::string& root) {
  std::map<std::string, std::string> facts;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(item.path(), root).generic_string();
    const auto status = fs::symlink_status(item.path());
    std::string fact = std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_regular_file(status)) {
      if (name != ".fetchwell-installed" && name != "Fetchwell")
        fact += " " + std::to_string(fs::last_write_time(item.path()).time_since_epoch().count());
      fact += " " + Md5Hex(ReadFile(item.path()));
    }
    facts[name] = fact;
  }
  return facts;
}

class ChangedEntriesTest : public JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    for (int i = 0; i < 40; ++i) {
      const bool program = i % 10 == 0;
      oldItems.push_back({"lib/part" + std::to_string(i) + (program ? ".so" : ".dat"),
                          NoiseBytes(12000 + static_cast<std::size_t>(i) * 37, static_cast<unsigned>(i)),
                          program ? 0755u : 0644u, kOldTime});
    }
    oldItems.push_back({"Quarrix", "#!/bin/sh\nexit 0\n", 0755, kOldTime});
    oldItems.push_back({"docs/", "", 0755, 0});
    newItems = oldItems;
    for (int i : {3, 17, 30}) {  // changed content
      newItems[static_cast<std::size_t>(i)].content = NoiseBytes(15000, 1000u + static_cast<unsigned>(i));
      newItems[static_cast<std::size_t>(i)].modifiedTime = kNewTime;
    }
    newItems[5].mode = 0755;  // a mode alone changed
    newItems.push_back({"lib/added.dat", NoiseBytes(9000, 77), 0644, kNewTime});
    newItems.push_back({"plugins/new.dat", NoiseBytes(8000, 78), 0644, kNewTime});  // in a new folder
    oldPackage = Publish(kFolder, kOldName, oldItems);
    newPackage = Publish(kFolder, kNewName, newItems);
    PublishManifest();
  }

  void PublishManifest() {
    fw::PublishReport report;
    std::string error;
    ASSERT_TRUE(fw::PublishRepository({.root = repoRoot}, report, error)) << error;
  }

  std::unique_ptr<fw::UpdateJob> Job(const fw::JobRequest& request) {
    auto job = MakeJob(request);
    job->environment.stateFolder = fw::Utf8ToWide(tmp / "state");
    job->environment.downloadCache = fw::Utf8ToWide(tmp / "downloads");
    return job;
  }

  // Installs the old build into folder (its package stays in the cache).
  void InstallOld(const std::string& folder) {
    fw::JobRequest request = BaseRequest(fw::JobKind::Install, folder);
    request.application = oldPackage;
    ASSERT_TRUE(Job(request)->Run()) << LogText();
  }

  // during: called with each progress report, with the job (to cancel it).
  bool Update(const std::string& folder,
              const std::function<void(const fw::JobProgress&, fw::UpdateJob&)>& during = {}) {
    sink = RecordingSink{};
    fw::JobRequest request = BaseRequest(fw::JobKind::Update, folder);
    request.application = newPackage;
    const auto job = Job(request);
    if (during) sink.onProgress = [&](const fw::JobProgress& report) { during(report, *job); };
    return job->Run();
  }

  // The old installation in `changed`, as it stood before any update, and the cache without either package.
  void ChangedIsOld(const std::string& installed) {
    fs::remove_all(changed);
    fs::copy(installed, changed, fs::copy_options::recursive);
    for (const auto& item : fs::recursive_directory_iterator(installed))
      fs::last_write_time(changed / fs::relative(item.path(), installed), fs::last_write_time(item.path()));
    fs::remove(CachedOld());
    fs::remove(CachedNew());
    fs::remove_all(tmp / "state/installed-files");
  }

  // Files of the temporary-name pattern below the folder, relative, "/" between folders.
  static std::set<std::string> Temporaries(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      if (fw::IsTemporaryNameUtf8(item.path().filename().string()))
        found.insert(item.path().lexically_relative(folder).generic_string());
    }
    return found;
  }
  // The tree without them.
  static std::map<std::string, std::string> RealFacts(const std::string& folder) {
    std::map<std::string, std::string> facts = TreeFacts(folder);
    for (const std::string& name : Temporaries(folder)) facts.erase(name);
    return facts;
  }
  // What the folder's journal says was staged.
  std::set<std::string> JournalStaged() const {
    std::set<std::string> staged;
    if (!fs::exists(tmp / "state/journals")) return staged;
    for (const auto& item : fs::directory_iterator(tmp / "state/journals")) {
      fw::ApplyJournal journal;
      std::wstring error;
      if (!fw::ReadJournal(item.path().wstring(), journal, error)) continue;
      for (const std::wstring& name : journal.stagedFiles) staged.insert(fw::WideToUtf8(name));
    }
    return staged;
  }

  // Two copies of the old installation: one updated the whole way, the other as the test says.
  void InstallTwoCopies() {
    ASSERT_NO_FATAL_FAILURE(InstallOld(whole));
    fs::copy(whole, changed, fs::copy_options::recursive);
    // Copies get new times: give them the installed ones, as a second install would.
    for (const auto& item : fs::recursive_directory_iterator(whole)) {
      const fs::path twin = changed / fs::relative(item.path(), whole);
      fs::last_write_time(twin, fs::last_write_time(item.path()));
    }
    server.AddFault({.match = "@release.manifest", .times = 1, .status = 404});
    ASSERT_TRUE(Update(whole)) << LogText();
    ASSERT_TRUE(HasLine("  Downloading the whole package: no release manifest is published."));
    server.ClearFaults();
  }

  std::string LogText() const {
    std::string text;
    for (const auto& line : sink.log) text += fw::WideToUtf8(line) + "\n";
    return text;
  }
  bool HasLine(const std::string& prefix) const {
    return std::any_of(sink.log.begin(), sink.log.end(),
                       [&](const std::wstring& line) { return fw::WideToUtf8(line).rfind(prefix, 0) == 0; });
  }
  std::string Cached(const fw::BuildInfo& package) const {
    return fw::WideToUtf8(fw::CachedPackagePath(fw::Utf8ToWide(tmp / "downloads"), Url(), package.path));
  }
  std::string CachedNew() const { return Cached(newPackage); }
  std::string CachedOld() const { return Cached(oldPackage); }

  std::vector<ZipItem> oldItems, newItems;
  fw::BuildInfo oldPackage, newPackage;
  const std::string whole = tmp / "whole";
  const std::string changed = tmp / "changed";
};

TEST_F(ChangedEntriesTest, TheCachedPreviousPackageRebuildsTheNewOneExactly) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoCopies());
  ASSERT_TRUE(fs::exists(CachedOld()));
  fs::remove(CachedNew());
  server.ClearRequests();
  ASSERT_TRUE(Update(changed)) << LogText();
  EXPECT_TRUE(HasLine("  Application: 6 of 43 files changed, ")) << LogText();
  EXPECT_TRUE(HasLine("  MD5 verified - ")) << LogText();
  EXPECT_FALSE(HasLine("  Downloading the whole package")) << LogText();
  EXPECT_EQ(TreeFacts(changed), TreeFacts(whole));
  // The cache holds the published package, as if it had been downloaded.
  EXPECT_EQ(ReadFile(CachedNew()), ReadFile(repoRoot + "/" + kFolder + "/" + kNewName));
  // Only the changed entries and the central directory moved: no request for the whole file.
  for (const auto& request : server.Requests()) {
    if (request.target.find(kNewName) != std::string::npos &&
        request.target.find("md5") == std::string::npos) {
      EXPECT_FALSE(request.range.empty()) << request.target;
    }
  }
  // The progress bar counts what moved, not the package.
  std::uint64_t mostTotal = 0;
  for (const auto& report : sink.progress) mostTotal = std::max(mostTotal, report.bytesTotal);
  EXPECT_GT(mostTotal, 0u);
  EXPECT_LT(mostTotal, fs::file_size(CachedNew()) / 2);
}

TEST_F(ChangedEntriesTest, WithoutTheCachedPackageOnlyTheChangedEntriesComeAndAreInstalled) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoCopies());
  fs::remove(CachedOld());
  fs::remove(CachedNew());
  server.ClearRequests();
  ASSERT_TRUE(Update(changed)) << LogText();
  EXPECT_TRUE(HasLine("  Application: 6 of 43 files changed, ")) << LogText();
  EXPECT_TRUE(HasLine("  SHA-256 verified - ")) << LogText();
  EXPECT_EQ(TreeFacts(changed), TreeFacts(whole));
  // Several entries came in one request.
  bool multiRange = false;
  for (const auto& request : server.Requests())
    multiRange = multiRange || request.range.find(',') != std::string::npos;
  EXPECT_TRUE(multiRange);
  // A second update to the same build finds nothing to move.
  ASSERT_TRUE(Update(changed)) << LogText();
  EXPECT_TRUE(HasLine("  Application: 0 of 43 files changed, ")) << LogText();
  EXPECT_EQ(TreeFacts(changed), TreeFacts(whole));
}

TEST_F(ChangedEntriesTest, AnswersThatDoNotHoldFallBackToTheWholeDownload) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoCopies());
  const std::string installed = tmp / "installed-old";
  fs::copy(changed, installed, fs::copy_options::recursive);
  for (const auto& item : fs::recursive_directory_iterator(changed))
    fs::last_write_time(installed / fs::relative(item.path(), changed), fs::last_write_time(item.path()));
  const std::string oldBytes = ReadFile(CachedOld());
  struct Case {
    const char* what;
    fw::FaultRule fault;
    bool damageCachedOld;
    const char* reason;
  };
  const std::string otherMd5 = std::string(32, 'a');
  const std::vector<Case> cases = {
      {"no manifest",
       {.match = "@release.manifest", .status = 404},
       false,
       "no release manifest is published"},
      {"manifest and server disagree",
       {.match = "filemd5", .status = 200, .body = otherMd5},
       false,
       "the release manifest's MD5 sum differs from the server's"},
      {"a whole file for a range",
       {.match = kNewName, .times = -1, .ignoreRange = true},
       false,
       "the server answered a range request with the whole file"},
      {"ranges misanswered",
       {.match = kNewName, .times = -1, .misanswerRanges = true},
       false,
       "the server's answer to a range request does not match it"},
      {"a range cut short",
       {.match = kNewName, .times = 2, .dropAfterBytes = 30},
       false,
       "the range request failed"},
      {"a rebuilt package that differs",
       {},
       true,
       "the package put together does not match its SHA-256 and MD5 sums"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(changed);
    fs::copy(installed, changed, fs::copy_options::recursive);
    for (const auto& item : fs::recursive_directory_iterator(installed))
      fs::last_write_time(changed / fs::relative(item.path(), installed), fs::last_write_time(item.path()));
    fs::remove(CachedNew());
    std::string damaged = oldBytes;
    if (c.damageCachedOld)
      damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    WriteFile(CachedOld(), damaged);
    fs::remove_all(tmp / "state/installed-files");
    server.ClearFaults();
    if (c.fault.match.size() > 0) server.AddFault(c.fault);
    ASSERT_TRUE(Update(changed)) << LogText();
    EXPECT_TRUE(HasLine(std::string("  Downloading the whole package: ") + c.reason)) << LogText();
    EXPECT_TRUE(HasLine("  MD5 verified - ")) << LogText();
    EXPECT_EQ(TreeFacts(changed), TreeFacts(whole));
    EXPECT_EQ(ReadFile(CachedNew()), ReadFile(repoRoot + "/" + kFolder + "/" + kNewName));
  }
}

// Fronts that take several ranges their own way (a 416, the first range
// only, the whole file, a multipart answer cut short or shifted) still move
// only the changed entries: the rest come one range per request, and the
// server is asked so from then on.
TEST_F(ChangedEntriesTest, EveryAnswerToSeveralRangesStillMovesOnlyTheChangedEntries) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoCopies());
  const std::string installed = tmp / "installed-old";
  fs::copy(changed, installed, fs::copy_options::recursive);
  for (const auto& item : fs::recursive_directory_iterator(changed))
    fs::last_write_time(installed / fs::relative(item.path(), changed), fs::last_write_time(item.path()));
  using Over = fw::FaultRule::OverRanges;
  struct Case {
    const char* what;
    fw::FaultRule fault;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"416",
       {.mostRanges = 1, .overRanges = Over::Refuse},
       "the server answered a range request with HTTP 416"},
      {"the first range only", {.mostRanges = 1, .overRanges = Over::FirstOnly}, ""},
      {"the whole file", {.mostRanges = 1, .overRanges = Over::Whole}, ""},
      {"multipart cut short", {.dropAfterBytes = 5000, .mostRanges = 1}, ""},
      {"a shifted part", {.misanswerRanges = true, .mostRanges = 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ChangedIsOld(installed));
    client = MakeClient();  // knows nothing yet of how the server takes ranges
    server.ClearFaults();
    fw::FaultRule fault = c.fault;
    fault.match = kNewName;
    fault.times = -1;
    server.AddFault(fault);
    server.ClearRequests();
    ASSERT_TRUE(Update(changed)) << LogText();
    EXPECT_TRUE(
        HasLine(std::string("  The server does not answer several ranges in one request (") + c.reason))
        << LogText();
    EXPECT_FALSE(HasLine("  Downloading the whole package")) << LogText();
    EXPECT_TRUE(HasLine("  SHA-256 verified - ")) << LogText();
    EXPECT_EQ(TreeFacts(changed), TreeFacts(whole));
    // Never the whole package, and once refused, one range per request.
    std::size_t multi = 0, ranged = 0;
    for (const auto& request : server.Requests()) {
      if (!request.target.starts_with("/ApplicationUpdate/" + kFolder + "/" + kNewName)) continue;
      EXPECT_FALSE(request.range.empty()) << request.target;
      ++ranged;
      multi += request.range.find(',') != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(multi, 1u);
    EXPECT_GE(ranged, 3u);
  }
}

// A mirror (here the same tree on another port) takes the package the first
// server brought from the download cache, matched by its content; a copy
// that does not match is left alone and the package is downloaded.
TEST_F(ChangedEntriesTest, AMirrorTakesTheCachedPackageByItsContent) {
  ASSERT_NO_FATAL_FAILURE(InstallOld(whole));
  fw::RepoServer mirror(repoRoot, tmp / "tls");
  ASSERT_TRUE(mirror.Start());
  client = std::make_unique<fw::HttpClient>(
      std::vector<fw::ServerEntry>{{L"Mirror", fw::Utf8ToWide(mirror.BaseUrl())}});
  client->SetTrustedCaFile(fw::Utf8ToWide(mirror.CaFile()));
  client->SetRetryPause([](std::chrono::milliseconds) {});
  const std::string packageTarget = "/ApplicationUpdate/" + kFolder + "/" + kOldName;
  const auto bytesOfPackageSent = [&] {
    bool sent = false;
    for (const auto& request : mirror.Requests())
      sent = sent || (request.target == packageTarget && request.range.empty());
    mirror.ClearRequests();
    return sent;
  };

  sink = RecordingSink{};
  ASSERT_NO_FATAL_FAILURE(InstallOld(tmp / "second"));
  EXPECT_TRUE(HasLine("  Found whole in the download cache, as fetched from 127.0.0.1_")) << LogText();
  EXPECT_FALSE(bytesOfPackageSent());
  EXPECT_EQ(TreeFacts(tmp / "second"), TreeFacts(whole));

  const std::string mirrorCopy = fw::WideToUtf8(
      fw::CachedPackagePath(fw::Utf8ToWide(tmp / "downloads"), fw::Utf8ToWide(mirror.BaseUrl()),
                            fw::Utf8ToWide(kFolder + "/" + kOldName)));
  ASSERT_TRUE(fs::remove(mirrorCopy));
  std::string damaged = ReadFile(CachedOld());
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  WriteFile(CachedOld(), damaged);
  sink = RecordingSink{};
  ASSERT_NO_FATAL_FAILURE(InstallOld(tmp / "third"));
  EXPECT_FALSE(HasLine("  Found whole in the download cache")) << LogText();
  EXPECT_TRUE(bytesOfPackageSent());
  EXPECT_EQ(TreeFacts(tmp / "third"), TreeFacts(whole));
}

TEST_F(ChangedEntriesTest, ChangedEntriesAreStagedWhileTheDownloadRunsAndPutInPlaceOnlyAfterTheClose) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoCopies());
  fs::remove(CachedOld());
  fs::remove(CachedNew());
  const auto before = TreeFacts(changed);
  bool unlisted = false;
  std::set<std::string> stagedAtClose;
  std::map<std::string, std::string> realAtClose;
  ASSERT_TRUE(Update(changed, [&](const fw::JobProgress& report, fw::UpdateJob&) {
    // Each staged file is named in the journal before its first byte. (Not
    // looked at from the install step on, whose own threads write and remove files.)
    if (report.text.starts_with(L"Download")) {
      const std::set<std::string> listed = JournalStaged();
      for (const std::string& name : Temporaries(changed)) unlisted = unlisted || !listed.contains(name);
    }
    if (report.text.starts_with(L"Close") && realAtClose.empty()) {
      stagedAtClose = Temporaries(changed);
      realAtClose = RealFacts(changed);
    }
  })) << LogText();
  EXPECT_FALSE(unlisted);
  // Every byte is in, the program not yet closed: the changed files that
  // have their folder wait beside their targets; nothing under a real name
  // changed, no folder was made.
  EXPECT_EQ(realAtClose, before);
  std::set<std::string> folders;
  for (const std::string& name : stagedAtClose) folders.insert(fs::path(name).parent_path().generic_string());
  EXPECT_EQ(stagedAtClose.size(), 5u);
  EXPECT_EQ(folders, std::set<std::string>({"lib"}));  // not plugins/, which is new
  EXPECT_EQ(TreeFacts(changed), TreeFacts(whole));
  EXPECT_TRUE(Temporaries(changed).empty());
}

TEST_F(ChangedEntriesTest, AFailureAfterStagingBeganRemovesEveryStagedFile) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoCopies());
  const std::string installed = tmp / "installed-old";
  fs::copy(changed, installed, fs::copy_options::recursive);
  for (const auto& item : fs::recursive_directory_iterator(changed))
    fs::last_write_time(installed / fs::relative(item.path(), changed), fs::last_write_time(item.path()));
  const auto oldTree = TreeFacts(installed);
  struct Case {
    const char* what;
    bool cancelWhileStaging;  // else: once every byte is in, before the close
    fw::FaultRule fault;
    bool succeeds;  // after the fallback to the whole download
  };
  const std::vector<Case> cases = {
      {"a cancel while staging", true, {}, false},
      {"a cancel after the download", false, {}, false},
      {"a fallback after staging began",
       false,
       {.match = kNewName, .times = -1, .dropAfterBytes = 40000},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ChangedIsOld(installed));
    server.ClearFaults();
    if (!c.fault.match.empty()) {
      // The server's MD5 sum and the central directory come; then several
      // ranges come cut short, and one range as the whole file.
      server.AddFault({.match = c.fault.match, .times = 2});
      server.AddFault({.match = c.fault.match, .times = -1, .dropAfterBytes = 40000, .mostRanges = 1});
      server.AddFault({.match = c.fault.match, .times = -1, .ignoreRange = true});
    }
    bool sawStaged = false;
    const bool succeeded = Update(changed, [&](const fw::JobProgress& report, fw::UpdateJob& job) {
      const bool downloading = report.text.starts_with(L"Download");
      sawStaged = sawStaged || (downloading && !Temporaries(changed).empty());
      if (c.fault.match.empty() && (c.cancelWhileStaging ? sawStaged : report.text.starts_with(L"Close")))
        job.cancelRequested = true;
    });
    EXPECT_EQ(succeeded, c.succeeds) << LogText();
    EXPECT_TRUE(sawStaged);
    EXPECT_TRUE(Temporaries(changed).empty());
    EXPECT_EQ(TreeFacts(changed), c.succeeds ? TreeFacts(whole) : oldTree);
    if (c.succeeds) {
      EXPECT_TRUE(
          HasLine("  Downloading the whole package: the server answered a range request with the whole file"))
          << LogText();
    }
  }
}

}  // namespace
}  // namespace fwtest
