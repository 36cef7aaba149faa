// The console settings the tool changes (UTF-8 output, virtual-terminal
// processing for colours) are put back, on a real console of Wine's: the
// console is shared with whoever started the tool.
#include <winsock2.h>
//
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cli/terminal.h"
#include "common/command_line.h"
#include "common/handles_win.h"
#include "common/text.h"
#include "support/scoped_env.h"

namespace fw {
namespace {

constexpr UINT kCallersCodePage = 850;

DWORD ModeOf(HANDLE console) {
  DWORD mode = 0;
  GetConsoleMode(console, &mode);
  return mode;
}

// A console of the test's own (it runs without one), its output set up as a
// caller's might be: code page 850, no virtual-terminal processing.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine gives a program started without a terminal a console that has
    // no code page; a new one has.
    if (GetConsoleOutputCP() == 0) {
      FreeConsole();
      ASSERT_TRUE(AllocConsole()) << GetLastError();
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    output_ =
        UniqueHandle(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(output_.IsValid()) << GetLastError();
    ASSERT_TRUE(SetConsoleOutputCP(kCallersCodePage));
    ASSERT_TRUE(SetConsoleMode(output_.Get(), ModeOf(output_.Get()) & ~ENABLE_VIRTUAL_TERMINAL_PROCESSING));
    callersMode_ = ModeOf(output_.Get());
  }

  void ExpectAsTheCallerLeftIt() {
    EXPECT_EQ(GetConsoleOutputCP(), kCallersCodePage);
    EXPECT_EQ(ModeOf(output_.Get()), callersMode_);
  }

  UniqueHandle output_;
  DWORD callersMode_ = 0;
  const fwtest::ScopedEnv noColour_{"NO_COLOR", nullptr};
  const fwtest::ScopedEnv term_{"TERM", nullptr};
};

TEST_F(ConsoleTest, EveryChangeIsPutBack) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(output_.Release()), 0);
  std::FILE* console = _fdopen(descriptor, "w");
  ASSERT_NE(console, nullptr);
  output_ = UniqueHandle(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));

  PrepareTerminal();
  EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  EXPECT_TRUE(WantsColour(console));
  EXPECT_TRUE(WantsColour(console));  // asked twice, saved once
  EXPECT_NE(ModeOf(output_.Get()) & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);

  RestoreTerminal();
  ExpectAsTheCallerLeftIt();
  // A second way out finds nothing left to undo.
  ASSERT_TRUE(SetConsoleOutputCP(437));
  RestoreTerminal();
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
  std::fclose(console);
}

// A loopback port that takes connections and never answers: the tool waits
// there until it is stopped.
class SilentServer {
 public:
  SilentServer() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(socket_, 4) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() {
    closesocket(socket_);
    WSACleanup();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int Port() const { return port_; }
  // True once a client is waiting to be taken.
  bool ClientWaits(int timeoutMs) const {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return select(0, &readable, nullptr, nullptr, &timeout) == 1;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK MatchSessionWindow(HWND window, LPARAM searchPointer) {
  auto* search = reinterpret_cast<WindowSearch*>(searchPointer);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (owner == search->pid && std::wstring(className) == L"FetchwellCliSession") search->found = window;
  return TRUE;
}

// The tool's hidden window that hears of the session's end.
HWND SessionWindowOf(DWORD pid) {
  WindowSearch search{pid, nullptr};
  EnumWindows(&MatchSessionWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The real tool on this console: every way out leaves it as the caller had it.
TEST_F(ConsoleTest, TheToolPutsTheConsoleBackOnEachWayOut) {
  const SilentServer server;
  ASSERT_NE(server.Port(), 0);
  // The build's path, as Wine shows the Linux file system.
  std::wstring tool = L"Z:" + Utf8ToWide(FETCHWELL_CLI_BINARY);
  for (wchar_t& c : tool) c = c == L'/' ? L'\\' : c;
  const struct {
    const char* way;
    std::wstring arguments;
    bool stop;
  } rows[] = {
      {"help", L"--help", false},
      {"failure", L"list --server https://localhost:1/", false},  // nothing listens there
      {"stop request", FormatText(L"list --server https://localhost:%d/", server.Port()), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.way);
    std::wstring commandLine = QuoteArgument(tool) + L" " + row.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = output_.Get();
    startup.hStdError = output_.Get();
    PROCESS_INFORMATION created{};
    // A group of its own, so that the stop request reaches the tool alone.
    ASSERT_TRUE(CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &created))
        << GetLastError();
    const UniqueHandle process(created.hProcess);
    CloseHandle(created.hThread);
    const auto ended = [&process] { return WaitForSingleObject(process.Get(), 60000) == WAIT_OBJECT_0; };
    if (row.stop) {
      // The stop comes as the end of the session; Wine refuses to send a
      // console's Ctrl+Break from here (invalid handle).
      const HWND window = server.ClientWaits(30000) ? SessionWindowOf(created.dwProcessId) : nullptr;
      if (!window) TerminateProcess(process.Get(), 9);
      ASSERT_NE(window, nullptr);
      PostMessageW(window, WM_ENDSESSION, TRUE, 0);
    }
    ASSERT_TRUE(ended());
    DWORD exitCode = 0;
    GetExitCodeProcess(process.Get(), &exitCode);
    if (row.stop) {
      EXPECT_EQ(exitCode, 3u);  // cancelled
    }
    ExpectAsTheCallerLeftIt();
  }
}

}  // namespace
}  // namespace fw
