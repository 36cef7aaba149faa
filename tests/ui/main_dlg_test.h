#pragma once
// The main window against a real HTTPS repository, driven as a user would:
// controls found by name, message boxes answered in advance, offscreen.
// Each slot is a CTest entry of its own (MainDlgTest.slot); the slots live
// in test_main_dlg*.cpp by subject.

#include <QObject>
#include <QTest>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "ui/main_dlg.h"
#include "window_fixture.h"

class MainDlgTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fwtest::WindowRepo> repo;
  std::unique_ptr<fw::HttpClient> client;
  std::string home;
  std::optional<fwtest::ScopedEnv> homeEnv, stateHomeEnv, cacheHomeEnv;  // put back after each slot
  std::uint64_t nowMs = 1000;                                            // the windows' clock

  // The window's surroundings in a test: this clock, and a close delay too
  // short to wait for (the real 1.5 s is the default, checked in its own slot).
  fw::MainDlgEnvironment Environment();
  std::unique_ptr<fw::CMainDlg> Open(const fw::UpdaterOptions& options);

 private slots:
  void init();
  void cleanup();

  // test_main_dlg.cpp: opening, folder states, lists.
  void opensOnItsOwnFolderWithSuggestionBase();
  void folderStatesDriveTheControls();
  void suggestionsFollowTheProduct();
  void browseStartsAtTheNearestFolderAndSuggestsInside();
  void listsAreReadOnceAndPreselected();
  void canStartReasons();
  void autoStartNotPossibleIsLogged();
  void refusedConfirmationChangesNothing();
  void logViewStylesAndSelection();
  void resizableWithItsSizeKept();
  void controlsHaveAccessibleNames();
  void fitsAHalvedScreenWithTextsWhole();

  // test_main_dlg_jobs.cpp: running jobs and showing them.
  void progressReportsAndThrottle();
  void progressTextAddsPercentAndTimeLeft();
  void workerQuestionsBlockUntilAnswered();
  void fullUpdateClosesTheWindow();
  void fullInstallThenFolderReadsAsUpdate();
  void failedJobShowsTheErrorBoxAndStaysOpen();
  void cancelIsAskedOnce();
  void jobWithWarningsKeepsTheWindowOpen();
  void cancelConfirmedAfterTheEndChangesNothing();
  void autoStartRunsWithoutQuestion();
  void folderHeldByAnotherRunIsTold();
  void checkBeforeDownloadBlocksWithOneBox();
  void checkWarningsGoIntoTheQuestion();
  void checkRunsBesideTheWindow();
  void failedDownloadResumesWhenStartedAgain();

  // test_main_dlg_restore.cpp: the restore action.
  void restoreOffersTheBackupsAndBringsTheOldTreeBack();
  void restoreDialogListsBackupsWithDateAndSize();
};
