#pragma once
// CServerSelectDlg: opens when the first update server cannot be used and
// lets the user try the others, or a server address typed for this run
// (HTTPS only), one check at a time, or leave. Modal; it
// ends accepted only after a server passed HttpClient::CheckServer, which
// left that server current. GUI thread only; every check blocks it.

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace fw {

class HttpClient;

class CServerSelectDlg : public QDialog {
 public:
  // client is shared and not owned; message is shown above the list;
  // initialSelection is the line selected when the dialog opens.
  CServerSelectDlg(HttpClient* client, std::wstring message, int initialSelection, QWidget* parent = nullptr);
  ~CServerSelectDlg() override;

 protected:
  // "Connect", Enter or a double click: check the typed server when there
  // is one (it joins the list), else the selected one.
  virtual void OnOK();

 private:
  void CreateControls();
  void OnInitDialog();

  HttpClient* client;
  std::wstring message;
  int initialSelection;

  QLabel* messageLabel_ = nullptr;
  QListWidget* serverList_ = nullptr;
  QLabel* typedLabel_ = nullptr;
  QLineEdit* typedServer_ = nullptr;
  QPushButton* connectButton_ = nullptr;
  QPushButton* exitButton_ = nullptr;
};

// Text with CR LF line ends as a widget shows it.
QString DisplayText(const std::wstring& text);

}  // namespace fw
