// Finding, asking and forcing the product's processes with real child
// processes: the test helper copied into folders as the product's executable.
// Then the updater running from the folder a restore works on: the helper
// copied in as Fetchwell.exe stands for it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive/zip_writer.h"
#include "common/command_line.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/handles_win.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "jobs/folder_lock.h"
#include "jobs/journal_settle.h"
#include "jobs/process_control.h"
#include "jobs/update_job.h"
#include "support/helper_program_win.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

// A started copy of the helper; ended at the latest when the test ends.
class Child {
 public:
  Child(const std::wstring& program, const std::wstring& mode) {
    std::wstring commandLine = QuoteArgument(program) + L" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &created)) {
      process_ = UniqueHandle(created.hProcess);
      CloseHandle(created.hThread);
      pid_ = created.dwProcessId;
    } else {
      startError_ = GetLastError();
    }
  }
  ~Child() {
    if (Running()) TerminateProcess(process_.Get(), 9);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::uint32_t Pid() const { return pid_; }
  bool Running() const {
    return process_.IsValid() && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
  }
  bool EndsWithin(DWORD ms) const { return WaitForSingleObject(process_.Get(), ms) == WAIT_OBJECT_0; }
  // For failure messages: why the child is not running.
  std::string State() const {
    DWORD code = 0;
    if (!process_.IsValid()) return "not started, error " + std::to_string(startError_);
    GetExitCodeProcess(process_.Get(), &code);
    return "pid " + std::to_string(pid_) +
           (code == STILL_ACTIVE ? " running" : ", exit code " + std::to_string(code));
  }

 private:
  UniqueHandle process_;
  std::uint32_t pid_ = 0;
  DWORD startError_ = 0;
};

struct WindowSearch {
  DWORD pid;
  bool visible;
  bool found;
};

BOOL CALLBACK MatchHelperWindow(HWND window, LPARAM searchPointer) {
  auto* search = reinterpret_cast<WindowSearch*>(searchPointer);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (owner == search->pid && wcscmp(className, L"FetchwellTestHelper") == 0 &&
      (IsWindowVisible(window) != FALSE) == search->visible) {
    search->found = true;
  }
  return TRUE;
}

// Waits until the helper's own window exists: a close request sent earlier
// would find nothing to close.
bool WaitForHelperWindow(std::uint32_t pid, bool visible) {
  WindowSearch search{pid, visible, false};
  for (int attempt = 0; attempt < 500 && !search.found; ++attempt) {
    EnumWindows(&MatchHelperWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) Sleep(20);
  }
  return search.found;
}

class ProcessControlWin : public ::testing::Test {
 protected:
  // The helper as "Quarrix.exe" in a folder below the test's folder.
  std::wstring Install(const std::wstring& folder) {
    const std::wstring full = JoinPath(dir_.wpath(), folder);
    CreateDirectoryW(full.c_str(), nullptr);
    const std::wstring exe = JoinPath(full, L"Quarrix.exe");
    EXPECT_TRUE(CopyFileW(fwtest::HelperProgram().c_str(), exe.c_str(), FALSE));
    return exe;
  }
  static bool Contains(const std::vector<std::uint32_t>& ids, std::uint32_t pid) {
    return std::find(ids.begin(), ids.end(), pid) != ids.end();
  }
  fwtest::TempDir dir_;
};

TEST_F(ProcessControlWin, FindsOnlyProcessesRunningDirectlyFromTheFolder) {
  const std::wstring product = Install(L"Quarrix");
  const std::wstring other = Install(L"Other");
  const std::wstring nested = Install(L"Quarrix\\bin");
  const Child inFolder(product, L"sleep 20000");
  const Child elsewhere(other, L"sleep 20000");
  const Child below(nested, L"sleep 20000");
  ASSERT_TRUE(inFolder.Running() && elsewhere.Running() && below.Running())
      << inFolder.State() << "; " << elsewhere.State() << "; " << below.State();

  const std::wstring folder = GetParentFolder(product);
  const std::vector<std::uint32_t> found = FindProcessesByImage(L"Quarrix.exe", folder);
  EXPECT_EQ(found, std::vector<std::uint32_t>{inFolder.Pid()});
  // Name and folder compare without case; a trailing separator does not matter.
  std::wstring upper = folder + L"\\";
  CharUpperW(upper.data());
  EXPECT_EQ(FindProcessesByImage(L"QUARRIX.EXE", upper), std::vector<std::uint32_t>{inFolder.Pid()});
  EXPECT_TRUE(FindProcessesByImage(L"Tovenly.exe", folder).empty());
}

TEST_F(ProcessControlWin, CloseRequestReachesVisibleWindowsOnly) {
  const std::wstring product = Install(L"Quarrix");
  const Child visible(product, L"window");
  const Child hidden(product, L"hidden-window");
  ASSERT_TRUE(WaitForHelperWindow(visible.Pid(), true));
  ASSERT_TRUE(WaitForHelperWindow(hidden.Pid(), false));
  const std::wstring folder = GetParentFolder(product);

  for (const std::uint32_t pid : FindProcessesByImage(L"Quarrix.exe", folder)) {
    EXPECT_EQ(RequestProcessClose(pid, L"Quarrix.exe", folder), ProcessRequest::Sent) << pid;
  }
  EXPECT_TRUE(visible.EndsWithin(10000));
  EXPECT_FALSE(hidden.EndsWithin(1000));  // no visible window, so no request

  EXPECT_EQ(ForceProcessEnd(hidden.Pid(), L"Quarrix.exe", folder), ProcessRequest::Sent);
  EXPECT_TRUE(WaitForProcessExit(hidden.Pid(), 5000));
  EXPECT_TRUE(FindProcessesByImage(L"Quarrix.exe", folder).empty());
  // An ended process is no refusal (Windows answers "access denied" to
  // ending one that has ended; the test still holds its handle, so the id
  // is not reused meanwhile).
  EXPECT_NE(RequestProcessClose(hidden.Pid(), L"Quarrix.exe", folder), ProcessRequest::Denied);
  EXPECT_EQ(ForceProcessEnd(hidden.Pid(), L"Quarrix.exe", folder), ProcessRequest::NotSent);
}

TEST_F(ProcessControlWin, AnotherProgramUnderTheIdIsNeverTouched) {
  const std::wstring other = Install(L"Other");
  const Child child(other, L"window");
  ASSERT_TRUE(WaitForHelperWindow(child.Pid(), true));
  const std::wstring productFolder = JoinPath(dir_.wpath(), L"Quarrix");
  // The id is the child's, but it does not run Quarrix.exe from that folder.
  EXPECT_EQ(RequestProcessClose(child.Pid(), L"Quarrix.exe", productFolder), ProcessRequest::NotSent);
  EXPECT_EQ(ForceProcessEnd(child.Pid(), L"Quarrix.exe", productFolder), ProcessRequest::NotSent);
  EXPECT_FALSE(child.EndsWithin(1000));
  EXPECT_EQ(ForceProcessEnd(0, L"Quarrix.exe", productFolder), ProcessRequest::NotSent);
}

// Writes text to folder\name, making its folders.
void Put(const std::wstring& folder, const std::wstring& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(folder) / name;
  std::filesystem::create_directories(path.parent_path());
  std::uint32_t code = 0;
  ASSERT_TRUE(WriteFileReplacing(path.wstring(), text, 0644, code)) << code;
}

// Every file below folder by relative name, with its content.
std::map<std::wstring, std::string> Tree(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes;
    ReadFileBytes(entry.path().wstring(), bytes);
    files[std::filesystem::relative(entry.path(), folder).wstring()] = bytes;
  }
  return files;
}

class LogSink : public IJobSink {
 public:
  void OnLog(const std::wstring& line) override { log += line + L"\n"; }
  void OnProgress(std::int32_t, std::int32_t, const std::wstring&, std::uint64_t, std::uint64_t) override {}
  bool AskYesNo(JobQuestion, const std::wstring&) override { return false; }
  void ShowWarning(const std::wstring&) override {}
  std::wstring log;
};

class UpdaterInFolderWin : public ProcessControlWin {
 protected:
  UpdaterInFolderWin() {
    // The backup: an older updater, a file the folder has since changed, and the record.
    const std::wstring old = JoinPath(dir_.wpath(), L"Old");
    std::string helper;
    ReadFileBytes(fwtest::HelperProgram(), helper);
    Put(old, L"Fetchwell.exe", helper + "an older updater");
    Put(old, L"data\\a.txt", "old a");
    Put(old, L".fetchwell-installed", "the backup's record");
    backup_ = JoinPath(dir_.wpath(), L"Quarrix-Backup\\Backup-261201101500.zip");
    std::wstring error;
    EXPECT_TRUE(CreateZipFromFolder(old, backup_, error)) << WideToUtf8(error);
    wanted_ = Tree(old);
    // The installation, its updater the helper itself.
    folder_ = JoinPath(dir_.wpath(), L"Quarrix");
    Put(folder_, L"Fetchwell.exe", helper);
    Put(folder_, L"data\\a.txt", "new a");
    Put(folder_, L"data\\new.txt", "made by the update");
    Put(folder_, L".fetchwell-installed", "the newer record");
  }
  std::unique_ptr<UpdateJob> Restore(LogSink& sink) {
    JobRequest request;
    request.kind = JobKind::Restore;
    request.targetFolder = folder_;
    request.product.id = L"Quarrix";
    request.product.displayName = L"Quarrix Designer";
    request.product.exeName = L"Quarrix.exe";
    request.restoreFrom = backup_;
    request.runWhenFinished = false;
    auto job = std::make_unique<UpdateJob>(nullptr, request, &sink);
    job->environment.stateFolder = StateFolder();
    job->environment.afterClosePauseMs = 0;
    return job;
  }
  std::wstring StateFolder() const { return JoinPath(dir_.wpath(), L"state"); }
  std::wstring Updater() const { return JoinPath(folder_, L"Fetchwell.exe"); }
  // The folder without the running updater's file, which its next start removes.
  std::map<std::wstring, std::string> Restored() const {
    std::map<std::wstring, std::string> files = Tree(folder_);
    files.erase(L"Fetchwell.exe.old");
    return files;
  }

  std::wstring backup_;
  std::wstring folder_;
  std::map<std::wstring, std::string> wanted_;
};

TEST_F(UpdaterInFolderWin, RestoreReplacesTheRunningUpdaterAndEndsWithTheBackupsTree) {
  const Child updater(Updater(), L"sleep 30000");
  ASSERT_TRUE(updater.Running()) << updater.State();
  ASSERT_TRUE(IsFileHeldByProgram(Updater()));
  LogSink sink;
  ASSERT_TRUE(Restore(sink)->Run()) << WideToUtf8(sink.log);
  EXPECT_EQ(Restored(), wanted_);
  EXPECT_TRUE(PathExists(Updater() + L".old"));  // the running image, under its new name
  EXPECT_NE(sink.log.find(L"Fetchwell.exe runs from this folder"), std::wstring::npos)
      << WideToUtf8(sink.log);
  EXPECT_TRUE(updater.Running());
}

TEST_F(UpdaterInFolderWin, ARestoreThatWouldMeetAHeldFileIsRefusedBeforeItsFirstWrite) {
  Put(folder_, L"data\\held.txt", "a viewer has it open");
  const UniqueHandle held(CreateFileW(JoinPath(folder_, L"data\\held.txt").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.IsValid());
  const auto before = Tree(folder_);
  LogSink sink;
  EXPECT_FALSE(Restore(sink)->Run());
  EXPECT_NE(sink.log.find(L"in use"), std::wstring::npos) << WideToUtf8(sink.log);
  EXPECT_NE(sink.log.find(L"data\\held.txt"), std::wstring::npos) << WideToUtf8(sink.log);
  EXPECT_NE(sink.log.find(L"Nothing was changed"), std::wstring::npos) << WideToUtf8(sink.log);
  EXPECT_EQ(Tree(folder_), before);
}

TEST_F(UpdaterInFolderWin, TheSettleOfAKilledRestoreFinishesItWhileTheUpdaterRunsFromTheFolder) {
  // Where a restore died: one file back, its record not yet, the updater running.
  Put(folder_, L"data\\a.txt", "old a");
  RemoveFile(JoinPath(folder_, L".fetchwell-installed"));
  const Child updater(Updater(), L"sleep 30000");
  ASSERT_TRUE(updater.Running()) << updater.State();
  ApplyJournal journal;
  journal.kind = JournalKind::Restore;
  journal.phase = JournalPhase::Applying;
  journal.folder = folder_;
  journal.backupPath = backup_;
  journal.replacedFiles = {L"Fetchwell.exe", L"data/a.txt", L".fetchwell-installed"};
  journal.createdFiles = {L"data/new.txt"};
  const std::wstring journalPath = JournalPathForKey(StateFolder(), FolderKey(folder_));
  std::wstring error;
  ASSERT_TRUE(WriteJournal(journalPath, journal, error)) << WideToUtf8(error);

  std::wstring log;
  EXPECT_EQ(SettleJournal(journalPath, DefaultSettleTrust(StateFolder()),
                          [&](const std::wstring& line) { log += line + L"\n"; }),
            SettleResult::Settled)
      << WideToUtf8(log);
  EXPECT_EQ(Restored(), wanted_);
  EXPECT_FALSE(PathExists(journalPath));
}

}  // namespace
}  // namespace fw
