#pragma once
// The one pattern of every temporary name Fetchwell writes beside a target
// (extracted files, backups, updater copies, journals): ".fw-" + 16 hex
// digits + ".tmp". Leftovers of a crash are found by this pattern alone, so
// nothing else may use it and nothing of Fetchwell's may deviate from it.

#include <string>
#include <string_view>

namespace fw {

// A fresh name of the pattern (random, so two writers never pick the same).
std::wstring MakeTemporaryName();
std::string MakeTemporaryNameUtf8();

// True for a name (not a path) of the pattern, also with the "." and six
// letters or digits that libzip appends to the name it writes a zip through.
bool IsTemporaryName(std::wstring_view name);
bool IsTemporaryNameUtf8(std::string_view name);

}  // namespace fw
