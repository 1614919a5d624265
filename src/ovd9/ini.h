// The line model of "OVD9.ini": the file as a list of lines with the exact
// ending each had, so that writing it back reproduces every byte, and the few
// operations the launcher needs on it (find, get and set one key of one
// section). Lines the launcher does not change are never touched: comments,
// order, blank lines, unknown keys and every line ending stay as they were.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::ovd9 {

inline constexpr std::string_view kCRLF = "\r\n";
inline constexpr std::string_view kLF = "\n";

struct iniFile {
  // The text of each line, without its ending.
  std::vector<std::string> lines;
  // Each line's ending as found: "\r\n", "\n", or "" (only the last line).
  std::vector<std::string> ends;
  // The ending of every line the launcher adds or ends: the style of the
  // file's first line break; CR LF for a file without any LF.
  std::string nl = std::string(kCRLF);

  // Where find found things; -1 for none.
  struct Found {
    int key = -1;          // the key's line
    int header = -1;       // the section's first header line
    int lastContent = -1;  // the section's last non-blank line (or its header)
  };
  // Finds key in section (both ignoring letter case). A section that occurs
  // several times is searched across all its occurrences; the first match of
  // the key wins.
  Found find(std::string_view section, std::string_view key) const;
  // The trimmed value of key in section and whether it was there. Keys before
  // the first header belong to no section and are never found.
  std::pair<std::string, bool> get(std::string_view section, std::string_view key) const;
  // Sets key in section to value: rewrites the value of an existing key line
  // in place (its key, indentation and blanks before "=" stay), else adds the
  // key after the section's last non-blank line, else adds the section at
  // the end.
  void set(std::string_view section, std::string_view key, std::string_view value);

  // The text of line i as the line tests see it: the first line without a
  // UTF-8 byte-order mark, so that the mark does not hide a header there.
  std::string_view text(size_t i) const;
};

// Splits content into lines; bytes(splitLines(x)) == x for every x.
iniFile splitLines(std::string_view content);
// Every line followed by its ending.
std::string bytes(const iniFile& f);

// A section header's trimmed name: a trimmed line of at least two characters
// in "[" and "]". The bool says whether line is a header.
std::pair<std::string_view, bool> section(std::string_view line);
struct keyLine {
  bool isKey = false;
  std::string_view key;    // trimmed
  std::string_view value;  // everything after the first "=", untrimmed
};
// A key line: not blank, not a comment ("#", ";"), not a header, with "=".
keyLine keyOf(std::string_view line);

}  // namespace orvane::ovd9
