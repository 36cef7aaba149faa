#pragma once
// The window's choices made from the command line: the folder decides
// between update and install, and whatever the options leave open gets the
// window's default (the newest version and build, the only machine
// configuration). Names given on the command line are matched against what
// the server publishes.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "choice/job_choice.h"
#include "cli/exit_codes.h"
#include "jobs/bad_builds.h"
#include "net/http_client.h"

namespace fw {

struct ChoiceOptions {
  bool install = false;  // the command: install, else update
  std::wstring folder;   // absolute and normalised (AbsoluteFolder)
  std::wstring product;  // id or display name; empty: from the folder
  std::wstring version;  // empty: the first listed (the newest available)
  std::wstring build;    // empty or "latest": the newest
  std::wstring config;   // empty: the only one, if exactly one
  bool beta = false;
  bool createDesktopShortcut = false;
  bool runWhenFinished = false;
  // Revoked builds and those marked bad on this machine: the newest build
  // that is neither is the default. A marked build named with `build` is
  // taken with a warning; a revoked one is refused.
  std::vector<BadBuild> badBuilds;
};

struct ChoiceResult {
  ExitCode failure = ExitCode::Done;  // Done: `choice` can start a job
  std::wstring error;                 // otherwise what is wrong and how to change it
  JobChoice choice;
  std::wstring warning;  // a build marked bad chosen by name all the same; empty otherwise
};

// Chooses as the window would. The channel lists read from the server are
// kept in `lists` (the choice points into it and into the client's product
// table, so both must outlive it); a failed read is logged through `log`
// with the window's "Could not read the list: " line.
ChoiceResult ChooseJob(const HttpClient& client, const ChoiceOptions& options,
                       std::map<std::wstring, PackageLists>& lists,
                       const std::function<void(const std::wstring&)>& log);

// The product by id or display name, letter case ignored; null when none.
const ProductInfo* FindProduct(const std::vector<ProductInfo>& products, const std::wstring& name);
// "Quarrix (Quarrix Designer), Tovenly": how the products are named on the command line.
std::wstring ProductNames(const std::vector<ProductInfo>& products);

// The path as given, made absolute against the current folder and normalised;
// empty text stays empty.
std::wstring AbsoluteFolder(const std::string& path);

}  // namespace fw
