// CMainDlg: the target folder decides between update and install, and drives
// the product choice and the suggested install folder.
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>

#include "choice/window_decisions.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "net/http_client.h"
#include "ui/browse_folder.h"
#include "ui/main_dlg.h"
#include "ui/message_box.h"
#include "ui/qt_text.h"

namespace fw {

const ProductInfo* CMainDlg::SelectedProductInfo() const {
  const std::vector<ProductInfo>& products = httpClient->Products();
  if (selectedProduct < 0 || static_cast<std::size_t>(selectedProduct) >= products.size()) return nullptr;
  return &products[static_cast<std::size_t>(selectedProduct)];
}

std::wstring CMainDlg::GetTargetFolder() const { return NormalizePath(WideFromQString(folderEdit->text())); }

void CMainDlg::WriteFolderField(const std::wstring& folder) {
  // The window's own writes must neither evaluate twice nor count as the
  // user taking the folder over.
  suppressFolderChange = true;
  folderEdit->setText(QStringFromWide(folder));
  suppressFolderChange = false;
  EvaluateTargetFolder();
}

void CMainDlg::SyncProductRadios() {
  productRadio[0]->setChecked(selectedProduct == 0);
  productRadio[1]->setChecked(selectedProduct == 1);
}

void CMainDlg::EvaluateTargetFolder() {
  const std::vector<ProductInfo>& products = httpClient->Products();
  std::vector<std::wstring> exeNames;
  for (const ProductInfo& product : products) exeNames.push_back(product.exeName);

  const FolderEvaluation evaluation = EvaluateFolder(GetTargetFolder(), suggestionBase, exeNames);
  productFixed = false;
  folderState = evaluation.state;
  statusText = evaluation.statusText;
  InstalledRecord record;
  std::wstring recordError;
  installed.reset();
  if (evaluation.state == FolderState::Update &&
      ReadInstalledRecord(GetTargetFolder(), record, recordError)) {
    installed = std::move(record);
  }
  if (evaluation.state == FolderState::Update) {
    const std::vector<int>& found = evaluation.foundProducts;
    if (found.size() == 1) {
      selectedProduct = found[0];
      productFixed = true;
    } else if (std::find(found.begin(), found.end(), selectedProduct) == found.end()) {
      selectedProduct = -1;
    }
  } else if (evaluation.state == FolderState::Install && selectedProduct < 0) {
    // A folder named after a product (or a table of one) needs no click to say which.
    selectedProduct = SuggestProductForFolder(GetTargetFolder(), products);
  }
  SyncProductRadios();
  RefreshVersionList();
}

std::wstring CMainDlg::SuggestFolder(const std::wstring& base, const ProductInfo& product) const {
  return SuggestFolderFor(base, product.id);
}

void CMainDlg::SelectProduct(int index) {
  if (productFixed) {
    SyncProductRadios();
    return;
  }
  selectedProduct = index;
  SyncProductRadios();
  const ProductInfo* product = SelectedProductInfo();
  const std::wstring folder = GetTargetFolder();
  if (product != nullptr && !suggestionBase.empty() && (folder.empty() || folder == lastSuggestion)) {
    lastSuggestion = SuggestFolder(suggestionBase, *product);
    WriteFolderField(lastSuggestion);
    return;
  }
  RefreshVersionList();
}

void CMainDlg::OnFolderChanged() {
  if (suppressFolderChange) return;
  // Typing anything but the suggestion takes the folder over from the window.
  if (GetTargetFolder() != lastSuggestion) lastSuggestion.clear();
  EvaluateTargetFolder();
}

void CMainDlg::OnBrowse() {
  std::wstring start = NearestExistingFolder(GetTargetFolder());
  if (start.empty()) start = suggestionBase;
  const std::wstring chosen = BrowseForFolder(
      this, L"Select the program folder to update, or select/create an empty folder to install into.", start);
  if (chosen.empty()) return;
  // The picker hands back names as Qt decodes them, a name that is not valid
  // UTF-8 with U+FFFD in its place: that would be another folder.
  if (chosen.find(L'\uFFFD') != std::wstring::npos && !FolderExists(chosen)) {
    ShowMessageBox(this, L"The folder name is not valid UTF-8: " + EscapeControlCharacters(chosen),
                   L"Norvik Online Updater", MessageButtons::Ok, MessageIcon::Error);
    return;
  }

  bool holdsProduct = false;
  for (const ProductInfo& product : httpClient->Products()) {
    if (FileExists(JoinPath(chosen, product.exeName))) holdsProduct = true;
  }
  std::wstring newFolder;
  if (holdsProduct || IsFolderEmpty(chosen)) {
    suggestionBase.clear();
    lastSuggestion.clear();
    newFolder = chosen;
  } else {
    // A folder with other content is no target itself, but a good place for one.
    suggestionBase = chosen;
    const ProductInfo* product = SelectedProductInfo();
    if (!productFixed && product != nullptr) newFolder = SuggestFolder(chosen, *product);
    lastSuggestion = newFolder;
  }
  WriteFolderField(newFolder);
}

}  // namespace fw
