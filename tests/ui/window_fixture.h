#pragma once
// A small update repository on a real HTTPS server, the client that has
// checked it, and helpers to reach the main window's controls by name.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>
#include <string>

#include "net/http_client.h"
#include "support/loopback_repo.h"
#include "support/make_zip.h"
#include "ui/main_dlg.h"

namespace fwtest {

// Repository:
//   Quarrix  V5 (main: two builds; beta: one), V4 (main: one build, no beta),
//            V6_ (announced), configs MachineA (dated) and MachineB (product-wide)
//   Tovenly  V2 (main: one build), its own single config TovConf
class WindowRepo {
 public:
  WindowRepo();
  ~WindowRepo();

  // A client that has checked the server (versions discovered).
  std::unique_ptr<fw::HttpClient> MakeClient();
  fw::RepoServer& Server() { return repo_.server; }
  TempDir& Tmp() { return repo_.tmp; }
  std::string Root() const { return repo_.RepoRoot(); }
  // An installed product (its executable only) in a new folder below the temp dir.
  std::string MakeInstall(const std::string& name, const std::string& exeName);
  // Number of listing requests whose target contains `part`.
  int ListingsOf(const std::string& part) const;

 private:
  LoopbackRepo repo_;
};

// Zips files given as (name, content) into zipPath; names may hold folders.
// Names without a "." are programs (mode 0755).
void MakeProgramZip(const std::string& zipPath,
                    const std::vector<std::pair<std::string, std::string>>& files);

template <typename T>
T* Find(QWidget* window, const char* name) {
  return window->findChild<T*>(QString::fromLatin1(name));
}

std::wstring LogText(fw::CMainDlg& dlg);
bool LogHas(fw::CMainDlg& dlg, const std::wstring& text);
int CountInLog(fw::CMainDlg& dlg, const std::wstring& text);

// A radio button takes clicks on its indicator and caption, not its whole width.
void ClickRadio(QRadioButton* radio);
// Clicks the start button, then waits while the check before the job runs
// beside the window: its question (or its refusal) has been answered after.
void PressStart(fw::CMainDlg& dlg);
// Replaces the folder field's text as a user typing would.
void TypeFolder(fw::CMainDlg& dlg, const QString& folder);
fw::UpdaterOptions OptionsFor(const std::string& progPath, bool autoRun = false);

}  // namespace fwtest
