/*
 * Lets the command-line tool reach an update server. It builds the server list from the --server
 * values and the settings, then checks servers in order until one is usable. It sets up
 * release-key trust so that only the unsigned note reaches the tool's output. It also gives the
 * "Server:" line that starts the log.
 */
#include "cli/server_connect.h"

#include "cli/cli_output.h"
#include "common/text.h"
#include "startup/server_check.h"
#include "startup/servers.h"
#include "startup/trusted_keys.h"

namespace fw {

std::vector<ServerEntry> ServerListFromOptions(const std::vector<std::string>& servers,
                                               const AdminSettings& settings) {
  // The values are joined with commas into one text for BuildServerList. For example, {"a", "b"}
  // gives "a,b", and no values give an empty text.
  std::string joined;
  for (const std::string& server : servers) {
    if (!joined.empty()) joined += ',';
    joined += server;
  }
  return BuildServerList(Utf8ToWide(joined), settings.servers);
}

bool ConnectToServer(HttpClient& client, bool tryOthers, std::wstring& error) {
  error.clear();
  const std::vector<ServerEntry>& servers = client.Servers();
  // Without tryOthers only index 0 is checked. The second bound also covers an empty list: then no
  // check runs, and false comes back with an empty error.
  const std::size_t attempts = tryOthers ? servers.size() : 1;
  for (std::size_t i = 0; i < attempts && i < servers.size(); ++i) {
    std::wstring checkError;
    const bool usable =
        CheckServerWithin(client, static_cast<int>(i), kServerCheckTimeout, {}, {}, checkError);
    if (usable) {
      error.clear();
      return true;
    }
    // Reports for servers that failed are separated by a newline. The check's own text is trimmed
    // and given Unix line ends.
    if (!error.empty()) error += L"\n";
    error += L"Cannot connect to " + ServerName(servers[i]) + L" (" + servers[i].url + L").\n" +
             WithUnixLineEnds(Trim(checkError));
  }
  // With three servers and tryOthers unset, the hint reads "the other 2 server(s)".
  if (!tryOthers && servers.size() > 1) {
    error +=
        FormatText(L"\n--try-other-servers would try the other %zu server(s) in turn.", servers.size() - 1);
  }
  return false;
}

bool TrustReleaseKeys(HttpClient& client, const std::vector<std::string>& keyFiles,
                      std::function<void(const std::wstring&)> log, CliOutput& output, std::wstring& error) {
  std::vector<std::wstring> files;
  for (const std::string& file : keyFiles) files.push_back(SystemBytesToWide(file));
  return ConfigureReleaseTrust(
      client, files,
      [log = std::move(log), &output](ReleaseFinding finding, const std::wstring& line) {
        if (finding == ReleaseFinding::Unsigned) {
          output.Note(line);
        } else {
          log(line);
        }
      },
      error);
}

std::wstring ServerLine(const HttpClient& client) {
  const std::vector<ServerEntry>& servers = client.Servers();
  const int current = client.CurrentServer();
  // A current index outside the list, such as a negative one, gives the bare prefix instead of
  // indexing out of bounds.
  if (current < 0 || static_cast<std::size_t>(current) >= servers.size()) return L"Server: ";
  const ServerEntry& server = servers[static_cast<std::size_t>(current)];
  return L"Server: " + server.label + L" (" + server.url + L")";
}

}  // namespace fw
