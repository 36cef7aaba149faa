#pragma once
// What a window does around a job, decided once for every window front: when
// an automatic start may go ahead (and why not), why the start button is off,
// which product an empty folder suggests, and how an ended job is reported,
// whether the window closes and with which exit status. Pure functions.

#include <string>
#include <vector>

#include "choice/job_choice.h"
#include "choice/update_verdict.h"
#include "choice/way_back.h"
#include "jobs/installed_record.h"
#include "jobs/update_job.h"
#include "repo/repo_types.h"

namespace fw {

// Exit statuses of the window program. Only a run with -auto gives others
// than Done: a person at the window has seen how it ended.
enum class WindowExit : int {
  Done = 0,
  Failed = 1,        // the job failed, or -auto could not start it without anyone to ask
  NoDisplay = 2,     // no display to show the window on
  Cancelled = 3,     // the job was cancelled
  WithWarnings = 4,  // done, with warnings in the log
};

// The main window's title: the program's name and the date it was built.
std::wstring MainWindowTitle();

// The log's first lines when the window opens: the server, a relaunch, then
// what start-up passed on.
std::vector<std::wstring> OpeningLogLines(const HttpClient& client, bool relaunched,
                                          const std::vector<std::wstring>& startupLines);

// The automatic start (-auto): an update or an install whose choice can
// start. Otherwise false, with the reason for the log (never empty).
bool CanStartAutomatically(const JobChoice& choice, std::wstring& reason);

// "Auto start not possible: REASON"
std::wstring AutoStartRefusedLine(const std::wstring& reason);

// What -auto does with the window's choice and the folder's installation record.
struct AutoStartDecision {
  enum class Action {
    Start,     // start the job without a question
    UpToDate,  // nothing to do: end at once with success, without a request for a package
    Refused,   // no job can start: say why and wait (or end with failure where nobody can answer)
    WayBack,   // the installed build is bad and a backup holds a good one: restore it without a question
  };
  Action action = Action::Refused;
  std::wstring line;  // for the log: the reason, or what is installed; empty for Start
};

// The automatic start never reinstalls the installed build and never
// installs an older one: no one has asked for either. A bad installed build
// (wayBack not Nothing) is never up to date: its way back by a restore
// starts (WayBack), and by a download when the choice is that build; with
// no way back it is refused with the reason.
AutoStartDecision DecideAutoStart(const JobChoice& choice, const InstalledRecord* installed,
                                  const WayBack* wayBack = nullptr);

// What a job from the choice would do to the installation; for a choice
// that cannot start yet, what the folder's state promises (install or update).
JobIntent ChoiceIntent(const JobChoice& choice, const InstalledRecord* installed);

// What the folder holds, below the folder line: "Installed: V12, build
// 2026-12-10", or "Up to date: ..." when the build chosen is that one or older.
std::wstring InstalledLine(const JobChoice& choice, const InstalledRecord& installed);

// The start button's caption: "Install", "Update", "Reinstall" or "Downgrade".
std::wstring StartCaption(FolderState state, JobIntent intent);

// What the folder line says below the folder: the folder's own text, and
// for an update or install that cannot start yet, what is missing
// ("Install is not possible yet: Select a machine config.").
std::wstring FolderStatusLine(const JobChoice& choice);

// The product a new or empty folder is meant for: the one whose id or
// display name is the folder's own name (letter case ignored), else the
// only product of the table; -1 when none stands out.
int SuggestProductForFolder(const std::wstring& folder, const std::vector<ProductInfo>& products);

// How a job ended, as the window learns it after the worker has finished.
struct JobEndFacts {
  bool success = false;
  bool cancelled = false;       // the user's stop request ended the job
  bool downloadFailed = false;  // a package download failed (the bytes fetched are kept)
  bool isUpdate = true;         // the start button's caption: Update or Install
  bool restartRequired = false;
  int warningCount = 0;
  bool autoRun = false;  // started by -auto: nobody is there to read a box
};

enum class EndIcon { Information, Warning, Error };

struct JobEndReport {
  std::wstring message;  // for a message box; empty: none
  EndIcon icon = EndIcon::Information;
  bool closeWindow = false;
  WindowExit exitStatus = WindowExit::Done;
};

JobEndReport DecideJobEnd(const JobEndFacts& facts);

// The facts of a job the runner has finished (null: none was made).
JobEndFacts JobEndFactsOf(const UpdateJob* job, bool success, bool autoRun);

}  // namespace fw
