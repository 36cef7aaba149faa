/*
 * Turns the command-line options into a JobChoice in the window's order: the product name is
 * checked, the folder is evaluated and decides between update and install, then the version, the
 * channel's package lists, the build and, for an install, the machine config are picked, and
 * CanStartJob has the last word. Each step that fails returns at once through Refuse, with Usage
 * where the command line must name something more and Failed otherwise. The lists read from the
 * server are cached in the caller's map and the choice points into it and into the client's
 * product table.
 */
#include "cli/cli_choice.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "choice/way_back.h"
#include "common/fs_path.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

// The choice stays default-built; callers look only at failure and error.
ChoiceResult Refuse(ExitCode code, std::wstring error) {
  ChoiceResult result;
  result.failure = code;
  result.error = std::move(error);
  return result;
}

std::wstring WithoutZip(const std::wstring& fileName) {
  // The size test keeps a name that is only ".zip" from becoming empty; "pkg.ZIP" gives "pkg".
  if (fileName.size() > 4 && EqualsIgnoringCase(fileName.substr(fileName.size() - 4), L".zip")) {
    return fileName.substr(0, fileName.size() - 4);
  }
  return fileName;
}

// A package named by its file name, with or without ".zip": the exact name
// first, then letter case ignored.
int FindPackage(const std::vector<BuildInfo>& packages, const std::wstring& name,
                const std::function<std::wstring(const BuildInfo&)>& shownAs) {
  // The exact pass comes first so that an exact match wins over a case-insensitive one listed
  // earlier; the second pass also accepts the package's own name when it has one and the text
  // shownAs gives. -1 when no pass matches.
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (packages[i].fileName == name || WithoutZip(packages[i].fileName) == name) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const BuildInfo& p = packages[i];
    if (EqualsIgnoringCase(p.fileName, name) || EqualsIgnoringCase(WithoutZip(p.fileName), name) ||
        (!p.name.empty() && EqualsIgnoringCase(p.name, name)) || EqualsIgnoringCase(shownAs(p), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::wstring Listed(const std::vector<BuildInfo>& packages,
                    const std::function<std::wstring(const BuildInfo&)>& shownAs) {
  std::wstring text;
  // Each item on its own indented line, to follow a colon in an error message.
  for (const BuildInfo& package : packages) text += L"\n  " + shownAs(package);
  return text;
}

std::wstring VersionText(const VersionInfo& version) {
  // The label when there is one, else the key; an unavailable version with label "V12" gives "V12
  // (coming soon)".
  return (version.label.empty() ? version.key : version.label) +
         (version.available ? L"" : L" (coming soon)");
}

const VersionInfo* FindVersion(const ProductInfo& product, const std::wstring& name) {
  for (const VersionInfo& version : product.versions) {
    // The last test lets "12" find the label "V12"; the first version in the product's order that
    // matches wins.
    if (EqualsIgnoringCase(version.key, name) || EqualsIgnoringCase(version.label, name) ||
        EqualsIgnoringCase(version.label, L"V" + name)) {
      return &version;
    }
  }
  return nullptr;
}

// Decides the product from the folder's state and the --product option.
ChoiceResult ChooseProduct(const HttpClient& client, const ChoiceOptions& options,
                           const FolderEvaluation& folder, const ProductInfo* named) {
  const std::vector<ProductInfo>& products = client.Products();
  ChoiceResult result;
  // Invalid and None folders are refused whatever the command; every other state is treated as an
  // install below.
  if (folder.state == FolderState::Invalid || folder.state == FolderState::None) {
    return Refuse(ExitCode::Failed, options.folder + L": " + folder.statusText);
  }
  if (folder.state == FolderState::Update) {
    if (options.install) {
      return Refuse(ExitCode::Failed, options.folder + L": " + folder.statusText +
                                          L"\nAn installed program is updated: use fetchwell-cli update.");
    }
    std::vector<const ProductInfo*> found;
    // foundProducts holds indexes into the client's product table, the same table `named` points
    // into, so the products can be compared by pointer.
    for (int index : folder.foundProducts) found.push_back(&products[static_cast<std::size_t>(index)]);
    if (found.size() == 1) {
      if (named != nullptr && named != found.front()) {
        return Refuse(ExitCode::Failed, options.folder + L" holds " + found.front()->exeName + L", not " +
                                            named->exeName + L".");
      }
      result.choice.product = found.front();
    } else if (named == nullptr) {
      return Refuse(ExitCode::Usage,
                    folder.statusText + L"\nName it with --product: " + ProductNames(products) + L".");
    } else {
      result.choice.product = named;
    }
  } else {
    if (!options.install) {
      return Refuse(ExitCode::Failed,
                    options.folder + L": " + folder.statusText +
                        L"\nNo program is installed there to update: use fetchwell-cli install.");
    }
    if (named == nullptr) {
      return Refuse(ExitCode::Usage,
                    L"Select a program to install with --product: " + ProductNames(products) + L".");
    }
    result.choice.product = named;
  }
  // Reached only when a product was set on each remaining path.
  result.choice.folderState = folder.state;
  result.choice.statusText = folder.statusText;
  result.choice.targetFolder = options.folder;
  return result;
}

}  // namespace

const ProductInfo* FindProduct(const std::vector<ProductInfo>& products, const std::wstring& name) {
  for (const ProductInfo& product : products) {
    if (EqualsIgnoringCase(product.id, name) || EqualsIgnoringCase(product.displayName, name))
      return &product;
  }
  return nullptr;
}

std::wstring ProductNames(const std::vector<ProductInfo>& products) {
  std::wstring text;
  for (const ProductInfo& product : products) {
    if (!text.empty()) text += L", ";
    text += product.id;
    if (product.displayName != product.id) text += L" (" + product.displayName + L")";
  }
  return text;
}

std::wstring AbsoluteFolder(const std::string& path) {
  const std::wstring text = SystemBytesToWide(path);
  if (Trim(text).empty()) return {};
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(ToFsPath(text), error);
  if (error) return NormalizePath(text);
  return NormalizePath(FromFsPath(absolute.lexically_normal()));
}

ChoiceResult ChooseJob(const HttpClient& client, const ChoiceOptions& options,
                       std::map<std::wstring, PackageLists>& lists,
                       const std::function<void(const std::wstring&)>& log) {
  const std::vector<ProductInfo>& products = client.Products();
  const ProductInfo* named = nullptr;
  if (!options.product.empty()) {
    // An unknown product name is a usage error before the folder is looked at.
    named = FindProduct(products, options.product);
    if (named == nullptr) {
      return Refuse(ExitCode::Usage,
                    L"Unknown program " + options.product + L": " + ProductNames(products) + L".");
    }
  }
  if (options.folder.empty()) return Refuse(ExitCode::Usage, L"--prog-path names no folder.");
  std::vector<std::wstring> exeNames;
  for (const ProductInfo& product : products) exeNames.push_back(product.exeName);
  // Every product's executable name is passed, so the folder evaluation can tell which products
  // the folder holds.
  const FolderEvaluation folder = EvaluateFolder(options.folder, L"", exeNames);

  ChoiceResult result = ChooseProduct(client, options, folder, named);
  if (result.failure != ExitCode::Done) return result;
  JobChoice& choice = result.choice;
  // Safe to dereference: ChooseProduct sets the product on every path that does not fail.
  const ProductInfo& product = *choice.product;

  if (product.versions.empty()) {
    return Refuse(ExitCode::Failed,
                  L"No version of " + product.displayName + L" is published on the server.");
  }
  // Without --version the first listed version is taken; if that one is unavailable the check
  // below refuses it all the same.
  choice.version =
      options.version.empty() ? &product.versions.front() : FindVersion(product, options.version);
  if (choice.version == nullptr) {
    std::wstring known;
    // The error lists every version the product publishes, unavailable ones marked.
    for (const VersionInfo& version : product.versions) known += L"\n  " + VersionText(version);
    return Refuse(ExitCode::Failed, L"No version " + options.version + L" of " + product.displayName +
                                        L" on the server:" + known);
  }
  const VersionInfo& version = *choice.version;
  if (!version.available)
    return Refuse(ExitCode::Failed, VersionText(version) + L": The selected version is not available yet.");

  choice.beta = options.beta;
  // The cache key depends on version and channel, so each list is read from the server once per
  // call site's map; std::map keeps its elements in place, so the pointer stored in the choice
  // stays valid when later keys are added.
  const std::wstring key = ChannelKey(version, options.beta);
  if (!lists.contains(key)) {
    PackageLists read;
    std::wstring error;
    if (!client.ReadChannelLists(product, version,
                                 options.beta ? ReleaseChannel::Beta : ReleaseChannel::Stable, read, error)) {
      log(L"Could not read the list: " + error);
      return Refuse(ExitCode::Failed, L"Could not read the list from the server.\n" + error);
    }
    lists.emplace(key, std::move(read));
  }
  choice.lists = &lists.at(key);
  const PackageLists& channel = *choice.lists;
  const std::wstring where =
      product.displayName + L" " + VersionText(version) + (options.beta ? L" (beta)" : L"");
  // The beta channel must say it has builds and hold at least one; a stable channel only needs
  // one.
  if (options.beta && (!channel.hasBuilds || channel.builds.empty())) {
    return Refuse(ExitCode::Failed, where + L" has no beta build.");
  }
  if (channel.builds.empty())
    return Refuse(ExitCode::Failed, where + L": No application build is published on the server.");

  const auto fileNameOf = [](const BuildInfo& build) { return build.fileName; };
  // A build is looked up among the revoked and marked builds by product id, version key and
  // channel.
  const auto badOf = [&](const BuildInfo& build) {
    return FindBadOffered(options.badBuilds, product.id, version.key, options.beta, build);
  };
  // "latest" means the same as no --build.
  if (options.build.empty() || options.build == L"latest") {
    // A bad build is passed over until a newer one appears.
    choice.buildIndex =
        DefaultBuildIndex(channel, [&](const BuildInfo& build) { return badOf(build) != nullptr; });
    if (choice.buildIndex < 0)
      return Refuse(ExitCode::Failed, where +
                                          L": every published build is revoked or marked bad on this "
                                          L"machine; a marked one can be named with --build.");
  } else {
    choice.buildIndex = FindPackage(channel.builds, options.build, fileNameOf);
    if (const Revocation* revoked =
            choice.buildIndex < 0 ? FindRevokedBuild(channel, options.build) : nullptr) {
      return Refuse(ExitCode::Failed, L"The build " + GetFileNamePart(revoked->path) + L" of " + where +
                                          L" is " + RevocationText(*revoked) + L"; it is not installed.");
    }
    if (choice.buildIndex < 0) {
      return Refuse(ExitCode::Failed, L"No build " + options.build + L" in " + where + L"; published:" +
                                          Listed(channel.builds, fileNameOf));
    }
    // A named build can still be bad: a revoked one is refused, a marked one goes ahead with the
    // warning in the result.
    if (const BadBuild* bad = badOf(channel.builds[static_cast<std::size_t>(choice.buildIndex)])) {
      if (bad->why == BadBuildWhy::Revoked)
        return Refuse(ExitCode::Failed, BadOfferedText(*bad) + L"; a revoked build is never installed.");
      result.warning = ChosenBadBuildText(*bad);
    }
  }

  // Machine configs matter only for an install; an update keeps the folder's config.
  if (choice.folderState == FolderState::Install) {
    if (!options.config.empty()) {
      if (channel.configs.empty()) {
        return Refuse(ExitCode::Failed, L"No machine config is published for " + where + L".");
      }
      // Configs are matched by file name and by the text ConfigItemText shows, as listed in the
      // error.
      choice.configIndex = FindPackage(channel.configs, options.config, ConfigItemText);
      if (choice.configIndex < 0) {
        return Refuse(ExitCode::Failed, L"No machine config " + options.config + L" for " + where +
                                            L"; published:" + Listed(channel.configs, ConfigItemText));
      }
    } else if (channel.configs.size() == 1) {
      choice.configIndex = 0;
    } else if (channel.configs.size() > 1) {
      return Refuse(ExitCode::Usage, L"Select a machine config with --config; " + where + L" offers:" +
                                         Listed(channel.configs, ConfigItemText));
    }
  }
  choice.createDesktopShortcut = options.createDesktopShortcut;
  choice.runWhenFinished = options.runWhenFinished;

  std::wstring reason;
  // The same final test the window uses; its reason becomes the error with status Failed.
  if (!CanStartJob(choice, reason)) return Refuse(ExitCode::Failed, reason);
  return result;
}

}  // namespace fw
