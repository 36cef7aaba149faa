#pragma once
// What the target folder means for a job. The window never lets the user
// choose between update and install: the folder decides.

#include <string>
#include <vector>

namespace fw {

enum class FolderState {
  None = 0,     // the folder field is empty
  Update = 1,   // holds one or both products' executables
  Install = 2,  // does not exist yet (under an existing folder) or is an empty folder
  Invalid = 3,  // relative path, unusable place, or a folder with other content
};

struct FolderEvaluation {
  FolderState state = FolderState::None;
  std::wstring statusText;
  std::vector<int> foundProducts;  // indices into the executable list, in order
};

// Decides the state of `folder` (already normalised). `exeNames` are the
// executables of the products that take part in the detection, in table
// order. `suggestionBase` only words the text for an empty folder field.
// Looks at the file system; never fails.
FolderEvaluation EvaluateFolder(const std::wstring& folder, const std::wstring& suggestionBase,
                                const std::vector<std::wstring>& exeNames);

// The first of base/id, base/id_2, base/id_3 ... at which nothing exists.
std::wstring SuggestFolderFor(const std::wstring& base, const std::wstring& productId);

// The nearest existing folder on the path (the path itself included), or
// empty text when none is (for example a relative path).
std::wstring NearestExistingFolder(const std::wstring& path);

}  // namespace fw
