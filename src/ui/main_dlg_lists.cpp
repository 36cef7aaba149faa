// CMainDlg: the version, build and machine-config lists. A version's lists
// are read from the server once per channel and kept for the window's life.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include "choice/installed_state.h"
#include "choice/job_choice.h"
#include "common/text.h"
#include "net/http_client.h"
#include "ui/main_dlg.h"
#include "ui/wait_cursor.h"

namespace fw {
namespace {

// Selects the last item whose text equals `text`; returns whether one did.
bool SelectLastMatching(QComboBox* combo, const QString& text) {
  // Nothing changes when no item matches, so the caller's fallback index is then the only
  // selection made; an empty combo returns false at once.
  for (int i = combo->count() - 1; i >= 0; --i) {
    if (combo->itemText(i) == text) {
      combo->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

}  // namespace

// Resolves the version through the item data, which is the index into product->versions that
// RefreshVersionList stores, not the combo row. It returns null when there is no product, no
// selection, no data, or an index outside the vector, e.g. data 3 with two versions.
const VersionInfo* CMainDlg::GetSelectedVersion() const {
  const ProductInfo* product = SelectedProductInfo();
  if (product == nullptr || versionCombo->currentIndex() < 0) return nullptr;
  const QVariant itemData = versionCombo->currentData();
  const int i = itemData.isValid() ? itemData.toInt() : -1;
  if (i < 0 || static_cast<std::size_t>(i) >= product->versions.size()) return nullptr;
  return &product->versions[static_cast<std::size_t>(i)];
}

// Only looks in the cache, for the selected version on the channel the beta box shows; it never
// reads from the server, so it stays null until ReadPackageLists has stored lists under that key.
const PackageLists* CMainDlg::GetSelectedPackageLists() const {
  const VersionInfo* version = GetSelectedVersion();
  if (version == nullptr) return nullptr;
  const auto it = listCache.find(ChannelKey(*version, betaCheck->isChecked()));
  return it == listCache.end() ? nullptr : &it->second;
}

// Beta counts as offered only when the beta lists are already cached and hold at least one build;
// an unread or failed beta read gives false.
bool CMainDlg::IsBetaOffered() const {
  const VersionInfo* version = GetSelectedVersion();
  if (version == nullptr) return false;
  const auto it = listCache.find(ChannelKey(*version, true));
  return it != listCache.end() && it->second.hasBuilds && !it->second.builds.empty();
}

// Returns the cached lists for this version and channel, or reads them from the server on a cache
// miss. A success is cached and a failure is kept in listErrors under the same key.
const PackageLists* CMainDlg::ReadPackageLists(const VersionInfo& version, bool beta) {
  const std::wstring key = ChannelKey(version, beta);
  if (const auto it = listCache.find(key); it != listCache.end()) return &it->second;
  // A failed read is remembered: neither asked again nor logged again.
  if (listErrors.contains(key)) return nullptr;
  const ProductInfo* product = SelectedProductInfo();
  if (product == nullptr) return nullptr;

  // The override cursor is undone when waitCursor leaves scope, on success and on failure alike.
  const WaitCursor waitCursor;
  PackageLists lists;
  std::wstring error;
  // ReadChannelLists fills either lists or error; on success the lists are moved into the cache
  // and the address of the stored entry is returned.
  if (httpClient->ReadChannelLists(*product, version, beta ? ReleaseChannel::Beta : ReleaseChannel::Stable,
                                   lists, error)) {
    return &listCache.emplace(key, std::move(lists)).first->second;
  }
  // Keeping the error under the key is what makes the check above return null for this key from
  // then on.
  listErrors.emplace(key, error);
  AppendLog(L"Could not read the list: " + error);
  return nullptr;
}

// Refills the version combo for the selected product and picks the version remembered for this
// product if it still exists. Otherwise it picks the version the settings pin, else the first. It
// then keeps the pick and refreshes the package lists.
void CMainDlg::RefreshVersionList() {
  const ProductInfo* product = SelectedProductInfo();
  versionCombo->clear();
  if (product != nullptr) {
    // The remembered key applies only to the product it was recorded for; a different product
    // starts from an empty preference.
    std::wstring preferred = preferredVersionProduct == product->id ? preferredVersionKey : std::wstring();
    const auto& versions = product->versions;
    const bool known = std::any_of(versions.begin(), versions.end(), [&preferred](const VersionInfo& v) {
      return EqualsIgnoringCase(v.key, preferred);
    });
    // Example: versions [A, B] with nothing remembered and settings version "b" equal to B's label
    // gives B; a pin that matches nothing leaves A. When several match, the last one wins.
    if ((preferred.empty() || !known) && !versions.empty()) {
      // The version the settings file names, else the newest.
      preferred = versions.front().key;
      for (const VersionInfo& version : versions) {
        const std::wstring& pinned = environment.settings.version;
        if (!pinned.empty() &&
            (EqualsIgnoringCase(version.key, pinned) || EqualsIgnoringCase(version.label, pinned)))
          preferred = version.key;
      }
    }
    preferredVersionProduct = product->id;

    int preferredPosition = 0;
    for (std::size_t i = 0; i < versions.size(); ++i) {
      // The text may carry a suffix, so the index in the item data is what identifies the version
      // later, not the text.
      std::wstring text = versions[i].label.empty() ? versions[i].key : versions[i].label;
      if (!versions[i].available) text += L" (coming soon)";
      versionCombo->addItem(QString::fromStdWString(text), static_cast<int>(i));
      if (EqualsIgnoringCase(versions[i].key, preferred)) preferredPosition = static_cast<int>(i);
    }
    // A product with no versions keeps the combo without a selection, so GetSelectedVersion
    // returns null.
    versionCombo->setCurrentIndex(versions.empty() ? -1 : preferredPosition);
    // With a single version there is nothing to choose: the combo and its label are hidden but
    // still hold and select that version.
    const bool several = versions.size() >= 2;
    versionCombo->setVisible(several);
    versionLabel->setVisible(several);
  }
  // The actual pick becomes the preference, so the next refill for this product keeps it.
  if (const VersionInfo* version = GetSelectedVersion()) preferredVersionKey = version->key;
  RefreshPackageLists();
}

// For an available version both channels are read before drawing, so IsBetaOffered can answer. The
// beta box is cleared when the version is unavailable or has no beta builds, so the lists below
// then come from the stable channel.
void CMainDlg::RefreshPackageLists() {
  const VersionInfo* version = GetSelectedVersion();
  if (version == nullptr || !version->available) {
    betaCheck->setChecked(false);
  } else {
    // The result is not needed here; the call only fills the cache that GetSelectedPackageLists
    // reads below.
    ReadPackageLists(*version, false);
    const PackageLists* beta = ReadPackageLists(*version, true);
    if (beta == nullptr || !beta->hasBuilds || beta->builds.empty()) betaCheck->setChecked(false);
  }

  const PackageLists* lists = GetSelectedPackageLists();
  // Texts are taken before clear() so the same build and configuration stay selected when the
  // refill still holds them, e.g. after toggling beta. A build's text includes its "(installed)"
  // suffix.
  const QString previousBuild = buildCombo->currentIndex() >= 0 ? buildCombo->currentText() : QString();
  const QString previousConfig =
      machineConfigCombo->currentIndex() >= 0 ? machineConfigCombo->currentText() : QString();
  buildCombo->clear();
  machineConfigCombo->clear();

  if (lists != nullptr) {
    const ProductInfo* product = SelectedProductInfo();
    // A null record is passed when nothing is installed.
    const InstalledRecord* record = installed ? &*installed : nullptr;
    int pinned = 0;  // the build the settings file names, else the newest
    for (std::size_t i = 0; i < lists->builds.size(); ++i) {
      const BuildInfo& build = lists->builds[i];
      std::wstring text = build.fileName;
      if (product != nullptr && IsInstalledBuild(record, *product, *version, betaCheck->isChecked(), build))
        text += L"  (installed)";
      buildCombo->addItem(QString::fromStdWString(text), static_cast<int>(i));
      // When several builds match the settings, the last one's index is kept; with none, index 0
      // is used.
      if (IsBuildNamed(build, environment.settings.build)) pinned = static_cast<int>(i);
    }
    if (!SelectLastMatching(buildCombo, previousBuild))
      buildCombo->setCurrentIndex(buildCombo->count() > 0 ? pinned : -1);

    for (std::size_t j = 0; j < lists->configs.size(); ++j) {
      machineConfigCombo->addItem(QString::fromStdWString(ConfigItemText(lists->configs[j])),
                                  static_cast<int>(j));
    }
    // Several configurations: the user must pick one; a single one is obvious.
    if (!SelectLastMatching(machineConfigCombo, previousConfig)) {
      machineConfigCombo->setCurrentIndex(machineConfigCombo->count() == 1 ? 0 : -1);
    }
  }
  // Runs after every refill so the rest of the window follows the new selection.
  UpdateControls();
}

// Builds a snapshot holding pointers into the product and the list cache, plus build and config
// indices taken from item data. An index is set only when its combo has a selection; otherwise it
// keeps JobChoice's default.
JobChoice CMainDlg::CurrentChoice() const {
  JobChoice choice;
  choice.folderState = folderState;
  choice.statusText = statusText;
  choice.targetFolder = GetTargetFolder();
  choice.product = SelectedProductInfo();
  choice.version = GetSelectedVersion();
  choice.beta = betaCheck->isChecked();
  choice.lists = GetSelectedPackageLists();
  if (buildCombo->currentIndex() >= 0) choice.buildIndex = buildCombo->currentData().toInt();
  if (machineConfigCombo->currentIndex() >= 0) choice.configIndex = machineConfigCombo->currentData().toInt();
  choice.createDesktopShortcut = desktopShortcutCheck->isChecked();
  choice.runWhenFinished = runWhenFinishedCheck->isChecked();
  return choice;
}

// Judges the same snapshot CurrentChoice builds, so it sees the controls as they are at the call.
bool CMainDlg::CanStart(std::wstring& reason) const { return CanStartJob(CurrentChoice(), reason); }

// The user's pick is remembered before the build lists are rebuilt for it.
void CMainDlg::OnVersionChanged() {
  if (const VersionInfo* version = GetSelectedVersion()) preferredVersionKey = version->key;
  RefreshPackageLists();
}

// Toggling beta reads, or takes from the cache, the other channel's lists and redraws them.
void CMainDlg::OnBetaClicked() { RefreshPackageLists(); }

void CMainDlg::OnListChanged() { UpdateControls(); }

}  // namespace fw
