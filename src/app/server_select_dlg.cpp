/*
 * Lets the user pick an update server or type one in, then checks it on the GUI thread. OnOK first
 * adds any typed address to the client's list and selects it, then checks the selected line.
 * Success accepts the dialog; failure shows the reason and keeps the dialog open for another try.
 */
#include "app/server_select_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "common/text.h"
#include "net/http_client.h"
#include "startup/servers.h"
#include "ui/dialog_units.h"

namespace fw {

// WithUnixLineEnds turns the CR LF line ends that messages are built with into plain line breaks
// before the text reaches a label.
QString DisplayText(const std::wstring& text) { return QString::fromStdWString(WithUnixLineEnds(text)); }

CServerSelectDlg::CServerSelectDlg(HttpClient* client_, std::wstring message_, int initialSelection_,
                                   QWidget* parent)
    : QDialog(parent), client(client_), message(std::move(message_)), initialSelection(initialSelection_) {
  // The widgets must exist before OnInitDialog fills them.
  CreateControls();
  OnInitDialog();
}

CServerSelectDlg::~CServerSelectDlg() = default;

void CServerSelectDlg::CreateControls() {
  setWindowTitle(QStringLiteral("Select Update Server"));
  const DialogUnits units(font());
  // Every size is in units that DialogUnits derives from the dialog's font, so the fixed layout
  // scales with that font.
  setFixedSize(units.X(300), units.Y(172));

  messageLabel_ = new QLabel(this);
  messageLabel_->setObjectName(QStringLiteral("messageText"));
  messageLabel_->setGeometry(units.Rect(10, 8, 280, 40));
  messageLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  messageLabel_->setWordWrap(true);

  serverList_ = new QListWidget(this);
  serverList_->setObjectName(QStringLiteral("serverList"));
  serverList_->setGeometry(units.Rect(10, 52, 280, 62));
  serverList_->setSelectionMode(QAbstractItemView::SingleSelection);
  serverList_->setAccessibleName(QStringLiteral("Update servers"));

  typedLabel_ = new QLabel(QStringLiteral("Or enter a server address (https://) for this run:"), this);
  typedLabel_->setGeometry(units.Rect(10, 119, 280, 10));
  typedServer_ = new QLineEdit(this);
  typedServer_->setObjectName(QStringLiteral("typedServer"));
  typedServer_->setAccessibleName(QStringLiteral("Server address"));
  typedServer_->setPlaceholderText(QStringLiteral("https://updates.example.com/"));
  typedServer_->setGeometry(units.Rect(10, 130, 280, 14));
  typedLabel_->setBuddy(typedServer_);

  connectButton_ = new QPushButton(QStringLiteral("Connect"), this);
  connectButton_->setObjectName(QStringLiteral("connectButton"));
  connectButton_->setGeometry(units.Rect(184, 151, 50, 15));
  connectButton_->setDefault(true);

  exitButton_ = new QPushButton(QStringLiteral("Exit"), this);
  exitButton_->setObjectName(QStringLiteral("exitButton"));
  exitButton_->setGeometry(units.Rect(240, 151, 50, 15));

  setTabOrder(serverList_, typedServer_);
  setTabOrder(typedServer_, connectButton_);
  setTabOrder(connectButton_, exitButton_);
  // Connect is the default button, so Enter, a click on it and a double click on a line all reach
  // OnOK. Exit only rejects.
  connect(connectButton_, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(exitButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(serverList_, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
}

void CServerSelectDlg::OnInitDialog() {
  messageLabel_->setText(DisplayText(message));
  for (const ServerEntry& server : client->Servers()) {
    serverList_->addItem(QString::fromStdWString(server.label + L"   -   " + server.url));
  }
  serverList_->setCurrentRow(initialSelection);
  serverList_->setFocus();
}

void CServerSelectDlg::OnOK() {
  const std::wstring typed = Trim(typedServer_->text().toStdWString());
  if (!typed.empty()) {
    std::wstring why;
    const int count = static_cast<int>(client->Servers().size());
    // AddTypedServer returns the server's index, or a negative value with why set. An index below
    // the old count is a line already shown, so only a higher index adds a line: with 3 servers, a
    // new address gets index 3 and becomes the fourth line.
    const int added = AddTypedServer(*client, typed, why);
    if (added < 0) {
      // Returning here keeps the dialog open with the typed text, so the user can correct it.
      messageLabel_->setText(DisplayText(L"Cannot use this address: " + why));
      return;
    }
    if (added >= count) {
      const ServerEntry& server = client->Servers().at(static_cast<std::size_t>(added));
      serverList_->addItem(QString::fromStdWString(server.label + L"   -   " + server.url));
    }
    typedServer_->clear();
    serverList_->setCurrentRow(added);
  }
  const QList<QListWidgetItem*> selected = serverList_->selectedItems();
  // With no typed address and no selection, Connect does nothing.
  if (selected.isEmpty()) return;
  const int index = serverList_->row(selected.front());
  const ServerEntry server = client->Servers().at(static_cast<std::size_t>(index));
  messageLabel_->setText(DisplayText(L"Connecting to " + ServerName(server) + L"..."));
  // The check blocks this thread: paint the status and the cursor first.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  messageLabel_->repaint();

  std::wstring error;
  const bool usable = client->CheckServer(index, error);
  // The cursor is restored before either outcome, so it never stays busy after the dialog closes.
  QApplication::restoreOverrideCursor();
  if (usable) {
    QDialog::accept();
    return;
  }
  // The dialog stays open, so the user can pick another line or type an address.
  messageLabel_->setText(DisplayText(L"Cannot connect to " + ServerName(server) + L".\r\n" + Trim(error)));
}

}  // namespace fw
