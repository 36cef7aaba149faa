#include "choice/job_texts.h"

#include <algorithm>

#include "common/text.h"

namespace fw {

std::wstring BuildConfirmationText(const JobRequest& request) { return BuildConfirmationText(request, {}); }

std::wstring BuildConfirmationText(const JobRequest& request, const std::vector<std::wstring>& notes) {
  std::wstring text = request.application.fileName;
  if (request.kind == JobKind::Install && request.hasMachineConfig) {
    const BuildInfo& config = request.machineConfig;
    text += L"\r\n" + (config.name.empty() ? config.fileName : config.name);
  }
  if (!notes.empty()) {
    text += L"\r\n\r\nChecked before downloading:";
    for (const std::wstring& note : notes) text += L"\r\n- " + note;
  }
  text += request.kind != JobKind::Install
              ? L"\r\n\r\nThe program will be changed to this version.\r\nDo you want to continue?"
              : L"\r\n\r\nThis version will be installed.\r\nDo you want to continue?";
  return text;
}

std::optional<ProgressDisplay> FormatJobProgress(const JobProgress& progress, const std::wstring& speed) {
  if (progress.stepCount <= 0) return std::nullopt;
  const double fraction = progress.bytesTotal != 0 ? static_cast<double>(progress.bytesDone) /
                                                         static_cast<double>(progress.bytesTotal)
                                                   : 0.0;
  ProgressDisplay display;
  display.barPosition =
      static_cast<int>((progress.step - 1 + std::min(1.0, fraction)) / progress.stepCount * 1000.0);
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
