/*
 * Tests the HTTP client's DownloadToFile against the fixture's loopback HTTPS server, with faults
 * injected into its answers. Covered cases are resuming a partial local file with a Range request,
 * whole-file answers, a wrong Content-Range, 416, retries with growing pauses, dropped
 * connections, cancellation, stalls, size ceilings, and refusing links or special files at the
 * target name. Each test publishes content, sets up the local file, downloads, then checks the
 * result code, the error text, the bytes on disk, the Range headers the server saw and the pauses
 * recorded by the fixture in place of sleeping.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "net_fixture.h"
#include "support/watchdog.h"

namespace {

using fw::FetchResult;
using fwtest::Pattern;

// Every download here targets local.bin in the fixture's temporary folder, and each progress
// report the client makes is kept in seen.
class DownloadTest : public fwtest::NetFixture {
 protected:
  struct Progress {
    std::uint64_t done;
    std::uint64_t total;
  };

  // The progress callback records (done, total) and always returns true, so these downloads are
  // never cancelled from the callback.
  FetchResult Download(const std::string& name, std::wstring& error) {
    return client->DownloadToFile(
        FileUrl(name), Local("local.bin"),
        [this](std::uint64_t done, std::uint64_t total) {
          seen.push_back({done, total});
          return true;
        },
        error);
  }
  // Reads local.bin as it stands on disk, so checks see what the client actually wrote.
  std::string LocalContent() const { return fwtest::ReadFile(tmp / "local.bin"); }

  std::vector<Progress> seen;
};

// With 1000 bytes already local, the single request asks "bytes=1000-". The first report is above
// 1000, so done counts the kept prefix plus new bytes and ends at 5000 of 5000.
TEST_F(DownloadTest, ResumesAPartialFileWithARangeRequest) {
  const std::string content = Pattern(5000);
  Publish("pkg.zip", content);
  fwtest::WriteFile(tmp / "local.bin", content.substr(0, 1000));
  std::wstring error;
  ASSERT_EQ(Download("pkg.zip", error), FetchResult::Ok) << fw::WideToUtf8(error);
  EXPECT_EQ(LocalContent(), content);
  EXPECT_EQ(RangesSent(), std::vector<std::string>{"bytes=1000-"});
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(seen.front().done, 1000u);
  EXPECT_EQ(seen.back().done, 5000u);
  EXPECT_EQ(seen.back().total, 5000u);
}

TEST_F(DownloadTest, WholeFileAnswersReplaceThePartialFile) {
  // A server ignoring the range (200), and one answering 206 from byte 0:
  // either way the local prefix is discarded and the file written anew.
  const std::string content = Pattern(5000);
  Publish("pkg.zip", content);
  // ignoreRange makes the server answer 200 with the whole body; rangeStart 0 answers 206 from
  // byte 0. Each rule is added just before its own download.
  const fw::FaultRule rules[] = {{.ignoreRange = true}, {.rangeStart = 0}};
  for (const auto& rule : rules) {
    // 1000 'G' bytes are not a prefix of the pattern, so the final equality proves the old prefix
    // was thrown away rather than kept.
    fwtest::WriteFile(tmp / "local.bin", std::string(1000, 'G'));
    seen.clear();
    server.AddFault(rule);
    std::wstring error;
    ASSERT_EQ(Download("pkg.zip", error), FetchResult::Ok) << fw::WideToUtf8(error);
    EXPECT_EQ(LocalContent(), content);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, 5000u);
    EXPECT_EQ(seen.back().total, 5000u);
  }
}

// Asking from 1000 but getting a range from 500 makes the client drop the local bytes and ask
// again at once for the whole file, with an empty Range and no pause.
TEST_F(DownloadTest, UnexpectedContentRangeDeletesAndRetriesAtOnce) {
  const std::string content = Pattern(5000);
  Publish("pkg.zip", content);
  fwtest::WriteFile(tmp / "local.bin", content.substr(0, 1000));
  server.AddFault({.rangeStart = 500});
  std::wstring error;
  ASSERT_EQ(Download("pkg.zip", error), FetchResult::Ok) << fw::WideToUtf8(error);
  EXPECT_EQ(LocalContent(), content);
  EXPECT_EQ(RangesSent(), (std::vector<std::string>{"bytes=1000-", ""}));
  EXPECT_TRUE(pauses.empty());

  // Every attempt misanswered: the text names the header, the file is gone.
  server.ClearRequests();
  fwtest::WriteFile(tmp / "local.bin", content.substr(0, 1000));
  // A misanswer on every attempt gives four requests in all, the first attempt plus three retries,
  // and the error quotes the header the server sent.
  server.AddFault({.times = -1, .rangeStart = 500});
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Failed);
  EXPECT_EQ(error, L"Unexpected Content-Range: bytes 500-4999/5000");
  EXPECT_EQ(server.Requests().size(), 4u);
}

TEST_F(DownloadTest, RangeNotSatisfiable) {
  const std::string content = Pattern(5000);
  Publish("pkg.zip", content);
  std::wstring error;

  // A complete local file: accepted as it is, nothing reported.
  fwtest::WriteFile(tmp / "local.bin", content);
  // A local file already as long as the content ends Ok without any progress report and without
  // changing the file.
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Ok);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(LocalContent(), content);

  // No local file: 416 is a plain failure, not retried.
  std::filesystem::remove(tmp / "local.bin");
  server.ClearRequests();
  // With no local file and a forced 416, the status is reported as text and only one request is
  // made.
  server.AddFault({.status = 416});
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Failed);
  EXPECT_EQ(error, L"HTTP 416");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(DownloadTest, ServerErrorsAreRetriedWithGrowingPauses) {
  const std::string content = Pattern(5000);
  Publish("pkg.zip", content);
  std::wstring error;
  // Three 503 answers, then success: the recorded pauses are 1000, 2000 and 3000 ms, one second
  // longer each time.
  server.AddFault({.times = 3, .status = 503, .body = "busy"});
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Ok) << fw::WideToUtf8(error);
  EXPECT_EQ(pauses, (std::vector<long long>{1000, 2000, 3000}));
  EXPECT_EQ(LocalContent(), content);

  // Four times: fails after the same pauses; the partial file is never touched.
  pauses.clear();
  fwtest::WriteFile(tmp / "local.bin", "partial");
  // Four 503 answers use up all four attempts. No pause follows the last one, so the pauses match
  // the first case, and the error answers never write to local.bin.
  server.AddFault({.times = 4, .status = 503, .body = "busy"});
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Failed);
  EXPECT_EQ(error, L"HTTP 503");
  EXPECT_EQ(pauses, (std::vector<long long>{1000, 2000, 3000}));
  EXPECT_EQ(LocalContent(), "partial");
}

TEST_F(DownloadTest, RealPauseWaitsOneSecond) {
  Publish("pkg.zip", Pattern(100));
  // An empty pause function puts the client back to real sleeping, and one 502 means one pause of
  // at least 1000 ms.
  client->SetRetryPause({});  // back to sleeping
  server.AddFault({.status = 502});
  std::wstring error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Ok);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(DownloadTest, DroppedConnectionIsResumed) {
  // 1 << 20 is 1048576 bytes and the drop comes after 1 << 19, which is 524288 bytes. After one
  // 1000 ms pause the second request resumes with "bytes=524288-".
  const std::string content = Pattern(1 << 20);
  Publish("pkg.zip", content);
  server.AddFault({.dropAfterBytes = 1 << 19});
  std::wstring error;
  ASSERT_EQ(Download("pkg.zip", error), FetchResult::Ok) << fw::WideToUtf8(error);
  EXPECT_EQ(LocalContent(), content);
  EXPECT_EQ(pauses, std::vector<long long>{1000});
  const auto ranges = RangesSent();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=524288-");

  // Dropped on every attempt: the last failure's text.
  std::filesystem::remove(tmp / "local.bin");
  // Each of the four attempts gets 1000 bytes before the drop and appends them, which gives 4000
  // bytes on disk. This shows retries resume rather than restart.
  server.AddFault({.times = -1, .dropAfterBytes = 1000});
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Failed);
  EXPECT_EQ(error, L"Connection dropped");
  EXPECT_EQ(std::filesystem::file_size(tmp / "local.bin"), 4000u);
}

TEST_F(DownloadTest, CancelOnFirstChunkKeepsThePartialFile) {
  Publish("pkg.zip", Pattern(4 << 20));
  std::wstring error;
  std::uint64_t firstChunk = 0;
  // Returning false on the first report cancels. The file size equals the reported done, so
  // reported bytes are already on disk, and a cancel makes no further request.
  const auto result = client->DownloadToFile(
      FileUrl("pkg.zip"), Local("local.bin"),
      [&](std::uint64_t done, std::uint64_t) {
        firstChunk = done;
        return false;
      },
      error);
  EXPECT_EQ(result, FetchResult::Cancelled);
  EXPECT_EQ(error, L"Cancelled");
  EXPECT_GT(firstChunk, 0u);
  EXPECT_EQ(std::filesystem::file_size(tmp / "local.bin"), firstChunk);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Bytes are written in batches, but a slow connection must not keep them in
// memory: a run killed after a minute of trickling would lose the minute.
TEST_F(DownloadTest, SlowlyArrivingBytesReachTheDiskWithinASecond) {
  Publish("pkg.zip", Pattern(1 << 20));
  // At 2000 bytes per second, about 5000 bytes have arrived by 2500 ms, well past the one second
  // within which they must reach the disk.
  server.AddFault({.trickleBytesPerSecond = 2000});
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t onDisk = 0;
  std::wstring error;
  const auto result = client->DownloadToFile(
      FileUrl("pkg.zip"), Local("local.bin"),
      [&](std::uint64_t, std::uint64_t) {
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) return true;
        onDisk = std::filesystem::file_size(tmp / "local.bin");  // before the cancel writes the rest
        return false;
      },
      error);
  EXPECT_EQ(result, FetchResult::Cancelled);
  EXPECT_GT(onDisk, 0u);
}

TEST_F(DownloadTest, NotFoundLeavesTheFileUntouched) {
  fwtest::WriteFile(tmp / "local.bin", "keep me");
  std::wstring error;
  // 404 maps to NotFound with a single request, and the existing file is left as it was.
  EXPECT_EQ(Download("missing.zip", error), FetchResult::NotFound);
  EXPECT_EQ(error, L"HTTP 404");
  EXPECT_EQ(LocalContent(), "keep me");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DownloadTest, UnwritableTargetFailsAtOnce) {
  Publish("pkg.zip", Pattern(100));
  // The parent folder does not exist. The write failure is not retried, so the server sees one
  // request, and an empty progress function is accepted.
  const std::wstring target = Local("no-such-folder/local.bin");
  std::wstring error;
  EXPECT_EQ(client->DownloadToFile(FileUrl("pkg.zip"), target, {}, error), FetchResult::Failed);
  EXPECT_EQ(error.rfind(L"Failed to write file: " + target + L" - ", 0), 0u) << fw::WideToUtf8(error);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Whatever stands at the name that is not a regular file is refused with a
// clear error: a link is never followed (appended to, accepted as complete,
// or made to create its target), a FIFO or socket never opened or waited on.
TEST_F(DownloadTest, LinkOrSpecialFileAtTheNameIsRefusedNeverFollowed) {
  namespace fs = std::filesystem;
  const std::string content = Pattern(5000);
  Publish("pkg.zip", content);
  // outside holds the targets of the planted links. Comparing snapshots proves nothing there was
  // written, appended to or created, including new.bin for the dangling link.
  const std::string outside = tmp / "outside";
  fwtest::WriteFile(outside + "/part.bin", content.substr(0, 1000));
  fwtest::WriteFile(outside + "/whole.bin", content);
  fs::create_directories(outside + "/folder");
  // bind leaves a socket file at the path, and the descriptor is then closed. The path copy is
  // bounded to leave the terminating zero in sun_path.
  const auto bindSocket = [](const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the socket file stays, with nobody behind it
  };
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"link to a partial file",
       [&](const std::string& at) { fs::create_symlink(outside + "/part.bin", at); }},
      {"link to a complete copy",
       [&](const std::string& at) { fs::create_symlink(outside + "/whole.bin", at); }},
      {"dangling link", [&](const std::string& at) { fs::create_symlink(outside + "/new.bin", at); }},
      {"link to a folder",
       [&](const std::string& at) { fs::create_directory_symlink(outside + "/folder", at); }},
      {"folder", [](const std::string& at) { fs::create_directory(at); }},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"socket", bindSocket},
  };
  // Each entry outside with its type, mode and content.
  const auto snapshot = [&] {
    // Each path maps to type, permissions and, for regular files, content. symlink_status
    // describes a link itself rather than its target.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      const fs::file_status status = entry.symlink_status();
      entries[entry.path()] = std::to_string(static_cast<int>(status.type())) + ":" +
                              std::to_string(static_cast<unsigned>(status.permissions())) + ":" +
                              (fs::is_regular_file(status) ? fwtest::ReadFile(entry.path()) : "");
    }
    return entries;
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = tmp / "local.bin";
    // remove_all clears what the previous case planted, folders included, before the next case
    // plants its entry.
    fs::remove_all(at);
    c.plant(at);
    std::wstring error;
    FetchResult result;
    {
      // The watchdog lives only for the download's scope, and its label names the case being
      // tried, since a FIFO is one of them.
      const fwtest::Watchdog watchdog(std::string("the download onto a ") + c.what, std::chrono::seconds(60));
      result = Download("pkg.zip", error);
    }
    EXPECT_EQ(result, FetchResult::Failed);
    EXPECT_EQ(error, L"Failed to write file: " + Local("local.bin") +
                         L" - not a regular file (a link, folder or special file stands at its name)");
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(DownloadTest, EmptyFileIsCreated) {
  // An empty published file still has to produce an empty local.bin, not a missing one.
  Publish("empty.zip", "");
  fwtest::WriteFile(tmp / "other.bin", "");
  std::wstring error;
  EXPECT_EQ(Download("empty.zip", error), FetchResult::Ok) << fw::WideToUtf8(error);
  EXPECT_TRUE(std::filesystem::exists(tmp / "local.bin"));
  EXPECT_EQ(LocalContent(), "");
}

// Bounds: a hostile server cannot fill the disk nor keep a download going
// for ever; each case ends with its own text and without a retry storm.
TEST_F(DownloadTest, HostileSizesAreRefused) {
  Publish("pkg.zip", Pattern(5000));
  // The ceiling is 1 << 20 bytes, which the message shows as 1.0 MB. An endless body without a
  // length must stop there after one request.
  client->SetUnannouncedLengthCeiling(1u << 20);
  std::wstring error;

  // A body without a length that never ends stops at the ceiling, at once.
  server.AddFault({.endlessBody = true});
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Failed);
  EXPECT_EQ(error, L"Server sent more than 1.0 MB without announcing a length");
  EXPECT_LE(std::filesystem::file_size(tmp / "local.bin"), 1u << 20);
  EXPECT_EQ(server.Requests().size(), 1u);

  // A resumed body running past the length its range announced.
  fwtest::WriteFile(tmp / "local.bin", Pattern(1000));
  server.ClearRequests();
  // The resume asks from 1000 and the answered range announces a total of 5000, but 100000 extra
  // bytes follow. The file stays at most 5000 bytes and the request is not repeated.
  server.AddFault({.extraBytes = 100000});
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Failed);
  EXPECT_EQ(error, L"Server sent more than the announced 5 KB");
  EXPECT_LE(std::filesystem::file_size(tmp / "local.bin"), 5000u);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DownloadTest, StalledTransferIsRetriedThenFails) {
  Publish("pkg.zip", Pattern(5000));
  // The limit is 1024 bytes per second over 1000 ms. A trickle of 20 bytes per second stalls every
  // attempt, so there are three pauses and four requests.
  client->SetStallLimit(1024, std::chrono::milliseconds(1000));
  server.AddFault({.times = -1, .trickleBytesPerSecond = 20});
  std::wstring error;
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Failed);
  EXPECT_EQ(error, L"Transfer stalled: less than 1 KB/s for 1 s");
  EXPECT_EQ(pauses, (std::vector<long long>{1000, 2000, 3000}));
  // Each attempt resumed what the last one got.
  const auto ranges = RangesSent();
  ASSERT_EQ(ranges.size(), 4u);
  // The last request carries a range because earlier attempts had already written some bytes.
  EXPECT_NE(ranges.back(), "");
}

TEST_F(DownloadTest, AbortCheckCancelsAWaitingTransfer) {
  Publish("pkg.zip", Pattern(5000));
  // The server stays silent for 3000 ms while the abort check turns true after 300 ms. Finishing
  // within 2500 ms shows the check is consulted while the client waits for an answer.
  server.AddFault({.delayMs = 3000});  // no answer for a long time
  const auto start = std::chrono::steady_clock::now();
  client->SetAbortCheck(
      [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
  std::wstring error;
  EXPECT_EQ(Download("pkg.zip", error), FetchResult::Cancelled);
  EXPECT_EQ(error, L"Cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));

  std::string body;
  server.AddFault({.delayMs = 3000});
  const auto again = std::chrono::steady_clock::now();
  client->SetAbortCheck(
      [&] { return std::chrono::steady_clock::now() - again > std::chrono::milliseconds(300); });
  // GetToMemory reports the same abort as Failed, with the text Cancelled.
  EXPECT_EQ(client->GetToMemory(Url() + L"filelistv2.php?dir=/ApplicationUpdate/", body, error),
            FetchResult::Failed);
  EXPECT_EQ(error, L"Cancelled");
  // Clears the abort check so nothing later in this test is cancelled by the old deadline.
  client->SetAbortCheck({});
}

}  // namespace
