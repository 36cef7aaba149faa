// The licence notice: read from the program's resources, shown unselected.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>

#include "support/temp_dir.h"
#include "ui/license_dlg.h"

namespace {

TEST(LoadLicenseText, NoticeNamesTheLinkedLibraries) {
  const std::wstring text = fw::LoadLicenseText();
  for (const wchar_t* name : {L"Qt 6", L"libcurl", L"OpenSSL", L"libzip", L"zlib", L"{fmt}", L"libstdc++",
                              L"GNU LESSER GENERAL PUBLIC LICENSE", L"Apache License"}) {
    EXPECT_NE(text.find(name), std::wstring::npos) << name;
  }
  // The loader drops a leading byte order mark, so the bundled notice must not start with one.
  EXPECT_NE(text.front(), L'\uFEFF');
}

TEST(LoadLicenseText, ByteOrderMarkAndMissingResource) {
  fwtest::TempDir tmp;
  // These three bytes are the UTF-8 byte order mark, followed by text with a CRLF line end.
  fwtest::WriteFile(tmp / "bom.txt", "\xEF\xBB\xBFLicenses\r\n");
  // Only the mark is stripped: the CRLF line end comes back unchanged.
  EXPECT_EQ(fw::LoadLicenseText(QString::fromStdString(tmp / "bom.txt")), L"Licenses\r\n");
  // A resource path that does not exist yields this fixed message instead of empty text.
  EXPECT_EQ(fw::LoadLicenseText(QStringLiteral(":/fetchwell/none.txt")), L"License text not found.");
}

TEST(CLicenseDlg, OpensAtTheTopWithCloseFocused) {
  // The offscreen platform lets QApplication start without a display, so it must be set before the
  // constructor runs.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  fw::CLicenseDlg dialog;
  dialog.show();
  // Runs the events queued by show(), such as focus and cursor placement, before they are checked.
  QApplication::processEvents();
  auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("licenseText"));
  auto* close = dialog.findChild<QPushButton*>(QStringLiteral("closeButton"));
  ASSERT_TRUE(text && close);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Licenses"));
  EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("Fetchwell 2.0")));
  EXPECT_FALSE(text->textCursor().hasSelection());
  // Position 0 with no selection means the notice opens at its top, not highlighted.
  EXPECT_EQ(text->textCursor().position(), 0);
  EXPECT_TRUE(close->hasFocus());
  close->click();
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
