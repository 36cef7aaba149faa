// ExtractZip: entries are staged (inflated, checked and written under a
// temporary name beside their target) by two threads side by side, and
// published (put in place, reported, listed when in use) by the calling
// thread in central-directory order. What the caller sees, the files in
// place at any moment, the progress, the in-use list and the failure
// reported, is what one thread alone would give.

#include <zip.h>
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "archive/zip_extract.h"
#include "archive/zip_reader.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

constexpr std::size_t kWorkers = 2;
// How far staging may run ahead of publishing. Staged files wait on disk
// beside their targets, so this bounds the extra space and the descriptors
// an extraction holds, and the plan kept in memory.
constexpr std::size_t kAheadEntries = 32;
constexpr std::uint64_t kAheadBytes = std::uint64_t{32} << 20;

std::int32_t ClampCount(std::uint64_t value) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(value, INT32_MAX));
}

struct Task {
  ZipEntryInfo entry;
  std::wstring name;    // converted, "/" between folders
  std::wstring target;  // as error texts show it
  std::vector<std::string> parts;
  // Filled when staged:
  bool staged = false;
  ExtractResult result = ExtractResult::Extracted;
  std::wstring error;
  zipdetail::FolderPtr folder;
  std::string temporaryName;     // empty when nothing waits on disk
  std::size_t firstCreated = 0;  // the folders parts[firstCreated, depth) were made for it
};

// Removes replaced files on a thread of its own: freeing a file's blocks can
// take a file system a millisecond, which thousands of files would add to
// the extraction. Everything queued is removed before the extraction returns.
class Reaper {
 public:
  ~Reaper() { Finish(); }

  void Remove(zipdetail::FolderPtr folder, std::string name) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(std::move(folder), std::move(name));
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_one();
  }

  void Finish() {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto [folder, name] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      zipdetail::DiscardStaged(*folder, name);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<zipdetail::FolderPtr, std::string>> queue_;
  bool finishing_ = false;
  std::thread thread_;
};

// A worker's last folder: entries of one folder usually follow each other.
struct FolderCache {
  std::vector<std::string> parts;
  zipdetail::FolderPtr fd;
};

// True when entries may be staged out of order without changing the result:
// no file entry's name is also a folder on the way to another entry (one
// thread alone would then fail on a different entry than two do).
bool StagingOrderIsFree(ZipReader& reader) {
  const std::uint64_t count = reader.EntryCount();
  std::unordered_set<std::size_t> fileNames;
  const auto nameOf = [&](std::uint64_t index, ZipEntryInfo& info) {
    const char* raw = zip_get_name(reader.archive, index, ZIP_FL_ENC_RAW);
    const char* strict = zip_get_name(reader.archive, index, ZIP_FL_ENC_STRICT);
    if (!raw || !strict) return false;
    info.rawName = raw;
    info.utf8Flag = std::string_view(raw) == strict;
    return true;
  };
  std::vector<std::size_t> folderPrefixes;
  for (std::uint64_t index = 0; index < count; ++index) {
    ZipEntryInfo info;
    if (!nameOf(index, info)) return false;
    std::wstring name = ZipEntryName(info);
    if (name.empty()) continue;
    if (name.back() != L'/') fileNames.insert(std::hash<std::wstring>{}(name));
    for (std::size_t slash = name.find(L'/'); slash != std::wstring::npos && slash + 1 < name.size();
         slash = name.find(L'/', slash + 1)) {
      folderPrefixes.push_back(std::hash<std::wstring>{}(name.substr(0, slash)));
    }
  }
  return std::none_of(folderPrefixes.begin(), folderPrefixes.end(),
                      [&](std::size_t prefix) { return fileNames.contains(prefix); });
}

class Extraction {
 public:
  Extraction(ZipReader& reader, const zipdetail::Folder& root, const std::wstring& targetFolder,
             const ExtractOptions& options)
      : reader_(reader),
        root_(root),
        targetFolder_(targetFolder),
        options_(options),
        permittedModeBits_(zipdetail::PermittedModeBits(options.modes)) {}

  // Also on the way out of an exception thrown by the progress callback:
  // nothing staged for later entries stays behind.
  ~Extraction() { Abandon(); }

  bool Run(std::wstring& error, const ZipEntryProgressFn& progress, std::vector<std::wstring>* inUse) {
    count_ = reader_.EntryCount();
    StartWorkers();
    for (;;) {
      Plan();
      std::unique_lock lock(mutex_);
      if (window_.empty()) break;
      Task& task = window_.front();
      if (workers_.empty()) {
        lock.unlock();
        Stage(task, reader_, callerCache_);
        lock.lock();
        task.staged = true;
      }
      changed_.wait(lock, [&] { return task.staged; });
      lock.unlock();
      const bool published = Publish(task, error, inUse);
      const std::uint64_t index = task.entry.index;
      lock.lock();
      windowBytes_ -= task.entry.size;
      window_.pop_front();
      ++frontSequence_;
      lock.unlock();
      changed_.notify_all();
      if (!published) return Abandon();
      if (progress && !progress(ClampCount(index + 1), ClampCount(count_))) {
        error = L"Cancelled";
        return Abandon();
      }
    }
    reaper_.Finish();
    if (!planError_.empty()) {
      error = planError_;
      return false;
    }
    return true;
  }

 private:
  void StartWorkers() {
    if (std::thread::hardware_concurrency() < 2 || count_ < 2 || !StagingOrderIsFree(reader_)) return;
    for (std::size_t i = 0; i < kWorkers; ++i) {
      if (!zipdetail::OpenSharedReader(reader_, readers_.emplace_back())) {
        readers_.clear();
        return;
      }
    }
    for (ZipReader& shared : readers_) workers_.emplace_back([this, &shared] { Work(shared); });
  }

  void StopWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  // Plans entries ahead of the publishing, as far as the bounds allow. The
  // first entry that cannot be read or is unsafe ends the plan; it is
  // reported once everything before it is in place.
  void Plan() {
    std::unique_lock lock(mutex_);
    bool added = false;
    while (!planDone_ &&
           (window_.empty() || (window_.size() < kAheadEntries && windowBytes_ < kAheadBytes))) {
      lock.unlock();
      std::optional<Task> task = PlanEntry(nextIndex_++);
      lock.lock();
      if (!task) continue;
      windowBytes_ += task->entry.size;
      window_.push_back(std::move(*task));
      added = true;
    }
    lock.unlock();
    if (added) changed_.notify_all();
  }

  // The task of one entry; nullopt when it is passed over or the plan ends.
  std::optional<Task> PlanEntry(std::uint64_t index) {
    if (index >= count_) {
      EndPlan({});
      return std::nullopt;
    }
    Task task;
    if (!StatZipEntry(reader_, index, task.entry)) {
      EndPlan(L"Failed to read zip entry: " + ZipErrorText(reader_.archive));
      return std::nullopt;
    }
    task.name = ZipEntryName(task.entry);
    if (options_.onlyNames && !options_.onlyNames->contains(task.name)) return std::nullopt;
    if (!IsSafeEntryPath(task.name) || task.entry.isSymlink) {
      EndPlan(L"Unsafe path in zip entry: " + task.name);
      return std::nullopt;
    }
    task.target = zipdetail::EntryTargetPath(targetFolder_, task.name);
    task.parts = zipdetail::SplitEntryPath(WideToSystemBytes(task.name));
    if (task.entry.isDirectory) task.entry.size = 0;
    return task;
  }

  void EndPlan(std::wstring error) {
    std::lock_guard lock(mutex_);
    planDone_ = true;
    planError_ = std::move(error);
  }

  void Work(ZipReader& reader) {
    FolderCache cache;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock,
                    [&] { return stopping_ || nextToStage_ < frontSequence_ + window_.size() || planDone_; });
      if (stopping_) return;
      if (nextToStage_ >= frontSequence_ + window_.size()) {
        if (planDone_) return;
        continue;
      }
      Task& task = window_[static_cast<std::size_t>(nextToStage_ - frontSequence_)];
      ++nextToStage_;
      lock.unlock();
      Stage(task, reader, cache);
      lock.lock();
      task.staged = true;
      changed_.notify_all();
    }
  }

  void Stage(Task& task, ZipReader& reader, FolderCache& cache) {
    if (task.entry.isDirectory) return;  // made when its turn comes
    const std::size_t depth = task.parts.empty() ? 0 : task.parts.size() - 1;
    const std::vector<std::string> folderParts(task.parts.begin(),
                                               task.parts.begin() + static_cast<long>(depth));
    task.firstCreated = depth;
    if (!cache.fd || folderParts != cache.parts) {
      cache.fd = zipdetail::OpenFolderBelow(root_, task.parts, depth, true, &task.firstCreated);
      cache.parts = folderParts;
    }
    if (!cache.fd || task.parts.empty()) {
      const std::uint32_t code = task.parts.empty() ? zipdetail::IsAFolderCode() : LastSystemError();
      task.result = ExtractResult::Failed;
      task.error = L"Failed to extract: " + task.target + L" - " + SystemErrorText(code);
      return;
    }
    task.folder = cache.fd;
    if (options_.staged) {
      const auto staged = options_.staged->find(task.name);
      if (staged != options_.staged->end()) {
        task.temporaryName = staged->second;
        return;
      }
    }
    task.result = zipdetail::StageEntry(reader, task.entry, *task.folder, task.target, task.error,
                                        permittedModeBits_, task.temporaryName);
    if (task.result != ExtractResult::Extracted) task.temporaryName.clear();
  }

  bool Publish(Task& task, std::wstring& error, std::vector<std::wstring>* inUse) {
    if (task.entry.isDirectory) {
      if (!zipdetail::OpenFolderBelow(root_, task.parts, task.parts.size(), true)) {
        error = L"Failed to create folder: " + task.target;
        return false;
      }
      // A restored backup gets its folders' modes back too.
      if (options_.modes == ModePolicy::Exact && task.entry.unixMode) {
        zipdetail::SetFolderMode(root_, task.parts, *task.entry.unixMode & permittedModeBits_);
      }
      return true;
    }
    if (task.result != ExtractResult::Extracted) {
      error = task.error;
      return false;
    }
    std::string temporaryName = std::exchange(task.temporaryName, {});
    bool replacedLeft = false;
    const ExtractResult result = zipdetail::PublishStaged(*task.folder, temporaryName, task.parts.back(),
                                                          task.target, error, replacedLeft);
    if (replacedLeft) reaper_.Remove(task.folder, std::move(temporaryName));
    switch (result) {
      case ExtractResult::Extracted:
        return true;
      case ExtractResult::InUse:
        if (!inUse) return false;
        inUse->push_back(task.name);
        error.clear();
        return true;
      case ExtractResult::Failed:
        return false;
    }
    return false;
  }

  // After a failure or a cancel: what was staged for later entries goes,
  // with the folders made only for it, as if those entries had never been
  // reached.
  bool Abandon() {
    StopWorkers();
    reaper_.Finish();
    for (auto task = window_.rbegin(); task != window_.rend(); ++task) {
      if (!task->temporaryName.empty()) zipdetail::DiscardStaged(*task->folder, task->temporaryName);
      const std::size_t depth = task->parts.empty() ? 0 : task->parts.size() - 1;
      if (task->firstCreated < depth)
        zipdetail::RemoveEmptyFolders(root_, task->parts, task->firstCreated, depth);
    }
    window_.clear();
    return false;
  }

  ZipReader& reader_;
  const zipdetail::Folder& root_;
  const std::wstring& targetFolder_;
  const ExtractOptions& options_;
  const unsigned permittedModeBits_;
  std::uint64_t count_ = 0;
  std::uint64_t nextIndex_ = 0;
  FolderCache callerCache_;
  std::deque<ZipReader> readers_;
  std::vector<std::thread> workers_;
  Reaper reaper_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> window_;  // planned, not yet published; front is the next to publish
  std::uint64_t frontSequence_ = 0;
  std::uint64_t nextToStage_ = 0;
  std::uint64_t windowBytes_ = 0;
  bool planDone_ = false;
  std::wstring planError_;
  bool stopping_ = false;
};

}  // namespace

unsigned zipdetail::PermittedModeBits(ModePolicy /*modes*/) {
  // Neither a package from a server nor a backup, whoever made it, gives
  // group or other write.
  return 0755;
}

std::wstring zipdetail::EntryTargetPath(const std::wstring& targetFolder, const std::wstring& name) {
  std::wstring native = name;
  std::replace(native.begin(), native.end(), L'/', kPathSeparator);
  return JoinPath(targetFolder, native);
}

std::vector<std::string> zipdetail::SplitEntryPath(std::string_view utf8Name) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= utf8Name.size()) {
    std::size_t end = utf8Name.find('/', start);
    if (end == std::string_view::npos) end = utf8Name.size();
    const std::string_view part = utf8Name.substr(start, end - start);
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

bool ExtractZip(const std::wstring& zipPath, const std::wstring& targetFolder, std::wstring& error,
                const ZipEntryProgressFn& progress, std::vector<std::wstring>* inUse,
                const ExtractOptions& options) {
  const zipdetail::FolderPtr root = zipdetail::OpenTargetFolder(targetFolder);
  if (!root) {
    error = L"Failed to create folder: " + targetFolder;
    return false;
  }
  ZipReader reader;
  if (!OpenZipReader(zipPath, reader, error)) return false;
  Extraction extraction(reader, *root, targetFolder, options);
  return extraction.Run(error, progress, inUse);
}

}  // namespace fw
