/*
 * Runs an HTTPS repository server on cpp-httplib for tests: it serves files below
 * /ApplicationUpdate with its own Range handling, a folder listing at /filelistv2.php and a file
 * MD5 at /filemd5.php. Every request is recorded, then matched by substring of its target against
 * fault rules that can delay it, answer a fixed status, trickle, cut, lengthen, never end, or
 * misanswer ranges. Start binds and runs the accept loop on its own thread; Stop raises stopping
 * so content providers still sending return false, then stops and joins. Fault rules and request
 * records are shared with handler threads under one mutex.
 */
#include "repo_server/repo_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "repo_server/digest_cache.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRootPrefix = "/ApplicationUpdate";
// The largest slice a content provider sends per call, and the size of each block of zeros that
// Endless writes.
constexpr std::size_t kChunkBytes = 262144;

// Held through shared_ptr by the content providers, so the descriptor stays open after Handle
// returns and closes with the last copy of the provider.
struct Fd {
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// Text after "/ApplicationUpdate" ("" or "/..."); nullopt for any other path.
std::optional<std::string_view> BelowRoot(std::string_view path) {
  // Example: "/ApplicationUpdate/a/b" gives "/a/b" and "/ApplicationUpdate" gives "", while
  // "/ApplicationUpdateX" is refused by the next check.
  if (!path.starts_with(kRootPrefix)) return std::nullopt;
  path.remove_prefix(kRootPrefix.size());
  if (!path.empty() && path.front() != '/') return std::nullopt;
  return path;
}

// The file-system path for a repository path, or nullopt when it could lead
// outside the root: "." and ".." segments, backslashes, NUL bytes, or symbolic
// links whose target lies outside.
std::optional<fs::path> ResolveInside(const fs::path& root, std::string_view relative) {
  fs::path candidate = root;
  std::size_t start = 0;
  // The <= lets the segment after the final "/" be read; empty segments from "//" or a trailing
  // "/" are skipped, so an empty relative path resolves to root itself.
  while (start <= relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view segment = relative.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos ||
        segment.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    candidate /= std::string(segment);
  }
  std::error_code ec;
  // weakly_canonical resolves the links in the part of the path that exists, and root is canonical
  // too, so the component-wise prefix test compares like with like; a link under root pointing to
  // /etc resolves outside and is refused.
  const fs::path resolved = fs::weakly_canonical(candidate, ec);
  if (ec) return std::nullopt;
  const auto mismatch = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (mismatch.first != root.end()) return std::nullopt;
  return resolved;
}

// First byte of a single "bytes=N-" or "bytes=N-M" range; nullopt for anything else.
std::optional<std::uint64_t> RangeStart(const std::string& header) {
  // Only the start is parsed: "bytes=100-200" gives 100 just as "bytes=100-" does, while
  // "bytes=-5" (no digits) and any list with a comma give nullopt.
  if (!header.starts_with("bytes=") || header.find(',') != std::string::npos) return std::nullopt;
  std::uint64_t start = 0;
  std::size_t pos = 6;
  for (; pos < header.size() && header[pos] >= '0' && header[pos] <= '9'; ++pos) {
    start = start * 10 + static_cast<std::uint64_t>(header[pos] - '0');
  }
  if (pos == 6 || pos >= header.size() || header[pos] != '-') return std::nullopt;
  return start;
}

// One range asked for, inclusive, already fitted to the file.
struct AskedRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The ranges of a "bytes=" header other than the single "N-" that resumes a
// download: "a-b", "a-" and "-n" specs, comma-separated. nullopt when the
// header is not one; an empty list when none of them lies in the file.
std::optional<std::vector<AskedRange>> AskedRanges(const std::string& header, std::uint64_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::vector<AskedRange> ranges;
  std::size_t start = 6;
  while (start <= header.size()) {
    auto end = header.find(',', start);
    if (end == std::string::npos) end = header.size();
    std::string spec = header.substr(start, end - start);
    start = end + 1;
    // Only spaces before a spec are dropped; "0 -5" keeps a non-digit and makes the whole header
    // nullopt.
    spec.erase(0, spec.find_first_not_of(' '));
    const auto dash = spec.find('-');
    // An empty spec, as a trailing comma leaves, has no dash and rejects the whole header.
    if (dash == std::string::npos) return std::nullopt;
    const std::string a = spec.substr(0, dash);
    const std::string b = spec.substr(dash + 1);
    const auto number = [](const std::string& text) -> std::optional<std::uint64_t> {
      if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      return std::stoull(text);
    };
    // For a 1000-byte file, "bytes=0-99, -10, 990-2000" gives 0-99, 990-999 and 990-999; "-0" adds
    // nothing, and a spec whose first byte is at or past the end is dropped.
    if (a.empty()) {
      const auto suffix = number(b);
      if (!suffix) return std::nullopt;
      if (*suffix > 0 && size > 0) ranges.push_back({size - std::min(*suffix, size), size - 1});
      continue;
    }
    const auto first = number(a);
    const auto last = b.empty() ? std::optional<std::uint64_t>(size == 0 ? 0 : size - 1) : number(b);
    // A reversed spec such as "5-3" rejects the whole header, not just that spec.
    if (!first || !last || *last < *first) return std::nullopt;
    if (*first < size) ranges.push_back({*first, std::min(*last, size - 1)});
  }
  return ranges;
}

// A body made of texts and slices of one file, sent as one stream.
struct BodyPart {
  std::string text;             // sent as is when not empty
  std::uint64_t fileFirst = 0;  // otherwise this slice of the file
  std::uint64_t length = 0;
};

}  // namespace

struct RepoServer::Impl {
  std::string rootDir;
  std::string tlsDir;
  TlsFiles tls;
  fs::path root;  // canonical
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  DigestCache digests;
  std::string host;
  int port = 0;

  std::atomic<bool> stopping{false};  // ends the answers that would never end by themselves
  // Guards faults and requests, which handler threads and the test's own thread both touch.
  mutable std::mutex mutex;
  std::vector<FaultRule> faults;
  std::vector<RequestRecord> requests;

  std::optional<FaultRule> TakeFault(const std::string& target, const std::string& range) {
    // Ranges are counted by commas: "bytes=0-1,4-5" asks for two, an absent header for none.
    const auto rangesAsked = range.empty() ? 0 : std::count(range.begin(), range.end(), ',') + 1;
    std::lock_guard lock(mutex);
    for (auto& rule : faults) {
      // times 0 marks a spent rule; a negative times is never decremented, so such a rule matches
      // every time.
      if (rule.times == 0 || target.find(rule.match) == std::string::npos) continue;
      // A rule with mostRanges matches only requests asking more ranges than it allows: with
      // mostRanges 2, a request for two ranges passes over it and one for three matches.
      if (rule.mostRanges > 0 && rangesAsked <= rule.mostRanges) continue;
      if (rule.times > 0) --rule.times;
      // Rules are tried in the order added and a copy of the first match is returned, while the
      // decremented count stays in the list.
      return rule;
    }
    return std::nullopt;
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    // The library would apply ranges to whatever the handler answers; this
    // server answers ranges itself (and misanswers them on purpose in tests).
    const_cast<httplib::Request&>(req).ranges.clear();
    std::string target = req.path;
    // Rebuilds the target with its query, such as "/filelistv2.php?dir=/ApplicationUpdate/x", so
    // rules and records can match on parameters; they come in the order req.params holds them.
    for (const auto& [key, value] : req.params) {
      target += (target.size() == req.path.size() ? "?" : "&") + key + "=" + value;
    }
    {
      std::lock_guard lock(mutex);
      // Recorded before any fault is looked up, so faulted requests are recorded too.
      requests.push_back({target, req.get_header_value("Range")});
    }
    // With no match a default-built rule applies, and every check below reads its fields.
    const FaultRule fault = TakeFault(target, req.get_header_value("Range")).value_or(FaultRule{});
    if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    // A status fault replaces the whole answer, for files as for the listing and MD5 endpoints.
    if (fault.status != 0) {
      res.status = fault.status;
      res.set_content(fault.body, "text/plain");
      return;
    }
    if (req.path == "/filelistv2.php" || req.path == "/filemd5.php") {
      if (req.path == "/filelistv2.php") {
        ServeListing(req.get_param_value("dir"), res);
      } else {
        ServeMd5(req.get_param_value("FilePath"), res);
      }
      // Trickle reshapes an answer already built, which is why it runs after the listing or MD5 is
      // made.
      if (fault.trickleBytesPerSecond > 0) Trickle(res, fault.trickleBytesPerSecond);
      return;
    }
    // A path of just "/ApplicationUpdate" falls through to the 404 below.
    if (const auto below = BelowRoot(req.path); below && !below->empty())
      return ServeFile(*below, req, fault, res);
    Answer(res, 404, "Not found");
  }

  // Sends an answer already made one byte at a time, as a server on a bad
  // line would.
  void Trickle(httplib::Response& res, int bytesPerSecond) {
    // The body moves into a shared string so every copy of the provider reads the same bytes; at
    // 100 bytes a second each byte waits 10 ms.
    auto body = std::make_shared<std::string>(std::move(res.body));
    const std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    const auto pause = std::chrono::microseconds(1000000 / bytesPerSecond);
    res.set_content_provider(body->size(), type.c_str(),
                             [this, body, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (stopping.load()) return false;
                               std::this_thread::sleep_for(pause);
                               // One byte per call at the offset httplib asks for, so httplib
                               // keeps calling until the announced size has been sent.
                               return sink.write(body->data() + offset, 1);
                             });
  }

  // A body with no length that goes on for ever.
  void Endless(httplib::Response& res) {
    res.status = 200;
    // Chunked with no length, so the client can only stop reading; only stopping or a failed write
    // ends it.
    res.set_chunked_content_provider("application/octet-stream",
                                     [this](std::size_t, httplib::DataSink& sink) {
                                       if (stopping.load()) return false;
                                       static const std::vector<char> zeros(kChunkBytes);
                                       return sink.write(zeros.data(), zeros.size());
                                     });
  }

  static void Answer(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain");
  }

  void ServeListing(const std::string& dir, httplib::Response& res) {
    const auto below = BelowRoot(dir);
    const auto folder = below ? ResolveInside(root, *below) : std::nullopt;
    if (!folder) return Answer(res, 403, "Forbidden");
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that is missing lists empty, so clients fall back to shared folders.
    if (fs::is_directory(*folder, ec)) {
      // Names are not filtered, so the publisher's "@" files and hidden names are listed too.
      for (const auto& entry : fs::directory_iterator(*folder, ec)) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    // For a folder holding b and a the body is "FileList\na\nb\n"; a missing folder gives
    // "FileList\n" alone.
    std::string body = "FileList\n";
    for (const auto& name : names) body += name + "\n";
    res.status = 200;
    res.set_content(body, "text/plain; charset=utf-8");
  }

  void ServeMd5(const std::string& filePath, httplib::Response& res) {
    const auto below = BelowRoot(filePath);
    const auto file = below ? ResolveInside(root, *below) : std::nullopt;
    if (!file) return Answer(res, 403, "Forbidden");
    std::error_code ec;
    // The path is already resolved, so folders and missing files both get 404 here.
    if (!fs::is_regular_file(*file, ec)) return Answer(res, 404, "Not found");
    const std::string md5 = digests.Md5(file->string());
    // An empty digest from the cache is taken to mean the file could not be read.
    if (md5.empty()) return Answer(res, 500, "Cannot read file");
    res.status = 200;
    res.set_content(md5, "text/plain");
  }

  void ServeFile(std::string_view relative, const httplib::Request& req, const FaultRule& rule,
                 httplib::Response& res) {
    const std::string rangeHeader = req.get_header_value("Range");
    FaultRule fault = rule;
    // TakeFault returns a rule with mostRanges only when the request asked for more ranges than it
    // allows, so Whole here means this request gets the whole file.
    if (rule.mostRanges > 0 && rule.overRanges == FaultRule::OverRanges::Whole) fault.ignoreRange = true;
    const auto file = ResolveInside(root, relative);
    if (!file) return Answer(res, 403, "Forbidden");
    auto in = std::make_shared<Fd>(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (in->fd < 0 || ::fstat(in->fd, &info) != 0 || !S_ISREG(info.st_mode))
      return Answer(res, 404, "Not found");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Checked after the file is opened, so a missing file still gets 404 rather than an endless
    // body.
    if (fault.endlessBody) return Endless(res);

    // "bytes=100-" stays on the single-range path below, while "bytes=100-200" and "bytes=-5" go
    // to ServeRanges; a header AskedRanges cannot read, such as "bytes=abc", falls through with no
    // start and gets the whole file with 200.
    std::optional<std::uint64_t> start = fault.ignoreRange ? std::nullopt : RangeStart(rangeHeader);
    // Bounded and multiple ranges are answered apart; "N-" keeps the path
    // (and the faults) that resumed downloads are tested with.
    if (!fault.ignoreRange && fault.rangeStart < 0 && !rangeHeader.empty() &&
        (!start || rangeHeader.back() != '-')) {
      if (const auto ranges = AskedRanges(rangeHeader, size))
        return ServeRanges(in, size, *ranges, fault, res);
    }
    // A forced start applies even past the end of the file and skips the 416 below; the body is
    // then empty, since first is clamped to size.
    if (fault.rangeStart >= 0) start = static_cast<std::uint64_t>(fault.rangeStart);
    if (start && *start >= size && fault.rangeStart < 0) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    std::uint64_t first = 0;
    if (start) {
      // Content-Range runs from first to the last byte: for a 1000-byte file and "bytes=100-" it
      // reads "bytes 100-999/1000".
      first = std::min(*start, size);
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(size == 0 ? 0 : size - 1) + "/" +
                                          std::to_string(size));
    } else {
      res.status = 200;
    }
    const std::int64_t dropAfter = fault.dropAfterBytes;
    if (fault.extraBytes > 0) {
      // Without a length of its own the body can run past the announced range.
      const std::uint64_t length = size - first + static_cast<std::uint64_t>(fault.extraBytes);
      res.set_chunked_content_provider(
          "application/octet-stream",
          [in, first, length, sent = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            if (sent >= length) {
              sink.done();
              return true;
            }
            // Filled with 'X' first, so wherever pread finds no file bytes the 'X' remains; with
            // 10 bytes left and 5 extra, 15 bytes go out and the last 5 are 'X'. sent counts the
            // whole buffer whatever pread returned.
            std::vector<char> buffer(std::min<std::uint64_t>(kChunkBytes, length - sent), 'X');
            const ssize_t got =
                ::pread(in->fd, buffer.data(), buffer.size(), static_cast<off_t>(first + sent));
            sent += buffer.size();
            return got >= 0 && sink.write(buffer.data(), buffer.size());
          });
      return;
    }
    const int trickle = fault.trickleBytesPerSecond;
    const int chunkDelayMs = fault.chunkDelayMs;
    // offset counts bytes of this body, so the file is read at first + offset.
    auto provide = [this, in, first, dropAfter, trickle, chunkDelayMs](std::size_t offset, std::size_t length,
                                                                       httplib::DataSink& sink) {
      if (stopping.load()) return false;
      if (chunkDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chunkDelayMs));
      std::size_t want = std::min(length, kChunkBytes);
      if (trickle > 0) {
        // With trickle each call sleeps first and then sends a single byte.
        std::this_thread::sleep_for(std::chrono::microseconds(1000000 / trickle));
        want = 1;
      }
      if (dropAfter >= 0) {
        if (offset >= static_cast<std::size_t>(dropAfter)) return false;  // cut the connection
        // With dropAfter 1000, the first call sends 1000 bytes and the next one returns false.
        want = std::min(want, static_cast<std::size_t>(dropAfter) - offset);
      }
      std::vector<char> buffer(want);
      const ssize_t got = ::pread(in->fd, buffer.data(), want, static_cast<off_t>(first + offset));
      if (got <= 0) return false;
      return sink.write(buffer.data(), static_cast<std::size_t>(got));
    };
    // The announced length is the whole rest of the file even when dropAfter or stopping ends the
    // body sooner.
    res.set_content_provider(static_cast<std::size_t>(size - first), "application/octet-stream", provide);
  }

  // A 206 answer to bounded or multiple ranges: one range as is, several as
  // multipart/byteranges. The misanswer fault shifts every Content-Range by
  // one byte while sending the bytes asked for.
  void ServeRanges(const std::shared_ptr<Fd>& in, std::uint64_t size, const std::vector<AskedRange>& ranges,
                   const FaultRule& fault, httplib::Response& res) {
    // An empty list means no spec lay in the file; Refuse answers 416 even to ranges that do.
    if (ranges.empty() || (fault.mostRanges > 0 && fault.overRanges == FaultRule::OverRanges::Refuse)) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    const std::uint64_t shift = fault.misanswerRanges ? 1 : 0;
    const auto rangeText = [&](const AskedRange& range) {
      return "bytes " + std::to_string(range.first + shift) + "-" + std::to_string(range.last + shift) + "/" +
             std::to_string(size);
    };
    auto parts = std::make_shared<std::vector<BodyPart>>();
    std::string type = "application/octet-stream";
    // FirstOnly sends a plain single-range answer for the first range, however many were asked.
    if (ranges.size() == 1 ||
        (fault.mostRanges > 0 && fault.overRanges == FaultRule::OverRanges::FirstOnly)) {
      res.set_header("Content-Range", rangeText(ranges.front()));
      parts->push_back({{}, ranges.front().first, ranges.front().last - ranges.front().first + 1});
    } else {
      const std::string boundary = "fetchwell-byteranges-7d1c";
      type = "multipart/byteranges; boundary=" + boundary;
      for (const AskedRange& range : ranges) {
        const std::string head =
            "\r\n--" + boundary +
            "\r\nContent-Type: application/octet-stream\r\nContent-Range: " + rangeText(range) + "\r\n\r\n";
        // Each range becomes a text part with its boundary and headers followed by a file slice;
        // the closing boundary comes last, and total sums every part so the announced length is
        // exact.
        parts->push_back({head, 0, head.size()});
        parts->push_back({{}, range.first, range.last - range.first + 1});
      }
      const std::string tail = "\r\n--" + boundary + "--\r\n";
      parts->push_back({tail, 0, tail.size()});
    }
    std::uint64_t total = 0;
    for (const BodyPart& part : *parts) total += part.length;
    res.status = 206;
    const std::int64_t dropAfter = fault.dropAfterBytes;
    const int chunkDelayMs = fault.chunkDelayMs;
    res.set_content_provider(
        static_cast<std::size_t>(total), type.c_str(),
        [this, in, parts, dropAfter, chunkDelayMs](std::size_t offset, std::size_t length,
                                                   httplib::DataSink& sink) {
          if (stopping.load()) return false;
          if (chunkDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chunkDelayMs));
          // Here dropAfter counts body bytes with the boundary text included, not file bytes only.
          if (dropAfter >= 0 && offset >= static_cast<std::size_t>(dropAfter)) return false;
          std::uint64_t partStart = 0;
          for (const BodyPart& part : *parts) {
            // Finds the part that holds offset: with parts of 80, 100, 80, 100 and 30 bytes,
            // offset 150 falls 70 bytes into the second, and at most 30 bytes are sent, so one
            // call never crosses a part.
            if (offset >= partStart + part.length) {
              partStart += part.length;
              continue;
            }
            const std::uint64_t within = offset - partStart;
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
                {part.length - within, length, static_cast<std::uint64_t>(kChunkBytes)}));
            if (dropAfter >= 0) want = std::min(want, static_cast<std::size_t>(dropAfter) - offset);
            if (!part.text.empty()) return sink.write(part.text.data() + within, want);
            std::vector<char> buffer(want);
            const ssize_t got =
                ::pread(in->fd, buffer.data(), want, static_cast<off_t>(part.fileFirst + within));
            if (got <= 0) return false;
            return sink.write(buffer.data(), static_cast<std::size_t>(got));
          }
          return false;
        });
  }
};

RepoServer::RepoServer(std::string rootDir, std::string tlsDir) : impl_(std::make_unique<Impl>()) {
  impl_->rootDir = std::move(rootDir);
  impl_->tlsDir = std::move(tlsDir);
}

RepoServer::RepoServer(std::string rootDir, const TlsFiles& files) : impl_(std::make_unique<Impl>()) {
  impl_->rootDir = std::move(rootDir);
  impl_->tls = files;
}

RepoServer::~RepoServer() { Stop(); }

bool RepoServer::Start(const std::string& host, int port, std::string* error) {
  std::string ignored;
  // error may be null; messages then go to a local string that is thrown away.
  std::string& message = error ? *error : ignored;
  Impl& impl = *impl_;
  if (impl.server) {
    message = "already running";
    return false;
  }
  // With a TLS folder the files come from EnsureTlsFiles; otherwise tls is the set given to the
  // constructor.
  if (!impl.tlsDir.empty() && !EnsureTlsFiles(impl.tlsDir, impl.tls, message)) return false;
  std::error_code ec;
  fs::create_directories(impl.rootDir, ec);  // tests publish files after starting
  // root is kept canonical so ResolveInside can compare resolved paths against it.
  impl.root = fs::canonical(impl.rootDir, ec);
  if (ec || !fs::is_directory(impl.root, ec)) {
    message = "not a folder: " + impl.rootDir;
    return false;
  }
  // A client that hangs up mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  impl.server = std::make_unique<httplib::SSLServer>(impl.tls.certFile.c_str(), impl.tls.keyFile.c_str());
  if (!impl.server->is_valid()) {
    impl.server.reset();
    message = "cannot load the certificate or key";
    return false;
  }
  // Small answers go out at once instead of waiting for the client's delayed
  // acknowledgement (about 40 ms a request on loopback otherwise).
  impl.server->set_tcp_nodelay(true);
  // Every GET goes through Handle; the lambda holds a reference to impl, which impl_ owns and the
  // destructor's Stop outlives.
  impl.server->Get(".*",
                   [&impl](const httplib::Request& req, httplib::Response& res) { impl.Handle(req, res); });
  // Port 0 asks for any free port and bind_to_any_port returns the one taken; a bound value that
  // is not positive counts as failure.
  const int bound =
      port == 0 ? impl.server->bind_to_any_port(host) : (impl.server->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    impl.server.reset();
    message = "cannot listen on " + host + ":" + std::to_string(port);
    return false;
  }
  impl.host = host;
  impl.port = bound;
  // Cleared again so a server that was stopped before can be started afresh.
  impl.stopping = false;
  impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
  impl.digests.Precompute(impl.root.string());
  // stop() only reaches a server whose accept loop runs: one stopped earlier
  // would go on listening for ever, so Start returns once the loop is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // After 10 seconds Start returns true anyway, with the loop possibly not yet up.
  while (!impl.server->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RepoServer::Stop() {
  // The digest cache is stopped even when the server never started.
  impl_->digests.Stop();
  if (!impl_->server) return;
  // Set before stop, so providers still sending, such as Endless or a trickle, return false
  // instead of running on.
  impl_->stopping = true;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Reset so Start can run again, and a second Stop then only stops the digests.
  impl_->server.reset();
}

int RepoServer::Port() const { return impl_->port; }

std::string RepoServer::BaseUrl() const {
  return "https://" + impl_->host + ":" + std::to_string(impl_->port) + "/";
}

std::string RepoServer::CaFile() const { return impl_->tls.caFile; }

void RepoServer::AddFault(const FaultRule& rule) {
  std::lock_guard lock(impl_->mutex);
  // Appended, so a rule added earlier for the same target is tried first.
  impl_->faults.push_back(rule);
}

void RepoServer::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<RequestRecord> RepoServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy taken under the lock, so the caller can read it while requests keep arriving.
  return impl_->requests;
}

void RepoServer::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace fw
