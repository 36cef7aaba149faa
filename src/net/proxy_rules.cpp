/*
 * Reads Windows-style proxy and bypass lists as plain text, with no shared state. SplitEntries
 * cuts a list at ';' and blanks. HttpsProxyFromList picks the HTTPS proxy from those entries and
 * AsProxyUrl turns it into a URL. BypassListMatches tests a host against each entry through
 * case-folded equality, "<local>" or '*' patterns.
 */
#include "net/proxy_rules.h"

#include <cwctype>
#include <vector>

namespace fw::net_detail {
namespace {

bool IsSeparator(wchar_t c) { return c == L';' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::vector<std::wstring_view> SplitEntries(std::wstring_view list) {
  std::vector<std::wstring_view> entries;
  std::size_t start = 0;
  // Runs one step past the end so the last entry is flushed; empty pieces are dropped, e.g. "a;;b"
  // yields "a" and "b".
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || IsSeparator(list[i])) {
      if (i > start) entries.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  return entries;
}

wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

bool EqualsFolded(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// '*' matches any run of characters; everything else matches itself, without
// regard to case. Backtracks only to the last '*', so it stays linear enough
// for host names.
bool WildcardMatches(std::wstring_view pattern, std::wstring_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t starAt = std::wstring_view::npos;
  std::size_t resumeAt = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starAt = p++;
      resumeAt = t;
    } else if (p < pattern.size() && Fold(pattern[p]) == Fold(text[t])) {
      ++p;
      ++t;
    } else if (starAt != std::wstring_view::npos) {
      // On a mismatch after a '*', that star swallows one more text character and matching
      // restarts just after the star; with "*.corp" on "a.b.corp" the first '.' is tried, then
      // "b.corp".
      p = starAt + 1;
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

std::wstring AsProxyUrl(std::wstring_view hostPort) {
  if (hostPort.empty()) return {};
  if (hostPort.find(L"://") != std::wstring_view::npos) return std::wstring(hostPort);
  return L"http://" + std::wstring(hostPort);
}

}  // namespace

std::wstring HttpsProxyFromList(std::wstring_view proxyList) {
  std::wstring_view plain;
  for (const std::wstring_view entry : SplitEntries(proxyList)) {
    const std::size_t equals = entry.find(L'=');
    if (equals == std::wstring_view::npos) {
      // Only the first plain entry is kept, yet a later "https=" entry still wins over it.
      if (plain.empty()) plain = entry;
    } else if (EqualsFolded(entry.substr(0, equals), L"https")) {
      return AsProxyUrl(entry.substr(equals + 1));
    }
  }
  return AsProxyUrl(plain);
}

bool BypassListMatches(std::wstring_view bypassList, std::wstring_view host) {
  if (host.empty()) return false;
  for (const std::wstring_view entry : SplitEntries(bypassList)) {
    if (EqualsFolded(entry, L"<local>")) {
      // A dotted host skips this entry and is tried against the rest of the list.
      if (host.find(L'.') == std::wstring_view::npos) return true;
    } else if (WildcardMatches(entry, host)) {
      return true;
    }
  }
  return false;
}

}  // namespace fw::net_detail
