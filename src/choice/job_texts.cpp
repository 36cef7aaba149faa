/*
 * Builds the texts shown around a job. The confirmation question is built up in layers: the plain
 * build line, then the pre-download notes, then the outlook lines that say what will change.
 * FormatJobProgress gives the bar position and label for one report. Each wider overload calls the
 * narrower one and appends to it, so every front shares the same opening.
 */
#include "choice/job_texts.h"

#include <algorithm>

#include "common/text.h"

namespace fw {

std::wstring BuildConfirmationText(const JobRequest& request) { return BuildConfirmationText(request, {}); }

std::wstring BuildConfirmationText(const JobRequest& request, const std::vector<std::wstring>& notes) {
  std::wstring text = request.application.fileName;
  // The configuration line appears only for an install that has one, using its name or, if that is
  // empty, its file name.
  if (request.kind == JobKind::Install && request.hasMachineConfig) {
    const BuildInfo& config = request.machineConfig;
    text += L"\r\n" + (config.name.empty() ? config.fileName : config.name);
  }
  if (!notes.empty()) {
    text += L"\r\n\r\nChecked before downloading:";
    for (const std::wstring& note : notes) text += L"\r\n- " + note;
  }
  // Every kind other than Install, restores included, reads as a change to the existing program.
  text += request.kind != JobKind::Install
              ? L"\r\n\r\nThe program will be changed to this version.\r\nDo you want to continue?"
              : L"\r\n\r\nThis version will be installed.\r\nDo you want to continue?";
  return text;
}

// When the installed build is unknown, the Update and Downgrade lines name only the chosen build
// plus a remark, rather than showing an arrow.
std::vector<std::wstring> OutlookLines(const JobOutlook& outlook) {
  std::vector<std::wstring> lines;
  // "installed -> chosen", or the chosen build alone when the installed one is not known.
  const std::wstring change = outlook.installed.empty()
                                  ? outlook.chosen + L" (the installed build is not known)"
                                  : outlook.installed + L" \u2192 " + outlook.chosen;
  switch (outlook.intent) {
    case JobIntent::Install:
      lines.push_back(L"Install: " + outlook.chosen);
      break;
    case JobIntent::Update:
      lines.push_back(L"Update: " + change);
      break;
    case JobIntent::Reinstall:
      lines.push_back(L"Reinstall: " + outlook.chosen + L", the build installed now");
      break;
    case JobIntent::Downgrade:
      lines.push_back(L"Downgrade: " + change + L", an older build than the one installed");
      break;
  }
  if (outlook.downloadKnown) {
    std::wstring line = L"Download: " + FormatSize(outlook.downloadBytes);
    // With packageBytes 100 MB: downloadBytes 0 gives "nothing (all 100 MB already downloaded)";
    // downloadBytes 30 MB adds "(70 MB of 100 MB already downloaded)".
    if (outlook.downloadBytes == 0 && outlook.packageBytes > 0) {
      line = L"Download: nothing (all " + FormatSize(outlook.packageBytes) + L" already downloaded)";
    } else if (outlook.downloadBytes < outlook.packageBytes) {
      line += L" (" + FormatSize(outlook.packageBytes - outlook.downloadBytes) + L" of " +
              FormatSize(outlook.packageBytes) + L" already downloaded)";
    }
    lines.push_back(std::move(line));
  }
  if (!outlook.backupFolder.empty()) {
    lines.push_back(L"Backup of the folder's current files: " +
                    EscapeControlCharacters(outlook.backupFolder));
  }
  if (!outlook.closedProgram.empty()) {
    lines.push_back(EscapeControlCharacters(outlook.closedProgram) +
                    L" will be closed first if it is running.");
  }
  return lines;
}

std::wstring BuildConfirmationText(const JobRequest& request, const std::vector<std::wstring>& notes,
                                   const JobOutlook& outlook) {
  // The question as it always read comes first; what the job will do follows it.
  std::wstring text = BuildConfirmationText(request, notes);
  const std::vector<std::wstring> lines = OutlookLines(outlook);
  // A blank line separates the outlook from the question above it; the lines after the first are
  // single-spaced.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? L"\r\n\r\n" : L"\r\n") + lines[i];
  return text;
}

std::optional<ProgressDisplay> FormatJobProgress(const JobProgress& progress, const std::wstring& speed) {
  // Returning early for a zero or negative step count also keeps the division below from dividing
  // by zero.
  if (progress.stepCount <= 0) return std::nullopt;
  const double fraction = progress.bytesTotal != 0 ? static_cast<double>(progress.bytesDone) /
                                                         static_cast<double>(progress.bytesTotal)
                                                   : 0.0;
  ProgressDisplay display;
  // Each step gets an equal share. Example: step 2 of 4, half done, gives (1 + 0.5) / 4 * 1000 =
  // 375. A fraction above 1 is capped so the bar cannot run into the next step.
  display.barPosition =
      static_cast<int>((progress.step - 1 + std::min(1.0, fraction)) / progress.stepCount * 1000.0);
  // Integer division truncates, so 375 reads as "37%" and only 1000 reads as "100%".
  display.barText = FormatText(L"%d%%", display.barPosition / 10);
  display.text = FormatText(L"%d/%d  %s", progress.step, progress.stepCount, progress.text);
  if (!speed.empty()) display.text += L"  (" + speed + L")";
  // Totals up to 65535 are counts (archive entries, small files), larger ones sizes.
  if (progress.bytesTotal >= 65536) {
    display.text += L"   " + FormatSize(progress.bytesDone) + L" / " + FormatSize(progress.bytesTotal);
  } else if (progress.bytesTotal >= 1) {
    display.text += FormatText(L"   (%llu/%llu)", progress.bytesDone, progress.bytesTotal);
  }
  return display;
}

}  // namespace fw
