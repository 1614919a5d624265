/*
 * Models an INI file as two parallel vectors, line texts and their exact endings, so that bytes
 * joins them back into the input unchanged. splitLines builds the model, and section and keyOf
 * classify single lines. find walks the lines once to locate a section's first header, its last
 * non-blank line and a key. get and set both start from find, and set edits only the line it
 * rewrites or the lines it inserts, keeping lines and ends the same length.
 */
#include "ovd9/ini.h"

#include "core/casefold.h"
#include "core/utf8.h"

namespace orvane::ovd9 {

namespace {
constexpr std::string_view kBOM = "\xEF\xBB\xBF";
}  // namespace

iniFile splitLines(std::string_view content) {
  iniFile f;
  // Only the first LF decides the style of added line breaks; without any LF, nl keeps its CR LF
  // default.
  if (size_t lf = content.find('\n'); lf != std::string_view::npos) {
    f.nl = std::string(lf > 0 && content[lf - 1] == '\r' ? kCRLF : kLF);
  }
  size_t pos = 0;
  while (true) {
    size_t lf = content.find('\n', pos);
    if (lf == std::string_view::npos) break;
    size_t end = lf;
    // A CR counts as part of the ending only right before an LF; a lone CR stays in the line text,
    // so "\r" alone is one line.
    if (end > pos && content[end - 1] == '\r') end--;
    f.lines.emplace_back(content.substr(pos, end - pos));
    f.ends.emplace_back(content.substr(end, lf + 1 - end));
    pos = lf + 1;
  }
  // Text after the last LF becomes a line with an empty ending; content that ends in LF gets no
  // empty last line.
  if (pos < content.size()) {
    f.lines.emplace_back(content.substr(pos));
    f.ends.emplace_back();
  }
  return f;
}

std::string bytes(const iniFile& f) {
  size_t n = 0;
  for (size_t i = 0; i < f.lines.size(); i++) n += f.lines[i].size() + f.ends[i].size();
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < f.lines.size(); i++) {
    out += f.lines[i];
    out += f.ends[i];
  }
  return out;
}

std::pair<std::string_view, bool> section(std::string_view line) {
  std::string_view t = TrimSpace(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return {{}, false};
  return {TrimSpace(t.substr(1, t.size() - 2)), true};
}

keyLine keyOf(std::string_view line) {
  std::string_view t = TrimSpace(line);
  if (t.empty() || t.front() == '#' || t.front() == ';' || t.front() == '[') return {};
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return {};
  // The raw value runs to the end of the line, trailing blanks included.
  size_t rawEq = line.find('=');
  return {true, TrimSpace(t.substr(0, eq)), line.substr(rawEq + 1)};
}

std::string_view iniFile::text(size_t i) const {
  std::string_view s = lines[i];
  if (i == 0 && s.starts_with(kBOM)) s.remove_prefix(kBOM.size());
  return s;
}

iniFile::Found iniFile::find(std::string_view sec, std::string_view key) const {
  Found r;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view line = text(i);
    if (auto [name, isHeader] = section(line); isHeader) {
      // Once the key has been found, the next header of any section ends the search. Without a
      // match, every occurrence of the section is scanned, so lastContent ends up in the last one.
      if (inside && r.key >= 0) break;
      inside = EqualFold(name, sec);
      if (inside && r.header < 0) {
        r.header = static_cast<int>(i);
        // lastContent starts at the header, so a section with no content gets a new key right
        // after its header.
        r.lastContent = static_cast<int>(i);
      }
      continue;
    }
    if (!inside) continue;
    if (auto k = keyOf(line); k.isKey && r.key < 0 && EqualFold(k.key, key)) r.key = static_cast<int>(i);
    if (!TrimSpace(line).empty()) r.lastContent = static_cast<int>(i);
  }
  return r;
}

std::pair<std::string, bool> iniFile::get(std::string_view sec, std::string_view key) const {
  Found at = find(sec, key);
  if (at.key < 0) return {"", false};
  return {std::string(TrimSpace(keyOf(text(at.key)).value)), true};
}

void iniFile::set(std::string_view sec, std::string_view key, std::string_view value) {
  Found at = find(sec, key);
  if (at.key >= 0) {
    std::string& line = lines[at.key];
    // Everything after the first "=" goes, including blanks and a later "=": "  k  =  old  "
    // becomes "  k  =new".
    line.resize(line.find('=') + 1);
    line += value;
    return;
  }
  std::string keyLineText = std::string(key) + "=" + std::string(value);
  if (at.header < 0) {
    if (!lines.empty()) {
      // A last line without an ending gets one, so the added lines start on lines of their own. A
      // blank separator line follows unless the file already ends with a blank line.
      if (ends.back().empty()) ends.back() = nl;
      if (!TrimSpace(text(lines.size() - 1)).empty()) {
        lines.emplace_back();
        ends.push_back(nl);
      }
    }
    lines.push_back("[" + std::string(sec) + "]");
    ends.push_back(nl);
    lines.push_back(std::move(keyLineText));
    ends.push_back(nl);
    return;
  }
  if (ends[at.lastContent].empty()) ends[at.lastContent] = nl;
  // Inserting after lastContent puts the key before the blank lines that close the section; ends
  // gets its entry at the same index, so both vectors stay aligned.
  lines.insert(lines.begin() + at.lastContent + 1, std::move(keyLineText));
  ends.insert(ends.begin() + at.lastContent + 1, nl);
}

}  // namespace orvane::ovd9
