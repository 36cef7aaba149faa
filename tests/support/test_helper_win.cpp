// fetchwell_test_helper.exe: see helper_program_win.h.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One minute caps every window and sleep, so a helper a test forgets ends by itself.
constexpr UINT kSafetyMs = 60000;
constexpr UINT_PTR kSafetyTimer = 1;

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call, with no buffer, only measures the bytes; the length is passed explicitly, so
  // no terminating null is written.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                      nullptr);
  return bytes;
}

std::vector<std::wstring> Arguments() {
  int count = 0;
  // Splits with the Windows quoting rules; arguments[0] is the program itself, and the array is
  // freed once copied.
  wchar_t** raw = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments(raw, raw + count);
  LocalFree(raw);
  return arguments;
}

// Writes the text under a temporary name and renames it, so a waiting test
// never reads half of it.
bool WriteWhole(const std::wstring& path, const std::string& text) {
  // The temporary sits beside the target, so MoveFileExW renames rather than copies.
  const std::wstring temporary = path + L".partial";
  // Share mode 0 keeps other processes from opening the half-written file.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int Record(const std::vector<std::wstring>& arguments, std::size_t first, const std::wstring& file) {
  wchar_t folder[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  std::string text = ToUtf8(folder) + "\n";
  // Arguments "a b" and "" give "[a b]\n[]\n", so spaces and empty arguments stay visible.
  for (std::size_t i = first; i < arguments.size(); ++i) text += "[" + ToUtf8(arguments[i]) + "]\n";
  return WriteWhole(file, text) ? 0 : 2;
}

// Both kinds of window end the program on WM_CLOSE, so a close request that
// reaches a hidden window shows in the test.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // DestroyWindow leads to WM_DESTROY, whose quit code 0 marks an ordinary close.
      DestroyWindow(window);
      return 0;
    case WM_TIMER:
      // The only timer is the safety timer, and code 3 tells a time-out from a close.
      PostQuitMessage(3);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

int RunWindow(bool visible) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"FetchwellTestHelper";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Fetchwell test helper", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  // Exit code 2 when no window could be made.
  if (!window) return 2;
  if (visible) ShowWindow(window, SW_SHOWNORMAL);
  SetTimer(window, kSafetyTimer, kSafetyMs, nullptr);
  MSG message{};
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and either ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // After WM_QUIT, wParam holds the code given to PostQuitMessage: 0 after a close, 3 after the
  // timer.
  return static_cast<int>(message.wParam);
}

int RunAsInstaller(const std::vector<std::wstring>& arguments) {
  std::string text;
  // Starts at arguments[1], so "/install /quiet" is recorded as "/install /quiet", joined by
  // single spaces without quoting.
  for (std::size_t i = 1; i < arguments.size(); ++i) text += (i > 1 ? " " : "") + ToUtf8(arguments[i]);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  WriteWhole(std::wstring(self) + L".args", text);
  const wchar_t* code = _wgetenv(L"FETCHWELL_TEST_EXIT_CODE");
  // _wtoi gives 0 for text that is not a number.
  return code ? _wtoi(code) : 0;
}

// Tries to change the file as another program would: open it for writing,
// rename it (and back), delete it. Writes each attempt's error code (0 when
// it worked) as "write N\nrename N\ndelete N\n" to the result file.
int Tamper(const std::wstring& file, const std::wstring& result) {
  std::string text;
  // Allows every kind of sharing, so the open fails only when another handle refuses to share
  // writing or the file cannot be written.
  HANDLE writer =
      CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  // GetLastError is read before CloseHandle, so the code belongs to the failed open.
  text += "write " + std::to_string(writer == INVALID_HANDLE_VALUE ? GetLastError() : 0) + "\n";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  const std::wstring moved = file + L".moved";
  const bool renamed = MoveFileExW(file.c_str(), moved.c_str(), 0);
  text += "rename " + std::to_string(renamed ? 0 : GetLastError()) + "\n";
  // Renaming back lets the delete attempt act on the original name.
  if (renamed) MoveFileExW(moved.c_str(), file.c_str(), 0);
  // The delete comes last, since it removes the file when it succeeds.
  text += "delete " + std::to_string(DeleteFileW(file.c_str()) ? 0 : GetLastError()) + "\n";
  return WriteWhole(result, text) ? 0 : 2;
}

}  // namespace

int main() {
  const std::vector<std::wstring> arguments = Arguments();
  // Exit 1 means no mode, an unknown mode or the wrong number of arguments.
  if (arguments.size() < 2) return 1;
  const std::wstring& mode = arguments[1];
  if (mode == L"record" && arguments.size() >= 3) return Record(arguments, 3, arguments[2]);
  if (mode == L"sleep" && arguments.size() == 3) {
    const unsigned long ms = std::wcstoul(arguments[2].c_str(), nullptr, 10);
    // Capped at kSafetyMs: "sleep 90000" waits 60000 ms; text that is not a number gives 0 and
    // returns at once.
    Sleep(ms < kSafetyMs ? ms : kSafetyMs);
    return 0;
  }
  if (mode == L"window") return RunWindow(true);
  if (mode == L"hidden-window") return RunWindow(false);
  if (mode == L"/install") return RunAsInstaller(arguments);
  if (mode == L"tamper" && arguments.size() == 4) return Tamper(arguments[2], arguments[3]);
  return 1;
}
