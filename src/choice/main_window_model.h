#pragma once
// What the main window shows and decides, without a toolkit: the target
// folder's state, the product, version, channel, build and machine
// configuration chosen, the lists read from the server (once per version and
// channel), and from all of it which control is enabled, shown and captioned
// how. A front writes the user's acts into the model and draws View() after
// each; it keeps no state of its own beyond its controls. GUI thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "choice/folder_state.h"
#include "choice/job_choice.h"
#include "choice/job_start.h"
#include "choice/update_verdict.h"
#include "choice/way_back.h"
#include "choice/window_decisions.h"
#include "jobs/backups.h"
#include "jobs/bad_builds.h"
#include "jobs/installed_record.h"
#include "repo/repo_types.h"

namespace fw {

class HttpClient;

// Where the choices start, as the administrator's settings say.
struct WindowPreferences {
  bool beta = false;     // the beta channel
  std::wstring version;  // a version's key or label ("V12"); empty: the newest
  std::wstring build;    // a build's file name (".zip" optional); empty: the newest
};

// One drop-down list as the window shows it.
struct ListView {
  std::vector<std::wstring> items;
  int selected = -1;  // position in items; -1: none
  bool enabled = false;
  bool visible = true;

  friend bool operator==(const ListView&, const ListView&) = default;
};

// Every control's state after the last change.
struct MainWindowView {
  std::wstring folder;  // the folder field's text as the window last wrote or the user typed it
  bool folderEnabled = true;
  std::wstring statusText;  // what the folder means, or why it is no target; what it holds below
  bool statusIsError = false;
  int checkedProduct = -1;       // radio button set; -1: none
  bool productsEnabled = false;  // both radios alike
  ListView versions;             // hidden (with its label) below two versions
  bool betaChecked = false;
  bool betaEnabled = false;
  ListView builds;
  bool installOptionsVisible = false;  // group, label, list and shortcut box
  ListView configs;
  bool desktopShortcutChecked = true;
  bool desktopShortcutEnabled = false;
  bool runWhenFinishedChecked = true;
  bool runWhenFinishedVisible = true;  // shown and enabled when idle; the progress text takes its place
  bool progressTextVisible = false;
  bool restoreEnabled = false;
  // The build chosen is the installed one, or older: the status says "Up to
  // date", and the start button offers only an explicit reinstall or downgrade.
  bool upToDate = false;
  bool startEnabled = false;
  std::wstring startCaption;  // "Install", "Update", "Reinstall" or "Downgrade"
  std::wstring closeCaption;  // "Cancel" during a job, else "Close"
};

class MainWindowModel {
 public:
  using LogFn = std::function<void(const std::wstring& line)>;
  // Runs a slow step (a list read from the server) showing that the window waits.
  using BusyFn = std::function<void(const std::function<void()>& work)>;

  // The client must outlive the model; log receives lines for the window's
  // log, busy (may be empty) wraps every server read.
  MainWindowModel(const HttpClient& client, LogFn log, BusyFn busy = {}, WindowPreferences preferences = {});

  // The folder the window opens on: the given program folder, else the one
  // that holds the updater. A folder with other content and no product is no
  // target: then new installs are suggested under suggestionBase and the
  // field starts empty. Evaluates it (and reads its lists).
  void Open(const std::wstring& progPath, const std::wstring& updaterFolder,
            const std::wstring& suggestionBase);

  // The user's acts.
  void TypeFolder(const std::wstring& text);
  // What the folder picker returned (not empty); the window writes the
  // resulting folder (a suggestion below a folder with other content).
  void ChooseFolder(const std::wstring& chosen);
  void SelectProduct(int index);
  void SelectVersion(int position);
  void SetBeta(bool beta);
  void SelectBuild(int position);
  void SelectConfig(int position);
  void SetDesktopShortcut(bool on) { desktopShortcut_ = on; }
  void SetRunWhenFinished(bool on) { runWhenFinished_ = on; }

  // The job's side: a job runs; the window is closing after a success.
  void SetJobRunning(bool running) { jobRunning_ = running; }
  void SetClosing(bool closing) { closing_ = closing; }
  // The check before a job runs in the background: the start button, the
  // restore and every choice that reads from the server or the folder wait
  // for it; the build and configuration lists stay usable, and the status
  // line takes the place of "Run program when finished".
  void SetChecking(bool checking) { checking_ = checking; }
  bool Checking() const { return checking_; }
  bool Closing() const { return closing_; }
  // After a job: the folder may hold a product now; evaluated afresh.
  void Reevaluate();
  // The builds the publisher revoked; with those marked bad on this machine
  // (read from badBuildsFolder, empty: the user's state folder, at every
  // evaluation of the folder) they are never the default choice, the list
  // names them, and a bad installed build is said in the status line with
  // its way back, a build to download preselected.
  void SetRevokedBuilds(std::vector<BadBuild> revoked, std::wstring badBuildsFolder = {});
  // The way back from the installed build; kind Nothing when it is not bad.
  const WayBack& WayBackOfInstalled() const { return wayBack_; }
  // The way back by a restore (WayBackOfInstalled is RestoreBackup): the
  // restore's checks and, when Ready, its request; `question` is what the
  // window asks before it (what is wrong, the way back, the restore), and
  // `doneLine` what the log says once it has ended well.
  JobStartCheck CheckWayBackRestore(const JobEnvironment& environment, JobRequest& request,
                                    std::wstring& question, std::wstring& doneLine) const;

  // Start pressed: nothing when no job may start now (one runs or is being
  // checked, the window is closing, the choice is not complete); else the
  // request, the line the window shows while it is checked, and the checks
  // before it. They wait for the server, so a window runs them beside itself
  // (runner/BackgroundWork): they hold their own copies of what they read.
  struct StartCheck {
    JobRequest request;
    std::wstring checkingText;
    std::function<JobStartCheck()> run;
  };
  std::optional<StartCheck> PrepareStart(const JobEnvironment& environment) const;
  // Whether a job may still start from the choice, and it still names the
  // checked request: a choice changed during the check was not checked.
  bool StillChosen(const JobRequest& checked) const;
  // The same, run at once (busy shows the wait).
  std::optional<JobStartCheck> CheckStart(const JobEnvironment& environment, JobRequest& request) const;
  // The backups beside the folder, newest first, each with the build it holds.
  std::vector<BackupInfo> Backups() const;
  // A backup chosen to restore: the checks and, when Ready, the request.
  JobStartCheck CheckRestore(const BackupInfo& backup, const JobEnvironment& environment,
                             JobRequest& request) const;
  // The runner's job has ended: how to report it; the folder is evaluated
  // afresh and, when the window is to close, nothing new may start.
  JobEndReport EndJob(const UpdateJob* job, bool success, bool autoRun);

  MainWindowView View() const;
  JobChoice Choice() const;
  // Whether a job may start from the choice; a revoked build never does.
  bool CanStart(std::wstring& reason) const;
  bool CanRestore() const;
  FolderState State() const { return folderState_; }
  // What the folder's installation record says it holds; null without one.
  const InstalledRecord* Installed() const { return installed_ ? &*installed_ : nullptr; }
  // What a job from the current choice would do to the installation (an
  // update when none can start yet); the confirmation says it.
  JobIntent Intent() const;
  std::wstring TargetFolder() const;
  // Where new install folders are suggested; empty when nowhere.
  const std::wstring& SuggestionBase() const { return suggestionBase_; }

 private:
  const ProductInfo* Product() const;
  const VersionInfo* Version() const;
  const PackageLists* Lists() const;
  // The bad build an offered build of the chosen product, version and channel is; null when good.
  const BadBuild* BadOffered(const BuildInfo& build) const;
  // badBuilds_ afresh: revoked_, the server's revocations and this machine's marks.
  void LoadBadBuilds();
  const PackageLists* ReadLists(const VersionInfo& version, bool beta);
  bool BetaOffered() const;
  // Runs a step that waits for the server, showing the wait.
  void Busy(const std::function<void()>& work) const;
  void WriteFolder(const std::wstring& folder);
  void Evaluate();
  void RefreshVersions();
  void RefreshLists();

  const HttpClient& client_;
  LogFn log_;
  BusyFn busy_;
  WindowPreferences preferences_;
  std::optional<InstalledRecord> installed_;
  std::vector<BadBuild> revoked_;
  std::wstring badBuildsFolder_;
  std::vector<BadBuild> badBuilds_;        // revoked_ and this machine's marks
  std::vector<BackupBuild> backupBuilds_;  // read only when the installed build is bad
  WayBack wayBack_;

  std::wstring folderText_;
  FolderState folderState_ = FolderState::None;
  std::wstring statusText_;
  int product_ = -1;
  bool productFixed_ = false;
  std::wstring preferredVersionKey_;
  std::wstring preferredVersionProduct_;
  std::wstring suggestionBase_;
  std::wstring lastSuggestion_;
  int version_ = -1;  // index into the product's versions
  bool beta_ = false;
  int build_ = -1;   // index into the lists' builds
  int config_ = -1;  // index into the lists' configurations
  bool desktopShortcut_ = true;
  bool runWhenFinished_ = true;
  bool jobRunning_ = false;
  bool closing_ = false;
  bool checking_ = false;
  std::map<std::wstring, PackageLists> listCache_;
  std::map<std::wstring, std::wstring> listErrors_;
};

}  // namespace fw
