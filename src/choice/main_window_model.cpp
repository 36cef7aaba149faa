/*
 * Keeps the main window's choices consistent as the user acts. Every folder write runs Evaluate,
 * which classifies the folder, reads its installation record, works out a way back for a bad
 * installed build and settles the product; RefreshVersions then picks a version, and RefreshLists
 * reads that version's stable and beta lists and restores the build and configuration by their
 * text. List reads go through Busy and are cached per ChannelKey in listCache_, and failures are
 * kept in listErrors_. badBuilds_ merges revoked_, the client's revocations and this machine's
 * marks, and is reloaded on Open, SetRevokedBuilds and Reevaluate. View, Choice, CanStart and the
 * start checks only read this state.
 */
#include "choice/main_window_model.h"

#include <algorithm>
#include <utility>

#include "choice/installed_state.h"
#include "choice/window_decisions.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_root.h"
#include "jobs/backups.h"
#include "net/http_client.h"
#include "startup/servers.h"

namespace fw {
namespace {

// True when any product's exeName exists as a file in folder; an empty product list gives false.
bool HoldsProduct(const std::vector<ProductInfo>& products, const std::wstring& folder) {
  return std::any_of(products.begin(), products.end(),
                     [&folder](const ProductInfo& p) { return FileExists(JoinPath(folder, p.exeName)); });
}

// The position of the last item equal to text, or -1.
int LastMatching(const std::vector<std::wstring>& items, const std::wstring& text) {
  // Searching from the end makes the last duplicate win: items {"a","b","a"} with text "a" give 2.
  for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i) {
    if (items[static_cast<std::size_t>(i)] == text) return i;
  }
  return -1;
}

// The build list's lines; a build not yet offered gets its NotYetOfferedText after two spaces.
// RefreshLists matches the old selection against these exact lines, so that suffix is part of the
// match. Null lists give an empty vector.
std::vector<std::wstring> BuildItems(const PackageLists* lists) {
  std::vector<std::wstring> items;
  if (lists != nullptr) {
    for (const BuildInfo& build : lists->builds)
      items.push_back(build.offered ? build.fileName
                                    : build.fileName + L"  (" + NotYetOfferedText(build) + L")");
  }
  return items;
}

// The configuration list's lines, one ConfigItemText each; null lists give an empty vector.
std::vector<std::wstring> ConfigItems(const PackageLists* lists) {
  std::vector<std::wstring> items;
  if (lists != nullptr) {
    for (const BuildInfo& config : lists->configs) items.push_back(ConfigItemText(config));
  }
  return items;
}

}  // namespace

MainWindowModel::MainWindowModel(const HttpClient& client, LogFn log, BusyFn busy,
                                 WindowPreferences preferences)
    : client_(client), log_(std::move(log)), busy_(std::move(busy)), preferences_(std::move(preferences)) {
  // Only the starting channel: RefreshLists turns beta_ off when the version has no beta builds.
  beta_ = preferences_.beta;
}

const ProductInfo* MainWindowModel::Product() const {
  const std::vector<ProductInfo>& products = client_.Products();
  // product_ indexes client_.Products(); -1 or out of range gives null, so callers need no bounds
  // check.
  if (product_ < 0 || static_cast<std::size_t>(product_) >= products.size()) return nullptr;
  return &products[static_cast<std::size_t>(product_)];
}

const VersionInfo* MainWindowModel::Version() const {
  const ProductInfo* product = Product();
  if (product == nullptr || version_ < 0 || static_cast<std::size_t>(version_) >= product->versions.size()) {
    return nullptr;
  }
  return &product->versions[static_cast<std::size_t>(version_)];
}

// Only looks in the cache and never reads: null until RefreshLists has read this version and
// channel, and after a failed read.
const PackageLists* MainWindowModel::Lists() const {
  const VersionInfo* version = Version();
  if (version == nullptr) return nullptr;
  const auto it = listCache_.find(ChannelKey(*version, beta_));
  return it == listCache_.end() ? nullptr : &it->second;
}

bool MainWindowModel::BetaOffered() const {
  const VersionInfo* version = Version();
  if (version == nullptr) return false;
  const auto it = listCache_.find(ChannelKey(*version, true));
  // Depends on the beta list only, not on beta_: the checkbox stays enabled while the stable
  // channel is shown.
  return it != listCache_.end() && it->second.hasBuilds && !it->second.builds.empty();
}

// Normalized on each call; lastSuggestion_ is compared against this normalized form.
std::wstring MainWindowModel::TargetFolder() const { return NormalizePath(folderText_); }

void MainWindowModel::Open(const std::wstring& progPath, const std::wstring& updaterFolder,
                           const std::wstring& suggestionBase) {
  // Read once here and after each job (which may mark a build), not at every keystroke in the folder field.
  LoadBadBuilds();
  // The program folder wins; an empty one falls back to the updater's folder.
  std::wstring folder = progPath.empty() ? updaterFolder : progPath;
  // A folder with other content (a downloads folder, say) is no install
  // target; new installs are suggested under the base instead.
  if (!HoldsProduct(client_.Products(), folder) && FolderExists(folder) && !IsFolderEmpty(folder)) {
    suggestionBase_ = suggestionBase;
    folder.clear();
  }
  WriteFolder(folder);
}

void MainWindowModel::WriteFolder(const std::wstring& folder) {
  folderText_ = folder;
  Evaluate();
}

void MainWindowModel::TypeFolder(const std::wstring& text) {
  folderText_ = text;
  // Typing anything but the suggestion takes the folder over from the window.
  if (TargetFolder() != lastSuggestion_) lastSuggestion_.clear();
  Evaluate();
}

void MainWindowModel::ChooseFolder(const std::wstring& chosen) {
  std::wstring folder;
  // A folder holding a product, or an empty one, is used as chosen and ends all suggesting.
  if (HoldsProduct(client_.Products(), chosen) || IsFolderEmpty(chosen)) {
    suggestionBase_.clear();
    lastSuggestion_.clear();
    folder = chosen;
  } else {
    // A folder with other content is no target itself, but a good place for one.
    suggestionBase_ = chosen;
    const ProductInfo* product = Product();
    // With the product fixed or none chosen the field stays empty, and lastSuggestion_ empty too;
    // SelectProduct later fills it, since it rewrites an empty field.
    if (!productFixed_ && product != nullptr) folder = SuggestFolderFor(chosen, product->id);
    lastSuggestion_ = folder;
  }
  WriteFolder(folder);
}

// Rebuilds everything derived from the folder, in order: state and status, installed record, way
// back, product, then versions and lists. productFixed_ is cleared first so that leaving a folder
// frees the product radios.
void MainWindowModel::Evaluate() {
  std::vector<std::wstring> exeNames;
  for (const ProductInfo& product : client_.Products()) exeNames.push_back(product.exeName);
  // evaluation.foundProducts is used as indices into client_.Products(), so exeNames keeps that
  // order.
  const FolderEvaluation evaluation = EvaluateFolder(TargetFolder(), suggestionBase_, exeNames);
  productFixed_ = false;
  folderState_ = evaluation.state;
  statusText_ = evaluation.statusText;
  installed_.reset();
  InstalledRecord record;
  std::wstring recordError;
  // The record is read only for an Update folder; a failed read leaves installed_ empty and is not
  // logged.
  if (evaluation.state == FolderState::Update && ReadInstalledRecord(TargetFolder(), record, recordError)) {
    installed_ = std::move(record);
  }
  backupBuilds_.clear();
  wayBack_ = {};
  // Backups are read only for a bad installed build. No offered builds are passed yet because the
  // lists are not read at this point; RefreshLists decides again once they are.
  if (installed_ && FindBadBuild(badBuilds_, *installed_) != nullptr) {
    backupBuilds_ = ReadBackupBuildRecords(ListBackups(TargetFolder()));
    wayBack_ = DecideWayBack(*installed_, badBuilds_, backupBuilds_, {});
    log_(BadInstalledText(*installed_, wayBack_.bad) + L".");
  }
  if (evaluation.state == FolderState::Update) {
    const std::vector<int>& found = evaluation.foundProducts;
    // One product found fixes the choice; with several, the current product stays only if it is
    // among them.
    if (found.size() == 1) {
      product_ = found[0];
      productFixed_ = true;
    } else if (std::find(found.begin(), found.end(), product_) == found.end()) {
      product_ = -1;
    }
  } else if (evaluation.state == FolderState::Install && product_ < 0) {
    // A folder named after a product (or a table of one) needs no click to say which.
    product_ = SuggestProductForFolder(TargetFolder(), client_.Products());
  }
  RefreshVersions();
}

void MainWindowModel::SetRevokedBuilds(std::vector<BadBuild> revoked, std::wstring badBuildsFolder) {
  revoked_ = std::move(revoked);
  badBuildsFolder_ = std::move(badBuildsFolder);
  // The folder is evaluated again so that the status line and the way back reflect the new list.
  LoadBadBuilds();
  Evaluate();
}

void MainWindowModel::LoadBadBuilds() {
  // Built from scratch each time, in order: revoked_, the client's revocations, the marks read
  // from disk. Duplicates are kept.
  badBuilds_ = revoked_;
  const std::vector<BadBuild> revoked = RevokedBuilds(client_.Revocations());
  badBuilds_.insert(badBuilds_.end(), revoked.begin(), revoked.end());
  const std::vector<BadBuild> marks =
      ReadBadBuildMarks(badBuildsFolder_.empty() ? GetUserStateFolder() : badBuildsFolder_, log_);
  badBuilds_.insert(badBuilds_.end(), marks.begin(), marks.end());
}

const BadBuild* MainWindowModel::BadOffered(const BuildInfo& build) const {
  const ProductInfo* product = Product();
  const VersionInfo* version = Version();
  if (product == nullptr || version == nullptr) return nullptr;
  // Null without a product and version, so nothing is named bad before both are chosen.
  return FindBadOffered(badBuilds_, product->id, version->key, beta_, build);
}

void MainWindowModel::Reevaluate() {
  // After a successful install the folder holds the product: it now reads as an update.
  suggestionBase_.clear();
  lastSuggestion_.clear();
  LoadBadBuilds();
  Evaluate();
}

void MainWindowModel::SelectProduct(int index) {
  // The folder's own product cannot be overridden.
  if (productFixed_) return;
  product_ = index;
  const ProductInfo* product = Product();
  const std::wstring folder = TargetFolder();
  // A suggestion replaces the field only when it is empty or still holds the last suggestion, so a
  // folder the user typed is kept. WriteFolder re-evaluates and refreshes the versions, hence the
  // early return.
  if (product != nullptr && !suggestionBase_.empty() && (folder.empty() || folder == lastSuggestion_)) {
    lastSuggestion_ = SuggestFolderFor(suggestionBase_, product->id);
    WriteFolder(lastSuggestion_);
    return;
  }
  RefreshVersions();
}

void MainWindowModel::SelectVersion(int position) {
  const ProductInfo* product = Product();
  // An out-of-range position is ignored and leaves the current version.
  if (product == nullptr || position < 0 || static_cast<std::size_t>(position) >= product->versions.size())
    return;
  version_ = position;
  // Remembered so that RefreshVersions keeps this version while the product stays the same.
  preferredVersionKey_ = product->versions[static_cast<std::size_t>(position)].key;
  RefreshLists();
}

void MainWindowModel::SetBeta(bool beta) {
  // RefreshLists may set this back to false when the version has no beta builds.
  beta_ = beta;
  RefreshLists();
}

void MainWindowModel::SelectBuild(int position) {
  const PackageLists* lists = Lists();
  // Out-of-range positions are ignored, as in SelectConfig.
  if (lists != nullptr && position >= 0 && static_cast<std::size_t>(position) < lists->builds.size()) {
    build_ = position;
  }
}

void MainWindowModel::SelectConfig(int position) {
  const PackageLists* lists = Lists();
  if (lists != nullptr && position >= 0 && static_cast<std::size_t>(position) < lists->configs.size()) {
    config_ = position;
  }
}

// Picks the version: the remembered key if this product still lists it, else the version the
// preferences name by key or label (case ignored), else the first. Example: preferences "V12" and
// versions with labels {"V13","V12"}: the second is chosen.
void MainWindowModel::RefreshVersions() {
  const ProductInfo* product = Product();
  version_ = -1;
  if (product != nullptr) {
    // The remembered key belongs to one product id; switching products forgets it.
    std::wstring preferred = preferredVersionProduct_ == product->id ? preferredVersionKey_ : std::wstring();
    const std::vector<VersionInfo>& versions = product->versions;
    const bool known = std::any_of(versions.begin(), versions.end(), [&preferred](const VersionInfo& v) {
      return EqualsIgnoringCase(v.key, preferred);
    });
    if ((preferred.empty() || !known) && !versions.empty()) {
      // The version the settings name, else the newest.
      preferred = versions.front().key;
      // No break: when several versions match the preference, the last one wins.
      for (const VersionInfo& version : versions) {
        const std::wstring& pinned = preferences_.version;
        if (!pinned.empty() &&
            (EqualsIgnoringCase(version.key, pinned) || EqualsIgnoringCase(version.label, pinned))) {
          preferred = version.key;
        }
      }
    }
    preferredVersionProduct_ = product->id;
    for (std::size_t i = 0; i < versions.size(); ++i) {
      if (EqualsIgnoringCase(versions[i].key, preferred)) {
        version_ = static_cast<int>(i);
        break;
      }
    }
    if (version_ < 0 && !versions.empty()) version_ = 0;
  }
  // Stores the key actually selected, so it survives later refreshes.
  if (const VersionInfo* version = Version()) preferredVersionKey_ = version->key;
  RefreshLists();
}

void MainWindowModel::Busy(const std::function<void()>& work) const {
  // Without a busy callback the work runs directly, on the calling thread.
  if (busy_) {
    busy_(work);
  } else {
    work();
  }
}

const PackageLists* MainWindowModel::ReadLists(const VersionInfo& version, bool beta) {
  const std::wstring key = ChannelKey(version, beta);
  // Found in the cache: no server read, and no Busy wait.
  if (const auto it = listCache_.find(key); it != listCache_.end()) return &it->second;
  // A failed read is remembered: neither asked again nor logged again.
  if (listErrors_.contains(key)) return nullptr;
  // The product is needed for the read; without one nothing is cached or remembered as failed.
  const ProductInfo* product = Product();
  if (product == nullptr) return nullptr;

  PackageLists lists;
  std::wstring error;
  bool read = false;
  const auto work = [&] {
    read = client_.ReadChannelLists(*product, version, beta ? ReleaseChannel::Beta : ReleaseChannel::Stable,
                                    lists, error);
  };
  // The result is used right after Busy returns, so the busy callback must run work before it
  // returns.
  Busy(work);
  // A std::map node stays where it is when later keys are added, so this pointer stays valid.
  if (read) return &listCache_.emplace(key, std::move(lists)).first->second;
  listErrors_.emplace(key, error);
  if (log_) log_(L"Could not read the list: " + error);
  return nullptr;
}

void MainWindowModel::RefreshLists() {
  // The selections by text, so that a build or configuration of the same
  // name stays chosen across a channel or version change.
  const std::vector<std::wstring> oldBuilds = BuildItems(Lists());
  const std::vector<std::wstring> oldConfigs = ConfigItems(Lists());
  const std::wstring previousBuild =
      build_ >= 0 && static_cast<std::size_t>(build_) < oldBuilds.size() ? oldBuilds[build_] : std::wstring();
  const std::wstring previousConfig = config_ >= 0 && static_cast<std::size_t>(config_) < oldConfigs.size()
                                          ? oldConfigs[config_]
                                          : std::wstring();

  const VersionInfo* version = Version();
  // An unavailable version reads nothing and shows stable only. Both channels are read so that
  // BetaOffered can decide even while stable is shown.
  if (version == nullptr || !version->available) {
    beta_ = false;
  } else {
    ReadLists(*version, false);
    const PackageLists* beta = ReadLists(*version, true);
    // A failed or build-less beta read turns the channel off, so Lists() falls back to stable.
    if (beta == nullptr || !beta->hasBuilds || beta->builds.empty()) beta_ = false;
  }

  const PackageLists* lists = Lists();
  const std::vector<std::wstring> builds = BuildItems(lists);
  const std::vector<std::wstring> configs = ConfigItems(lists);
  build_ = previousBuild.empty() ? -1 : LastMatching(builds, previousBuild);
  if (build_ < 0 && lists != nullptr) {
    // The build the settings name, else the newest offered to this machine
    // that is not bad (a bad one is passed over until a newer one appears).
    build_ =
        DefaultBuildIndex(*lists, [this](const BuildInfo& build) { return BadOffered(build) != nullptr; });
    // When DefaultBuildIndex finds none (for example every build is bad), the first build. A build
    // the preferences name overrides that, even a bad one, and the last named match wins.
    if (build_ < 0 && !builds.empty()) build_ = 0;
    for (std::size_t i = 0; i < lists->builds.size(); ++i) {
      if (IsBuildNamed(lists->builds[i], preferences_.build)) build_ = static_cast<int>(i);
    }
  }
  // A bad installed build without a good backup: the build its way back downloads.
  const VersionInfo* shown = Version();
  // Only for a way back that downloads, and only when the installed version and channel are shown,
  // is the way back decided again with the offered builds. A Download result then preselects its
  // build over every earlier choice.
  if (lists != nullptr && installed_ && wayBack_.kind != WayBackKind::Nothing &&
      wayBack_.kind != WayBackKind::RestoreBackup && shown != nullptr &&
      shown->key == installed_->versionKey && beta_ == installed_->beta) {
    wayBack_ = DecideWayBack(*installed_, badBuilds_, backupBuilds_, lists->builds);
    if (wayBack_.kind == WayBackKind::Download) build_ = static_cast<int>(wayBack_.buildIndex);
  }
  // The configuration is kept by text, like the build.
  config_ = previousConfig.empty() ? -1 : LastMatching(configs, previousConfig);
  // Several configurations: the user must pick one; a single one is obvious.
  if (config_ < 0) config_ = configs.size() == 1 ? 0 : -1;
}

JobChoice MainWindowModel::Choice() const {
  // A snapshot; product, version and lists point into the client's products and listCache_, and
  // are valid only while those stay unchanged.
  JobChoice choice;
  choice.folderState = folderState_;
  choice.statusText = statusText_;
  choice.targetFolder = TargetFolder();
  choice.product = Product();
  choice.version = Version();
  choice.beta = beta_;
  choice.lists = Lists();
  choice.buildIndex = build_;
  choice.configIndex = config_;
  choice.createDesktopShortcut = desktopShortcut_;
  choice.runWhenFinished = runWhenFinished_;
  return choice;
}

std::optional<MainWindowModel::StartCheck> MainWindowModel::PrepareStart(
    const JobEnvironment& environment) const {
  // After a success the window is about to close; a job started now would be
  // cancelled by that close halfway through.
  std::wstring reason;
  // checking_ stops a second start while one check is running.
  if (jobRunning_ || checking_ || closing_ || !CanStart(reason)) return std::nullopt;
  StartCheck start;
  start.request = MakeJobRequest(Choice());
  const std::vector<ServerEntry>& servers = client_.Servers();
  const int current = client_.CurrentServer();
  // An out-of-range current server gives an empty name.
  const std::wstring server = current >= 0 && static_cast<std::size_t>(current) < servers.size()
                                  ? ServerName(servers[static_cast<std::size_t>(current)])
                                  : std::wstring();
  start.checkingText = CheckingText(start.request, server);
  // One job per folder, and everything that would make it fail later found before the first byte.
  start.run = [&client = client_, request = start.request, environment, installed = installed_] {
    return CheckJobStart(client, request, environment, installed ? &*installed : nullptr);
  };
  return start;
}

bool MainWindowModel::StillChosen(const JobRequest& checked) const {
  std::wstring reason;
  // Unlike PrepareStart, checking_ is not tested, so this can be called while the check is still
  // flagged.
  if (jobRunning_ || closing_ || !CanStart(reason)) return false;
  const JobRequest now = MakeJobRequest(Choice());
  // The rebuilt request must match field by field: kind, folder, product id, version key, channel,
  // and the file name of the application and of each optional part.
  return now.kind == checked.kind && now.targetFolder == checked.targetFolder &&
         now.product.id == checked.product.id && now.version.key == checked.version.key &&
         now.beta == checked.beta && now.application.fileName == checked.application.fileName &&
         now.hasMachineConfig == checked.hasMachineConfig &&
         now.machineConfig.fileName == checked.machineConfig.fileName &&
         now.hasResources == checked.hasResources && now.resources.fileName == checked.resources.fileName &&
         now.hasExt == checked.hasExt && now.ext.fileName == checked.ext.fileName;
}

std::optional<JobStartCheck> MainWindowModel::CheckStart(const JobEnvironment& environment,
                                                         JobRequest& request) const {
  std::optional<StartCheck> start = PrepareStart(environment);
  if (!start) return std::nullopt;
  // request is written only when a start is possible.
  request = start->request;
  JobStartCheck check;
  Busy([&] { check = start->run(); });
  return check;
}

std::vector<BackupInfo> MainWindowModel::Backups() const {
  std::vector<BackupInfo> backups = ListBackups(TargetFolder());
  // Each line names the build the backup holds.
  ReadBackupBuilds(backups);
  return backups;
}

JobStartCheck MainWindowModel::CheckRestore(const BackupInfo& backup, const JobEnvironment& environment,
                                            JobRequest& request) const {
  // All products are passed, not just the chosen one; the restore does not depend on the product
  // choice.
  return CheckRestoreStart(client_.Products(), TargetFolder(), backup, environment, request);
}

JobStartCheck MainWindowModel::CheckWayBackRestore(const JobEnvironment& environment, JobRequest& request,
                                                   std::wstring& question, std::wstring& doneLine) const {
  JobStartCheck check = CheckRestore(wayBack_.backup.backup, environment, request);
  // question and doneLine are written only for a RestoreBackup way back; otherwise they stay as
  // the caller passed them.
  if (installed_ && wayBack_.kind == WayBackKind::RestoreBackup) {
    question = BadInstalledText(*installed_, wayBack_.bad) + L".\r\n" + WayBackPlanText(wayBack_) +
               L".\r\n\r\n" + check.question;
    doneLine = WayBackDoneText(wayBack_.bad, *installed_, wayBack_.backup.record, WayBackKind::RestoreBackup);
  }
  return check;
}

JobEndReport MainWindowModel::EndJob(const UpdateJob* job, bool success, bool autoRun) {
  const JobEndReport report = DecideJobEnd(JobEndFactsOf(job, success, autoRun));
  // Cleared before Reevaluate, which reloads the bad builds because the job may have marked one.
  jobRunning_ = false;
  // After a successful install the folder holds the product: it now reads as an update.
  Reevaluate();
  // The Restore button must not offer a job the close would cut off.
  closing_ = report.closeWindow;
  return report;
}

bool MainWindowModel::CanStart(std::wstring& reason) const {
  if (!CanStartJob(Choice(), reason)) return false;
  const PackageLists* lists = Lists();
  const BadBuild* bad =
      lists != nullptr && build_ >= 0 && static_cast<std::size_t>(build_) < lists->builds.size()
          ? BadOffered(lists->builds[static_cast<std::size_t>(build_)])
          : nullptr;
  // Only revoked builds block a start; a build marked bad on this machine can still be installed.
  if (bad != nullptr && bad->why == BadBuildWhy::Revoked) {
    reason = BadOfferedText(*bad) + L"; a revoked build is never installed.";
    return false;
  }
  return true;
}

JobIntent MainWindowModel::Intent() const { return ChoiceIntent(Choice(), Installed()); }

bool MainWindowModel::CanRestore() const {
  if (jobRunning_ || closing_) return false;
  const std::wstring folder = TargetFolder();
  // A relative folder never offers a restore; the backups are listed from disk on every call.
  return IsAbsolutePath(folder) && !ListBackups(folder).empty();
}

MainWindowView MainWindowModel::View() const {
  const bool idle = !jobRunning_;
  // Nothing the check depends on changes while it runs.
  const bool settled = idle && !checking_;
  const bool install = folderState_ == FolderState::Install;
  const ProductInfo* product = Product();
  const PackageLists* lists = Lists();

  MainWindowView view;
  view.folder = folderText_;
  view.folderEnabled = settled;
  // What the folder means (and what a job still needs), then what it holds.
  const std::wstring folderLine = FolderStatusLine(Choice());
  const JobIntent intent = Intent();
  // Up to date needs an installation record and an intent of Reinstall or Downgrade.
  view.upToDate = installed_ && (intent == JobIntent::Reinstall || intent == JobIntent::Downgrade);
  view.statusText = installed_ ? folderLine + L"\n" + InstalledLine(Choice(), *installed_) : folderLine;
  if (installed_ && wayBack_.kind != WayBackKind::Nothing) {
    // A bad build is never "up to date": what it is and the way back take that line's place.
    view.upToDate = false;
    view.statusText = folderLine + L"\n" + BadInstalledText(*installed_, wayBack_.bad) + L". " +
                      WayBackPlanText(wayBack_) +
                      (wayBack_.kind == WayBackKind::RestoreBackup ? L": Restore offers it." : L".");
  }
  view.statusIsError = folderState_ == FolderState::Invalid;
  view.checkedProduct = product_;
  // The radios are locked when the folder fixes the product or is invalid.
  view.productsEnabled = settled && !productFixed_ && folderState_ != FolderState::Invalid;

  if (product != nullptr) {
    for (const VersionInfo& version : product->versions) {
      std::wstring text = version.label.empty() ? version.key : version.label;
      if (!version.available) text += L" (coming soon)";
      view.versions.items.push_back(std::move(text));
    }
    // The versions list is hidden below two versions.
    view.versions.visible = product->versions.size() >= 2;
  }
  view.versions.selected = version_;
  view.versions.enabled = settled && product != nullptr && product->versions.size() >= 2;
  view.betaChecked = beta_;
  view.betaEnabled = settled && BetaOffered();

  view.builds.items = BuildItems(lists);
  const VersionInfo* version = Version();
  // items[i] lines up with builds[i] because both come from the same lists.
  for (std::size_t i = 0;
       lists != nullptr && product != nullptr && version != nullptr && i < lists->builds.size(); ++i) {
    if (IsInstalledBuild(Installed(), *product, *version, beta_, lists->builds[i])) {
      view.builds.items[i] += L"  (installed)";
    }
    if (const BadBuild* bad = BadOffered(lists->builds[i]))
      view.builds.items[i] += bad->why == BadBuildWhy::Revoked ? L"  (revoked)" : L"  (marked bad)";
  }
  view.builds.selected = build_;
  view.builds.enabled = idle && lists != nullptr && lists->builds.size() >= 2;

  view.installOptionsVisible = install;
  view.configs.items = ConfigItems(lists);
  view.configs.selected = config_;
  view.configs.visible = install;
  view.configs.enabled = idle && install && lists != nullptr && !lists->configs.empty();
  view.desktopShortcutChecked = desktopShortcut_;
  view.desktopShortcutEnabled = idle && install;
  view.runWhenFinishedChecked = runWhenFinished_;
  view.runWhenFinishedVisible = settled;
  view.progressTextVisible = jobRunning_ || checking_;
  // Restore also waits for a running check, besides CanRestore's own job and closing conditions.
  view.restoreEnabled = !checking_ && CanRestore();

  std::wstring reason;
  // The reason is discarded here; only whether a start is possible matters for the button.
  view.startEnabled = settled && CanStart(reason);
  view.startCaption = StartCaption(folderState_, intent);
  view.closeCaption = jobRunning_ ? L"Cancel" : L"Close";
  return view;
}

}  // namespace fw
