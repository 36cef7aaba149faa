/*
 * Writes the test repository's zips under the loopback server's root and starts that server, then
 * gives tests a checked client and helpers that read the main window's log and drive its controls.
 * The constructor writes every zip before the server starts. MakeClient clears the recorded
 * requests after its own check, so ListingsOf counts only requests made afterwards. The log
 * helpers read the "logView" text again on each call.
 */
#include "window_fixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "common/text.h"

namespace fwtest {

void MakeProgramZip(const std::string& zipPath,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ZipItem> items;
  for (const auto& [name, content] : files) {
    // The dot test runs over the whole name, folders included: "Quarrix" gets 0755, while
    // "data/readme.txt" gets 0644.
    items.push_back({name, content, name.find('.') == std::string::npos ? 0755u : 0644u});
  }
  MakeZip(zipPath, items);
}

WindowRepo::WindowRepo() {
  const std::string r = Root();
  MakeProgramZip(r + "/Fetchwell/Fetchwell_20240101.zip", {{"Fetchwell", "#!/bin/sh\n"}});
  MakeProgramZip(r + "/Quarrix/app/V5/main/Quarrix_20240315_101500.zip",
                 {{"Quarrix", "#!/bin/sh\necho new\n"}, {"data/readme.txt", "V5 new"}});
  MakeProgramZip(r + "/Quarrix/app/V5/main/Quarrix_20240301.zip", {{"Quarrix", "#!/bin/sh\necho old\n"}});
  MakeProgramZip(r + "/Quarrix/app/V5/beta/Quarrix_20240320_beta.zip",
                 {{"Quarrix", "#!/bin/sh\necho beta\n"}});
  MakeProgramZip(r + "/Quarrix/app/V4/main/Quarrix_20230101.zip", {{"Quarrix", "#!/bin/sh\necho v4\n"}});
  // A version folder with no build zip in it.
  std::filesystem::create_directories(r + "/Quarrix/app/V6_/main");
  MakeProgramZip(r + "/Quarrix/config/MachineA_20240315_101500.zip", {{"machine.cfg", "A"}});
  MakeProgramZip(r + "/Quarrix/config/MachineB.zip", {{"machine.cfg", "B"}});
  MakeProgramZip(r + "/Tovenly/app/V2/main/Tovenly_20240101.zip", {{"Tovenly", "#!/bin/sh\n"}});
  MakeProgramZip(r + "/Tovenly/config/V2/TovConf_20240101.zip", {{"tov.cfg", "T"}});

  std::string error;
  // Port 0 lets the system choose a free port; if the start fails, the constructor throws and no
  // repository exists.
  if (!repo_.server.Start("127.0.0.1", 0, &error)) throw std::runtime_error("repository server: " + error);
}

WindowRepo::~WindowRepo() { repo_.server.Stop(); }

std::unique_ptr<fw::HttpClient> WindowRepo::MakeClient() {
  auto client = repo_.MakeClient();
  std::wstring error;
  if (!client->CheckServer(0, error)) throw std::runtime_error("server check: " + fw::WideToUtf8(error));
  // Dropping the check's own requests keeps them out of ListingsOf.
  repo_.server.ClearRequests();
  return client;
}

std::string WindowRepo::MakeInstall(const std::string& name, const std::string& exeName) {
  const std::string folder = repo_.tmp / ("installs/" + name);
  WriteFile(folder + "/" + exeName, "#!/bin/sh\necho installed\n", 0755);
  return folder;
}

int WindowRepo::ListingsOf(const std::string& part) const {
  int count = 0;
  for (const fw::RequestRecord& request : repo_.server.Requests()) {
    if (request.target.find("filelistv2.php") != std::string::npos &&
        request.target.find(part) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

std::wstring LogText(fw::CMainDlg& dlg) {
  return Find<QPlainTextEdit>(&dlg, "logView")->toPlainText().toStdWString();
}

bool LogHas(fw::CMainDlg& dlg, const std::wstring& text) {
  return LogText(dlg).find(text) != std::wstring::npos;
}

int CountInLog(fw::CMainDlg& dlg, const std::wstring& text) {
  const std::wstring log = LogText(dlg);
  int count = 0;
  // The search restarts one character past each hit, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (auto pos = log.find(text); pos != std::wstring::npos; pos = log.find(text, pos + 1)) ++count;
  return count;
}

void ClickRadio(QRadioButton* radio) {
  // Aims 6 pixels from the left edge at half height, where the indicator sits.
  QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

void PressStart(fw::CMainDlg& dlg) {
  QTest::mouseClick(Find<QPushButton>(&dlg, "startButton"), Qt::LeftButton);
  // A loaded machine may take long over the server's answers.
  for (int i = 0; i < 6000 && dlg.IsChecking(); ++i) QTest::qWait(10);
}

void TypeFolder(fw::CMainDlg& dlg, const QString& folder) {
  auto* edit = Find<QLineEdit>(&dlg, "folderEdit");
  edit->selectAll();
  QTest::keyClicks(edit, folder);
  // Typing an empty string sends no keys, so Delete clears the text that is still selected.
  if (folder.isEmpty()) QTest::keyClick(edit, Qt::Key_Delete);
}

fw::UpdaterOptions OptionsFor(const std::string& progPath, bool autoRun) {
  fw::UpdaterOptions options;
  options.progPath = fw::Utf8ToWide(progPath);
  options.autoRun = autoRun;
  return options;
}

}  // namespace fwtest
