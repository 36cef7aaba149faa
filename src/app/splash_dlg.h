#pragma once
// CSplashDlg: the small window that tells the user what start-up is doing
// while it connects and updates itself. It has no event loop of its own:
// SetStatus is what keeps it painted. GUI thread only.

#include <QDialog>
#include <string>

class QLabel;

namespace fw {

class CSplashDlg : public QDialog {
 public:
  explicit CSplashDlg(QWidget* parent = nullptr);
  ~CSplashDlg() override;

  // Shows the text at once: sets it and processes the pending events, so the
  // window is painted even when the thread blocks right afterwards.
  void SetStatus(const std::wstring& text);
  std::wstring Status() const;

 protected:
  // No close box, and Esc does not close it either: start-up decides.
  void reject() override {}

 private:
  QLabel* statusLabel_ = nullptr;
};

}  // namespace fw
