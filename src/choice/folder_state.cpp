/*
 * Decides from the file system what a chosen target folder means for a job, and finds folders to
 * suggest. EvaluateFolder first notes which of the first two product executables stand in the
 * folder, then runs a fixed order of checks where the first case that holds sets both the state
 * and its status text. SuggestFolderFor and NearestExistingFolder only test paths and walk names
 * or parents; none of the functions creates anything.
 */
#include "choice/folder_state.h"

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

// Nothing exists at the path: it can only become a folder when the nearest
// existing thing above it is a folder (not a file, not nothing at all).
bool CanBeCreated(const std::wstring& folder) {
  // Walks up one parent at a time until something exists. For /a/b/c with /a a folder and /a/b
  // missing, it reaches /a and gives true; if /a is a file it gives false. Reaching the top with
  // nothing found, where the parent is empty or equal to the path, also gives false.
  std::wstring current = folder;
  while (!current.empty()) {
    const std::wstring parent = GetParentFolder(current);
    if (parent.empty() || parent == current) return false;
    if (PathExists(parent)) return FolderExists(parent);
    current = parent;
  }
  return false;
}

}  // namespace

FolderEvaluation EvaluateFolder(const std::wstring& folder, const std::wstring& suggestionBase,
                                const std::vector<std::wstring>& exeNames) {
  FolderEvaluation result;
  if (!folder.empty()) {
    // Only the first two executables are checked, and indices are pushed in order, so
    // foundProducts ends up as {}, {0}, {1} or {0, 1}.
    for (std::size_t i = 0; i < exeNames.size() && i < 2; ++i) {
      if (FileExists(JoinPath(folder, exeNames[i]))) result.foundProducts.push_back(static_cast<int>(i));
    }
  }

  // Returns a copy of result with state and text set, so each check below can end the function in
  // one line.
  auto decide = [&result](FolderState state, std::wstring text) {
    result.state = state;
    result.statusText = std::move(text);
    return result;
  };

  if (folder.empty() && suggestionBase.empty()) return decide(FolderState::None, L"Select a target folder.");
  if (folder.empty()) {
    return decide(FolderState::None, L"Select a program to install; a new folder will be suggested under " +
                                         suggestionBase + L".");
  }
  if (!IsAbsolutePath(folder)) {
    return decide(FolderState::Invalid,
                  L"Enter a full path (e.g. " + JoinPath(GetHomeFolder(), L"Quarrix") + L").");
  }
  // Executables are checked before anything else about the folder, so a folder holding a product's
  // executable counts as an update even when it also holds other files.
  if (result.foundProducts.size() == 1) {
    return decide(FolderState::Update,
                  exeNames[static_cast<std::size_t>(result.foundProducts[0])] + L" found \u2192 Update");
  }
  if (result.foundProducts.size() == 2) {
    return decide(FolderState::Update, L"Both programs found. Select the program to update.");
  }
  // A missing path is offered for install only when its nearest existing ancestor is a folder.
  if (!PathExists(folder)) {
    if (!CanBeCreated(folder)) return decide(FolderState::Invalid, L"Invalid path.");
    return decide(FolderState::Install, L"A new folder will be created \u2192 Install");
  }
  if (FolderExists(folder) && IsFolderEmpty(folder)) {
    return decide(FolderState::Install, L"Empty folder \u2192 Install");
  }
  // Reached by an existing folder that is not empty and holds neither executable, or by a file
  // standing at the path.
  return decide(FolderState::Invalid,
                L"Install is only allowed into a new or empty folder. Enter a new folder name, or use "
                L"[Browse...].");
}

std::wstring SuggestFolderFor(const std::wstring& base, const std::wstring& productId) {
  std::wstring candidate = JoinPath(base, productId);
  // The count starts at 2, so when base/id is taken the next tried is base/id_2, then base/id_3,
  // until a name with nothing at it is found.
  for (long long n = 2; PathExists(candidate); ++n) {
    candidate = JoinPath(base, FormatText(L"%s_%d", productId, n));
  }
  return candidate;
}

std::wstring NearestExistingFolder(const std::wstring& path) {
  std::wstring current = path;
  while (!current.empty()) {
    if (FolderExists(current)) return current;
    const std::wstring parent = GetParentFolder(current);
    // A parent equal to the path itself means the top was reached, which ends the walk with empty
    // text.
    current = parent == current ? std::wstring() : parent;
  }
  return {};
}

}  // namespace fw
