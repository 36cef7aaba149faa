#pragma once
// Jobs with a state folder of their own (locks, journals), an old
// installation and a new build of it, and the settle of the next start:
// the fixture of the tests that break jobs on purpose.

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "job_fixture.h"
#include "jobs/journal_settle.h"

namespace fwtest {

inline const std::string kAppName = "Quarrix_20240315.zip";
inline const std::string kResName = "QuarrixRes_20240310.zip";

// Thrown from the sink to stop a job the way a crash would: in the middle of
// a step, with no clean-up of its own.
struct SimulatedCrash : std::runtime_error {
  SimulatedCrash() : std::runtime_error("crash") {}
};

class SafeJobFixture : public JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    stateFolder = tmp / "state";
  }

  std::unique_ptr<fw::UpdateJob> MakeSafeJob(const fw::JobRequest& request) {
    auto job = MakeJob(request);
    job->environment.stateFolder = fw::Utf8ToWide(stateFolder);
    return job;
  }

  // An old installation with a few files, one folder deep.
  std::string MakeInstallation(const std::string& name = "Quarrix") {
    const std::string target = tmp / name;
    WriteFile(target + "/Quarrix", "#!/bin/sh\necho old\n", 0755);
    WriteFile(target + "/data/a.txt", "old a");
    WriteFile(target + "/data/b.txt", "old b", 0664);
    WriteFile(target + "/notes.txt", "the user's own");
    return target;
  }

  // The new build: replaces two files, adds a folder with new files.
  fw::JobRequest NewBuildRequest(const std::string& target) {
    fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
    request.application = Publish("Quarrix/app/V5/main", kAppName,
                                  {{"Quarrix", "#!/bin/sh\necho new\n", 0755},
                                   {"data/a.txt", "new a"},
                                   {"plugins/", ""},
                                   {"plugins/one.so", NoiseBytes(20000, 1)},
                                   {"plugins/two.so", NoiseBytes(20000, 2)},
                                   {"plugins/deep/three.so", NoiseBytes(20000, 3)}});
    return request;
  }

  // What the next start of this program would settle with: the test's
  // download cache and updater are its own.
  fw::SettleTrust Trust() const {
    fw::SettleTrust trust = fw::DefaultSettleTrust(fw::Utf8ToWide(stateFolder), fw::Utf8ToWide(updaterPath));
    trust.packageFolders.push_back(fw::Utf8ToWide(tmp / "downloads"));
    return trust;
  }

  // The next start's settle; the lines it logs.
  std::vector<std::wstring> Settle() {
    std::vector<std::wstring> lines;
    fw::SettleInterruptedJobs(
        fw::Utf8ToWide(stateFolder), [&](const std::wstring& line) { lines.push_back(line); }, Trust());
    return lines;
  }

  std::string stateFolder;
};

inline bool HasLine(const std::vector<std::wstring>& log, const std::wstring& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

}  // namespace fwtest
