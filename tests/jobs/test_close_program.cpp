// Closing the running product: real child processes started from a copy of
// /bin/sleep named like the product.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/text.h"
#include "job_test_support.h"
#include "jobs/process_control.h"
#include "jobs/update_job.h"
#include "repo/product_table.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace fwtest {
namespace {

// Exit runs the copy directly, so SIGTERM ends it by default; Ignore starts it through sh with
// SIGTERM ignored, and that setting survives exec, giving a program that never closes on request.
enum class OnTerm { Exit, Ignore };

// A child running folder/Quarrix (a copy of sleep); reaped when the test ends.
class Child {
 public:
  // Children made for one folder share a single copy of sleep. The constructor returns once /proc
  // shows the process running the Quarrix file, or after 2.5 s of polling every 5 ms. For Ignore,
  // that means sh has already exec'd past its trap, so a close request cannot reach the shell
  // instead.
  Child(const std::string& folder, OnTerm onTerm) {
    std::filesystem::create_directories(folder);
    exe_ = folder + "/Quarrix";
    // std::filesystem::copy_file fails when the target already exists, so only the first child in
    // a folder makes the copy.
    if (!std::filesystem::exists(exe_)) std::filesystem::copy_file("/bin/sleep", exe_);
    // An ignored signal stays ignored across exec: a program that will not close.
    const std::vector<std::string> arguments =
        onTerm == OnTerm::Ignore
            ? std::vector<std::string>{"/bin/sh", "-c", "trap '' TERM; exec \"$0\" 60", exe_}
            : std::vector<std::string>{exe_, "60"};
    pid_ = StartChild(arguments, CurrentEnvironment());
    WaitUntil([this] { return Runs(); }, std::chrono::milliseconds(2500), std::chrono::milliseconds(5));
  }
  ~Child() { KillChild(pid_); }
  // waitpid with WNOHANG returns 0 only while the child has not changed state; once it has exited,
  // this call reaps it and returns its pid, so an exited child counts as dead rather than
  // lingering as a zombie that kill(pid, 0) would still find.
  bool Alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0 && ::kill(pid_, 0) == 0; }

 private:
  // readlink does not terminate the text, so only its first n bytes are used; one byte of the
  // buffer is kept spare.
  bool Runs() const {
    char link[4096] = {};
    const std::string proc = "/proc/" + std::to_string(pid_) + "/exe";
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, static_cast<size_t>(n)).ends_with("/Quarrix");
  }
  std::string exe_;
  pid_t pid_ = 0;
};

class CloseProgramTest : public ::testing::Test {
 protected:
  // stepCount 5 yields the "[1/5]" prefix that the expected logs use; the wait settings keep a run
  // with a stubborn child short.
  std::unique_ptr<fw::UpdateJob> MakeJob(const std::string& target) {
    fw::JobRequest request;
    request.targetFolder = fw::Utf8ToWide(target);
    request.product = fw::BuildProductTable().at(0);
    auto job = std::make_unique<fw::UpdateJob>(&client, request, &sink);
    job->stepCount = 5;
    job->environment.closeWaitMs = 300;
    job->environment.forcedCloseWaitMs = 2000;
    job->environment.afterClosePauseMs = 0;
    return job;
  }

  TempDir tmp;
  fw::HttpClient client;
  RecordingSink sink;
};

// Only the two children in exactly the target folder are counted and closed; the one in a sibling
// folder and the one in a subfolder stay running, and the trailing separator on the target makes
// no difference. Both targets exit on SIGTERM, so no question is asked.
TEST_F(CloseProgramTest, ProgramsThatCloseOnRequestAreClosedAndOthersElsewhereLeftAlone) {
  Child first(tmp / "Quarrix", OnTerm::Exit);
  Child second(tmp / "Quarrix", OnTerm::Exit);
  Child elsewhere(tmp / "Other", OnTerm::Exit);
  Child below(tmp / "Quarrix/sub", OnTerm::Exit);
  // The folder as typed, with a trailing separator.
  auto job = MakeJob(tmp / "Quarrix/");
  EXPECT_TRUE(job->CloseRunningProgram());
  ExpectLog(sink.log,
            {"[1/5] Close running program", "  Asking Quarrix to close (2 process(es))", "  Program closed"});
  EXPECT_FALSE(first.Alive());
  EXPECT_FALSE(second.Alive());
  EXPECT_TRUE(elsewhere.Alive());
  EXPECT_TRUE(below.Alive());
  EXPECT_TRUE(sink.questions.empty());
}

TEST_F(CloseProgramTest, NothingRunningFromTheFolder) {
  Child elsewhere(tmp / "Other", OnTerm::Exit);
  std::filesystem::create_directories(tmp / "Quarrix");
  auto job = MakeJob(tmp / "Quarrix");
  EXPECT_TRUE(job->CloseRunningProgram());
  ExpectLog(sink.log, {"[1/5] Close running program", "  No running program"});
  EXPECT_TRUE(elsewhere.Alive());
}

// Each row gives one answer to the single force question: no during an update, yes, and no during
// a restore. Yes closes the child and the call returns true; no leaves it running and logs the
// refusal line for that job kind.
TEST_F(CloseProgramTest, AProgramIgnoringTheRequestIsForcedOnlyWithConsent) {
  struct Case {
    bool force;
    bool restore;
    const char* refusal;
  };
  for (const Case& row :
       {Case{false, false, "  Update stopped because the program is still running."}, Case{true, false, ""},
        Case{false, true, "  Restore stopped because the program is still running."}}) {
    const bool force = row.force;
    SCOPED_TRACE(std::string(force ? "yes" : "no") + (row.restore ? ", restore" : ""));
    // A fresh sink per row keeps earlier logs, questions and answers out of this row's checks; the
    // child is killed in its destructor at the end of each iteration.
    sink = RecordingSink();
    sink.answers = {force};
    Child stubborn(tmp / "Quarrix", OnTerm::Ignore);
    auto job = MakeJob(tmp / "Quarrix");
    if (row.restore) {
      job->request.kind = fw::JobKind::Restore;
      job->request.restoreFrom = fw::Utf8ToWide(tmp / "Quarrix-Backup/Backup-240101000000.zip");
    }
    EXPECT_EQ(job->CloseRunningProgram(), force);
    std::vector<std::string> expected = {"[1/5] Close running program",
                                         "  Asking Quarrix to close (1 process(es))"};
    if (force) {
      expected.insert(expected.end(), {"  Forced to close", "  Program closed"});
    } else {
      expected.push_back(row.refusal);
    }
    ExpectLog(sink.log, expected);
    ASSERT_EQ(sink.questions.size(), 1u);
    EXPECT_EQ(sink.questions[0],
              L"Quarrix did not close.\r\n\r\nForce it to close?\r\n(Unsaved work will be lost)");
    EXPECT_EQ(stubborn.Alive(), !force);
  }
}

// A product running with higher rights (elevated on Windows) refuses the
// close request and the forced end alike; the user reads why and what to do.
// Real elevation cannot be produced here, so the lines are checked directly.
TEST(CloseRefusalLinesTest, EachRefusalHasItsOwnWords) {
  const std::wstring admin =
      L"  Error: Quarrix.exe runs with administrator rights and cannot be closed from here. Close it "
      L"yourself, "
      L"or run Fetchwell as administrator.";
  const std::wstring update = L"  Update stopped because the program is still running.";
  const std::wstring restore = L"  Restore stopped because the program is still running.";
  // Declining gives only the stopped line for the job kind; needing administrator rights puts the
  // explanation first and then that same stopped line.
  const struct {
    fw::CloseRefusal refusal;
    bool restore;
    std::vector<std::wstring> lines;
  } rows[] = {
      {fw::CloseRefusal::UserDeclined, false, {update}},
      {fw::CloseRefusal::UserDeclined, true, {restore}},
      {fw::CloseRefusal::CouldNotClose, false, {L"  Error: the program could not be closed."}},
      {fw::CloseRefusal::NeedsAdministrator, false, {admin, update}},
      {fw::CloseRefusal::NeedsAdministrator, true, {admin, restore}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(fw::CloseRefusalLines(row.refusal, L"Quarrix.exe", row.restore), row.lines)
        << static_cast<int>(row.refusal) << (row.restore ? ", restore" : "");
  }
}

// Matching sees through the symbolic link to the folder the process really runs from, and compares
// the image name with case: "quarrix" finds nothing even in the real folder.
TEST_F(CloseProgramTest, AFolderReachedThroughALinkStillFindsTheProgram) {
  Child product(tmp / "real/Quarrix", OnTerm::Exit);
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_EQ(fw::FindProcessesByImage(L"Quarrix", fw::Utf8ToWide(tmp / "link/Quarrix")).size(), 1u);
  EXPECT_TRUE(fw::FindProcessesByImage(L"quarrix", fw::Utf8ToWide(tmp / "real/Quarrix")).empty());
}

}  // namespace
}  // namespace fwtest
