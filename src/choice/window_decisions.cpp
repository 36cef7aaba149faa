/*
 * Decides what the main window shows and what it does without a person present: its title and
 * opening log lines, whether an automatic run restores, starts, reports up to date or is refused,
 * the start button's caption, the folder status line, a product guess from the folder name, and
 * how a finished job is reported. Automatic decisions combine CanStartJob, the way back from a bad
 * build and DecideUpdate, in that order of precedence. JobEndFactsOf gathers a job's outcome, and
 * DecideJobEnd turns it into the exit status, message, icon and whether the window closes.
 */
#include "choice/window_decisions.h"

#include "choice/installed_state.h"
#include "common/paths.h"
#include "common/text.h"
#include "net/http_client.h"

namespace fw {

std::wstring MainWindowTitle() {
  // The build shown is the compile date from __DATE__, converted to wide text.
  return FormatText(L"Norvik Online Updater 2.0  (Build %s)%s", Utf8ToWide(__DATE__), L"");
}

std::vector<std::wstring> OpeningLogLines(const HttpClient& client, bool relaunched,
                                          const std::vector<std::wstring>& startupLines) {
  std::vector<std::wstring> lines;
  const std::vector<ServerEntry>& servers = client.Servers();
  const int current = client.CurrentServer();
  // A negative or out-of-range server index gives no Server line, without failing.
  if (current >= 0 && static_cast<std::size_t>(current) < servers.size()) {
    const ServerEntry& server = servers[static_cast<std::size_t>(current)];
    lines.push_back(L"Server: " + server.label + L" (" + server.url + L")");
  }
  // The lines come in this order: server, relaunch note, then the startup lines in their own
  // order.
  if (relaunched) lines.push_back(L"Running the latest updater.");
  lines.insert(lines.end(), startupLines.begin(), startupLines.end());
  return lines;
}

// CanStartJob may refuse without giving a reason, so a default is filled in and the refusal line
// never ends empty.
bool CanStartAutomatically(const JobChoice& choice, std::wstring& reason) {
  if (CanStartJob(choice, reason)) return true;
  if (reason.empty()) reason = L"nothing to start in this folder.";
  return false;
}

std::wstring AutoStartRefusedLine(const std::wstring& reason) {
  return L"Auto start not possible: " + reason;
}

AutoStartDecision DecideAutoStart(const JobChoice& choice, const InstalledRecord* installed,
                                  const WayBack* wayBack) {
  AutoStartDecision decision;
  // A restore needs no build from the server.
  if (installed != nullptr && wayBack != nullptr && wayBack->kind == WayBackKind::RestoreBackup) {
    decision.action = AutoStartDecision::Action::WayBack;
    decision.line = WayBackLine(*installed, *wayBack);
    return decision;
  }
  std::wstring reason;
  // On refusal, the action keeps its default and only the refusal line is set.
  if (!CanStartAutomatically(choice, reason)) {
    decision.line = AutoStartRefusedLine(reason);
    return decision;
  }
  const JobRequest request = MakeJobRequest(choice);
  if (installed != nullptr && wayBack != nullptr && wayBack->kind != WayBackKind::Nothing) {
    // A bad installed build starts an automatic job only when the chosen build is exactly the way
    // back's download, compared by file name with case. Every other way back, NoWay included, only
    // reports its line.
    if (wayBack->kind == WayBackKind::Download && request.application.fileName == wayBack->build.fileName) {
      decision.action = AutoStartDecision::Action::Start;
      return decision;
    }
    decision.line = WayBackLine(*installed, *wayBack);
    return decision;
  }
  // An empty UpdateAsk means nothing was chosen by hand, so a reinstall or a downgrade comes back
  // as UpToDate, and an update to a build that is not offered comes back as NotOffered.
  const UpdateDecision update = DecideUpdate(installed, request, UpdateAsk{});
  // The record check is needed because UpToDateText dereferences it. Without a record, IntentOf
  // gives Update, never UpToDate.
  if (update.verdict == UpdateVerdict::UpToDate && installed != nullptr) {
    decision.action = AutoStartDecision::Action::UpToDate;
    decision.line = UpToDateText(*installed, update.intent, OfferedRecord(request)) + L" Nothing to do.";
    // When HeldBackAbove finds a build above the chosen index, its file name and NotYetOfferedText
    // are appended to the line.
    if (const BuildInfo* held = HeldBackAbove(*choice.lists, choice.buildIndex))
      decision.line += L" " + held->fileName + L" is " + NotYetOfferedText(*held) + L".";
    return decision;
  }
  // NotOffered is reported with the UpToDate action, with a line naming the build that is not
  // offered yet.
  if (update.verdict == UpdateVerdict::NotOffered) {
    decision.action = AutoStartDecision::Action::UpToDate;
    decision.line = L"Nothing to do: " + request.application.fileName + L" is " +
                    NotYetOfferedText(request.application) + L".";
    return decision;
  }
  decision.action = AutoStartDecision::Action::Start;
  return decision;
}

JobIntent ChoiceIntent(const JobChoice& choice, const InstalledRecord* installed) {
  std::wstring reason;
  // A choice that cannot start yet is never turned into a request. Its intent follows only from
  // the folder state.
  if (!CanStartJob(choice, reason))
    return choice.folderState == FolderState::Install ? JobIntent::Install : JobIntent::Update;
  return IntentOf(installed, MakeJobRequest(choice));
}

std::wstring InstalledLine(const JobChoice& choice, const InstalledRecord& installed) {
  const JobIntent intent = ChoiceIntent(choice, &installed);
  // Only a reinstall or a downgrade replaces the plain status with the up-to-date text naming both
  // builds.
  if (intent != JobIntent::Reinstall && intent != JobIntent::Downgrade) return InstalledStatusText(installed);
  return UpToDateText(installed, intent, OfferedRecord(MakeJobRequest(choice)));
}

std::wstring StartCaption(FolderState state, JobIntent intent) {
  // The folder state wins over the intent: an install folder is always "Install".
  if (state == FolderState::Install) return L"Install";
  if (intent == JobIntent::Reinstall) return L"Reinstall";
  if (intent == JobIntent::Downgrade) return L"Downgrade";
  return L"Update";
}

std::wstring FolderStatusLine(const JobChoice& choice) {
  // Other folder states show their status text unchanged. For Update or Install, a refusal hint is
  // added on a new line, or stands alone when the status text is empty.
  if (choice.folderState != FolderState::Update && choice.folderState != FolderState::Install) {
    return choice.statusText;
  }
  std::wstring reason;
  if (CanStartJob(choice, reason)) return choice.statusText;
  const wchar_t* job = choice.folderState == FolderState::Install ? L"Install" : L"Update";
  const std::wstring hint = std::wstring(job) + L" is not possible yet: " + reason;
  return choice.statusText.empty() ? hint : choice.statusText + L"\n" + hint;
}

int SuggestProductForFolder(const std::wstring& folder, const std::vector<ProductInfo>& products) {
  const std::wstring name = ToLower(GetFileNamePart(folder));
  for (std::size_t i = 0; i < products.size(); ++i) {
    // The folder's last path part is compared without regard to case with each product's id and
    // display name, and the first match wins. For example, folder "D:\Games\alpha" matches a
    // product with id "Alpha". An empty name never matches.
    if (!name.empty() && (name == ToLower(products[i].id) || name == ToLower(products[i].displayName))) {
      return static_cast<int>(i);
    }
  }
  // With no match, a single product is suggested anyway, and several give -1.
  return products.size() == 1 ? 0 : -1;
}

JobEndReport DecideJobEnd(const JobEndFacts& facts) {
  JobEndReport report;
  const std::wstring again = facts.isUpdate ? L"Update" : L"Install";
  // The checks run in a fixed order: cancellation, then failure, then restart, then warnings. A
  // cancelled job that also failed is therefore reported as cancelled.
  if (facts.cancelled) {
    report.exitStatus = WindowExit::Cancelled;
    report.message = L"Cancelled as you asked.\r\nSee the log for what was done and undone.";
  } else if (!facts.success) {
    report.exitStatus = WindowExit::Failed;
    report.icon = EndIcon::Error;
    report.message = L"The operation did not complete.\r\nSee the log for details.";
    if (facts.downloadFailed) {
      // The hint says "Update" or "Install" to match the button the user will press.
      report.message += L"\r\n\r\nThe bytes already downloaded are kept: press " + again +
                        L" again to resume the download.";
    }
  } else if (facts.restartRequired) {
    report.message = L"Completed.\r\n\r\nA restart is required to finish installing the VC++ runtime.";
    report.closeWindow = true;
  } else if (facts.warningCount > 0) {
    report.exitStatus = WindowExit::WithWarnings;
    report.icon = EndIcon::Warning;
    report.message =
        FormatText(L"Completed with %d warning(s).\r\nSee the log for details.", facts.warningCount);
  } else {
    report.closeWindow = true;
  }
  // An automatic run answers to a script, not a person: no box waits, the
  // window goes, and the exit status carries the outcome.
  if (facts.autoRun) {
    report.message.clear();
    report.closeWindow = true;
  }
  return report;
}

// With no job, only success and autoRun are set; the other facts keep their defaults.
JobEndFacts JobEndFactsOf(const UpdateJob* job, bool success, bool autoRun) {
  JobEndFacts facts;
  facts.success = success;
  facts.autoRun = autoRun;
  if (job != nullptr) {
    facts.cancelled = job->WasCancelled();
    facts.downloadFailed = job->DownloadCanResume();
    // Every kind other than Install, a restore included, counts as an update.
    facts.isUpdate = job->request.kind != JobKind::Install;
    facts.restartRequired = job->restartRequired;
    facts.warningCount = job->warningCount;
  }
  return facts;
}

}  // namespace fw
