#pragma once
// CSplashDlg: the small window that tells the user what start-up is doing
// while it connects and updates itself. It has no event loop of its own:
// SetStatus is what keeps it painted, or the caller's own loop. While the
// first server check waits it offers a Cancel button. GUI thread only.

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace fw {

class CSplashDlg : public QDialog {
 public:
  explicit CSplashDlg(QWidget* parent = nullptr);
  ~CSplashDlg() override;

  // Shows the text at once: sets it and processes the pending events, so the
  // window is painted even when the thread blocks right afterwards.
  void SetStatus(const std::wstring& text);
  std::wstring Status() const;
  // Sets the text without processing events (for callers that run an event loop).
  void SetText(const std::wstring& text);
  // Shows a Cancel button that calls onCancel; HideCancel takes it away.
  void ShowCancel(std::function<void()> onCancel);
  void HideCancel();
  // Runs work on a thread of its own while the splash stays painted and
  // offers Cancel (onCancel is called on this thread); tick runs here every
  // 100 ms meanwhile. Returns once work has returned.
  void RunBehind(const std::function<void()>& work, std::function<void()> onCancel,
                 const std::function<void()>& tick);

 protected:
  // No close box, and Esc does not close it either: start-up decides.
  void reject() override {}

 private:
  QLabel* statusLabel_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  std::function<void()> onCancel_;
};

}  // namespace fw
