#pragma once
// Shared pieces of the job tests: a sink that records everything, real zip
// packages made with libzip, and log comparison with small patterns.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/job_sink.h"
#include "support/make_zip.h"

namespace fwtest {

// Records every report. Questions are answered from `answers` in order (no
// when they run out); onProgress lets a test act at a chosen moment (cancel).
class RecordingSink : public fw::IJobSink {
 public:
  void OnLog(const std::wstring& line) override { log.push_back(line); }
  void OnProgress(std::int32_t step, std::int32_t stepCount, const std::wstring& text,
                  std::uint64_t bytesDone, std::uint64_t bytesTotal) override {
    progress.push_back({step, stepCount, text, bytesDone, bytesTotal});
    if (onProgress) onProgress(progress.back());
  }
  bool AskYesNo(fw::JobQuestion /*question*/, const std::wstring& text) override {
    questions.push_back(text);
    const bool answer = questions.size() <= answers.size() && answers[questions.size() - 1];
    return answer;
  }
  void ShowWarning(const std::wstring& text) override { warnings.push_back(text); }

  std::vector<std::wstring> log;
  std::vector<fw::JobProgress> progress;
  std::vector<std::wstring> questions;
  std::vector<std::wstring> warnings;
  std::vector<bool> answers;
  std::function<void(const fw::JobProgress&)> onProgress;
};

// Compares the whole log with the expected lines. Expected lines may hold
// <ts> (a local time stamp), <num> (a decimal number), <size> (a FormatSize
// text) and <any> (anything). Fails the test with both logs shown.
void ExpectLog(const std::vector<std::wstring>& actual, const std::vector<std::string>& expected);

// A byte string of the given length that does not compress much.
std::string NoiseBytes(size_t length, unsigned seed);

// MD5 of the data as lower-case hex.
std::string Md5Hex(const std::string& data);

}  // namespace fwtest
