#pragma once
// fetchwell_test_helper.exe, a small Windows program that the tests start as
// a real child process (built beside every test program). What it does
// depends on its first argument:
//   record FILE ARGS...   writes its working folder and then each argument as
//                         "[ARG]" lines (UTF-8) to FILE, written whole
//   sleep MS              waits MS milliseconds, exits 0
//   window                shows a top-level window; both windows end the
//                         program on WM_CLOSE
//   hidden-window         keeps a hidden window (which nobody should ask to close)
//   /install ...          as the VC++ redistributable is started: writes its
//                         arguments to EXE.args and exits with the code in
//                         FETCHWELL_TEST_EXIT_CODE (0 when unset)
//   tamper FILE RESULT    tries to open FILE for writing, rename it and
//                         delete it, and writes each attempt's error code
//                         ("write N", "rename N", "delete N"; 0: it worked)
//                         to RESULT
// Windows and sleeps end by themselves after a minute, so no test leaves one behind.
// Its version resource says 14.44.35211.7.

#include <string>

namespace fwtest {

// Full Windows path of fetchwell_test_helper.exe.
std::wstring HelperProgram();

// The content of a file that the helper writes whole, once it can be read
// (the rename that publishes it may still hold the file for a moment);
// empty text when that does not happen within timeoutMs.
std::string ReadWhenWritten(const std::wstring& path, int timeoutMs = 10000);

}  // namespace fwtest
