/*
 * Helpers for the job tests. ExpectLog compares recorded log lines with expected lines written as
 * literal text with placeholders, NoiseBytes makes repeatable pseudo-random content, and Md5Hex
 * gives a lowercase hex digest. PatternOf turns each expected line into a regex by replacing the
 * placeholders and escaping everything else, and that regex must match the whole converted line.
 * On any difference, both logs are reported in full with CR and LF made visible.
 */
#include "job_test_support.h"

#include <openssl/evp.h>

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/text.h"

namespace fwtest {

namespace {

std::string EscapeRegex(const std::string& text) {
  // Every character that has a meaning in the default std::regex syntax gets a backslash, so it
  // matches only itself.
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string escaped;
  for (const char c : text) {
    // CR and LF become the regex escapes \r and \n, which match the same characters.
    if (c == '\r') {
      escaped += "\\r";
      continue;
    }
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    if (special.find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::regex PatternOf(const std::string& expected) {
  // Placeholders: <ts> is a timestamp of digits shaped yyyy-mm-dd hh:mm:ss, <num> a whole or
  // decimal number, <size> such a number followed by a unit as in "1.5 MB", and <any> any text
  // including line breaks.
  static const std::vector<std::pair<std::string, std::string>> kTokens = {
      {"<ts>", R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"},
      {"<num>", R"(\d+(\.\d+)?)"},
      {"<size>", R"(\d+(\.\d+)? (B|KB|MB|GB))"},
      {"<any>", R"([\s\S]*)"},
  };
  std::string pattern;
  size_t pos = 0;
  // Scans left to right. At each position the first token that starts there is consumed, and
  // otherwise one character is escaped, so "x<num>" becomes "x" followed by the number pattern.
  while (pos < expected.size()) {
    bool matched = false;
    for (const auto& [token, regex] : kTokens) {
      if (expected.compare(pos, token.size(), token) == 0) {
        pattern += regex;
        pos += token.size();
        matched = true;
        break;
      }
    }
    if (!matched) pattern += EscapeRegex(std::string(1, expected[pos++]));
  }
  return std::regex(pattern);
}

std::string Show(const std::string& line) {
  std::string shown;
  for (const char c : line) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

void ExpectLog(const std::vector<std::wstring>& actual, const std::vector<std::string>& expected) {
  bool same = actual.size() == expected.size();
  for (size_t i = 0; same && i < actual.size(); ++i) {
    // regex_match needs the whole line to match. The loop stops at the first mismatch, and a
    // difference in line count skips matching entirely.
    same = std::regex_match(fw::WideToUtf8(actual[i]), PatternOf(expected[i]));
  }
  if (same) return;
  std::ostringstream report;
  report << "log differs\n--- actual\n";
  for (const std::wstring& line : actual) report << Show(fw::WideToUtf8(line)) << "\n";
  report << "--- expected\n";
  for (const std::string& line : expected) report << Show(line) << "\n";
  ADD_FAILURE() << report.str();
}

std::string NoiseBytes(size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  // State is derived only from the seed, so the same length and seed always give the same bytes.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Each byte is the top eight bits of the next state.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest stores the digest length, 16 for MD5, in length, and that length bounds the hex
  // loop.
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    // The high nibble comes first, so byte 0xA5 gives "a5".
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

}  // namespace fwtest
