// fetchwell-cli list: the versions, channels and packages a server offers.
#include <nlohmann/json.hpp>

#include "choice/job_choice.h"
#include "cli/cli_choice.h"
#include "cli/commands.h"
#include "cli/server_connect.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

// The fields that builds, resources, ext and configs have in common, each converted from wide text
// to UTF-8.
nlohmann::json PackageObject(const BuildInfo& package) {
  return {{"fileName", WideToUtf8(package.fileName)},
          {"path", WideToUtf8(package.path)},
          {"name", WideToUtf8(package.name)},
          {"date", WideToUtf8(package.dateLabel)},
          {"suffix", WideToUtf8(package.suffix)}};
}

// One channel as JSON: builds add their rollout share and whether this machine is offered them,
// and configs add the text the listing shows for them.
nlohmann::json ChannelObject(const PackageLists& lists) {
  nlohmann::json builds = nlohmann::json::array();
  for (const BuildInfo& build : lists.builds) {
    nlohmann::json object = PackageObject(build);
    object["rolloutPercent"] = build.rolloutPercent;
    object["offered"] = build.offered;
    builds.push_back(object);
  }
  nlohmann::json revoked = nlohmann::json::array();
  for (const Revocation& revocation : lists.revoked) {
    revoked.push_back({{"path", WideToUtf8(revocation.path)},
                       {"reason", WideToUtf8(revocation.reason)},
                       {"replacement", WideToUtf8(revocation.replacement)}});
  }
  nlohmann::json configs = nlohmann::json::array();
  for (const BuildInfo& config : lists.configs) {
    nlohmann::json object = PackageObject(config);
    object["shown"] = WideToUtf8(ConfigItemText(config));
    configs.push_back(object);
  }
  // A channel without resources or ext gets null there, so every channel object has the same five
  // keys.
  return {{"builds", builds},
          {"resources", lists.hasResources ? PackageObject(lists.resources) : nlohmann::json()},
          {"ext", lists.hasExt ? PackageObject(lists.ext) : nlohmann::json()},
          {"configs", configs},
          {"revoked", revoked}};
}

// The indent is four spaces, the title and ": ", so that later rows line up under the first file
// name; for "builds" that is 4 + 6 + 2 = 12 spaces.
void ListChannel(CliOutput& output, const std::wstring& title, const PackageLists& lists) {
  const std::wstring indent(title.size() + 6, L' ');
  // An empty channel still prints its revocations below the "none" line.
  if (lists.builds.empty()) output.Text(L"    " + title + L": none");
  const int newest = DefaultBuildIndex(lists);
  for (std::size_t i = 0; i < lists.builds.size(); ++i) {
    const BuildInfo& build = lists.builds[i];
    std::wstring note = static_cast<int>(i) == newest ? L"  (newest)" : L"";
    // A build not offered to this machine shows why instead of "(newest)", even when it is the
    // default index.
    if (!build.offered) note = L"  (" + NotYetOfferedText(build) + L")";
    output.Text((i == 0 ? L"    " + title + L": " : indent) + build.fileName + note);
  }
  // Revoked packages come after the builds and are shown by file name only, with the reason text.
  for (const Revocation& revocation : lists.revoked)
    output.Text(indent + GetFileNamePart(revocation.path) + L"  (" + RevocationText(revocation) + L")");
}

// Lists one version's channels; false when a read failed.
bool ListVersion(const HttpClient& client, CliOutput& output, const ProductInfo& product,
                 const VersionInfo& version) {
  // The object is emitted once per version even when a read fails; the failure then sits in its
  // "error" or "betaError" key.
  nlohmann::json object{{"event", "version"},
                        {"product", WideToUtf8(product.id)},
                        {"displayName", WideToUtf8(product.displayName)},
                        {"version", WideToUtf8(version.label)},
                        {"key", WideToUtf8(version.key)},
                        {"available", version.available}};
  // A version that is not available is not read at all and does not count as a failure.
  output.Text(L"  " + version.label + (version.available ? L"" : L" (coming soon)"));
  bool ok = true;
  if (version.available) {
    PackageLists stable;
    PackageLists beta;
    std::wstring error;
    const bool readStable = client.ReadChannelLists(product, version, ReleaseChannel::Stable, stable, error);
    // When the stable list fails, beta, resources, ext and configs are all skipped for this
    // version.
    if (!readStable) {
      object["error"] = WideToUtf8(WithUnixLineEnds(error));
      output.Text(L"    Could not read the list: " + Trim(WithUnixLineEnds(error)));
      ok = false;
    } else {
      object["stable"] = ChannelObject(stable);
      ListChannel(output, L"builds", stable);
      // The beta list is read only after the stable list succeeds, and its failure still leaves
      // the stable rows printed.
      if (client.ReadChannelLists(product, version, ReleaseChannel::Beta, beta, error)) {
        object["beta"] = ChannelObject(beta);
        ListChannel(output, L"beta", beta);
      } else {
        object["betaError"] = WideToUtf8(WithUnixLineEnds(error));
        output.Text(L"    beta: Could not read the list: " + Trim(WithUnixLineEnds(error)));
        ok = false;
      }
      // Resources, ext and machine configs are shown from the stable lists only.
      output.Text(L"    resources: " + (stable.hasResources ? stable.resources.fileName : L"none"));
      output.Text(L"    ext: " + (stable.hasExt ? stable.ext.fileName : L"none"));
      if (stable.configs.empty()) output.Text(L"    machine configs: none");
      for (std::size_t i = 0; i < stable.configs.size(); ++i) {
        // Twenty-one spaces match "    machine configs: " (4 + 17), so each later config lines up
        // under the first.
        output.Text((i == 0 ? L"    machine configs: " : std::wstring(21, L' ')) +
                    ConfigItemText(stable.configs[i]) + L"  (" + stable.configs[i].fileName + L")");
      }
    }
  }
  output.Object(object);
  return ok;
}

}  // namespace

// The product name is checked against the client's built-in product table before any key or server
// step, so a mistyped --product ends with Usage without touching the network.
ExitCode RunListCommand(const CliOptions& options, CliOutput& output) {
  // Settled first, as by every command.
  SettleBeforeCommand(output);
  HttpClient client(ServerListFromOptions(options.servers, options.settings));
  ApplyProxySetting(client, options.settings);
  ApplyRolloutSetting(client, options.settings);
  const ProductInfo* only = nullptr;
  if (!options.product.empty()) {
    only = FindProduct(client.Products(), Utf8ToWide(options.product));
    if (only == nullptr) {
      output.Error(L"Unknown program " + Utf8ToWide(options.product) + L": " +
                   ProductNames(client.Products()) + L".");
      output.Result(ExitCode::Usage, 0, false);
      return ExitCode::Usage;
    }
  }
  // The proxy report is attached only once the command is known to go on to the server.
  client.SetProxyReport([&output](const ProxyUse& use) { output.Log(ProxyUseText(use)); });
  std::wstring error;
  if (!TrustReleaseKeys(
          client, options.trustedKeys, [&output](const std::wstring& line) { output.Log(line); }, output,
          error)) {
    output.Error(error);
    output.Result(ExitCode::Failed, 0, false);
    return ExitCode::Failed;
  }
  if (!ConnectToServer(client, options.tryOtherServers, error)) {
    output.Error(error);
    output.Result(ExitCode::Failed, 0, false);
    return ExitCode::Failed;
  }
  // CurrentServer is the index ConnectToServer settled on, possibly after trying other servers.
  const ServerEntry& server = client.Servers()[static_cast<std::size_t>(client.CurrentServer())];
  output.Text(ServerLine(client));
  output.Object({{"event", "server"}, {"label", WideToUtf8(server.label)}, {"url", WideToUtf8(server.url)}});

  bool ok = true;
  for (const ProductInfo& product : client.Products()) {
    // Products are compared by address, since only points into the same Products() list.
    if (only != nullptr && &product != only) continue;
    output.Text(product.displayName + L" (--product " + product.id + L")");
    if (product.versions.empty()) output.Text(L"  no versions published");
    for (const VersionInfo& version : product.versions)
      ok = ListVersion(client, output, product, version) && ok;
  }
  const ExitCode code = ok ? ExitCode::Done : ExitCode::Failed;
  output.Result(code, 0, false);
  return code;
}

}  // namespace fw
