#pragma once
// Writing files so that nobody ever sees a half-written one: the data goes to
// a temporary name beside the target, which is then renamed over it.

#include <cstdint>
#include <cstdio>
#include <string>

namespace fw {

// Reads a whole (small) regular file; false when it cannot be read or the
// path is a link or a special file (a FIFO there never blocks the caller).
bool ReadFileBytes(const std::wstring& path, std::string& bytes);

// Writes bytes to path with the given permission bits, durably (the data
// and the rename reach the disk before it returns). On failure the target
// is unchanged, nothing is left behind and errorCode holds the system code.
bool WriteFileReplacing(const std::wstring& path, const std::string& bytes, unsigned mode,
                        std::uint32_t& errorCode);

// Copies source over target, keeping the source's permission bits. A running
// program may keep its old file: the target's name is given to the new copy.
bool CopyFileReplacing(const std::wstring& source, const std::wstring& target, std::uint32_t& errorCode);

// Gives path the name newPath, replacing a file of that name.
bool RenameReplacing(const std::wstring& path, const std::wstring& newPath, std::uint32_t& errorCode);

// Opens a file for appending bytes ("ab"), creating it; null when it cannot.
std::FILE* OpenFileForAppend(const std::wstring& path);

// Whether a program holds the file so that the system will not let it be
// replaced or removed: on Windows a running executable or a file opened
// without sharing (a probe for writing with read and write sharing fails
// with a sharing or lock violation). Never on Linux, where a new file may
// always take the name.
bool IsFileHeldByProgram(const std::wstring& path);

// Removes a file; a missing file is not an error. On Windows a read-only
// file loses the attribute first.
bool RemoveFile(const std::wstring& path);

}  // namespace fw
