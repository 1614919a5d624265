#include "settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "config/gamedir.h"
#include "core/file.h"
#include "core/format.h"
#include "platform/gamepath.h"

namespace orvane::settings {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Applies one line of the file to f.
void parseLine(std::string_view line, std::string& section, std::vector<std::string>& order,
               std::map<std::string, std::string>& values) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  const std::string_view t = TrimSpace(line);
  if (t.empty() || t.front() == ';') return;
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    section = std::string(TrimSpace(t.substr(1, t.size() - 2)));
    return;
  }
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string key(TrimSpace(line.substr(0, eq)));
  std::string value(TrimSpace(line.substr(eq + 1)));
  if (!values.contains(key)) order.push_back(key);
  values[key] = std::move(value);
}

}  // namespace

std::string Path(const std::string& gameDir) { return platform::GamePath(gameDir, config::kVersionRecord); }

void File::SetInt(const std::string& key, int64_t n) { Set(key, std::to_string(n)); }

void File::Set(const std::string& key, const std::string& value) {
  if (!values_.contains(key)) order_.push_back(key);
  values_[key] = value;
}

std::optional<std::string> File::Get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string File::Text() const {
  std::string out = "[" + section_ + "]\n";
  for (const std::string& key : order_) {
    out += key;
    out += '=';
    out += values_.at(key);
    out += '\n';
  }
  return out;
}

Status File::Save(const std::string& gameDir) const {
  const std::string target = Path(gameDir);
  const std::string dir = std::filesystem::path(target).parent_path().string();
  TRY(MkdirAll(dir));
  return WriteFileAtomic(target, Text(), ".settings-*.tmp", std::nullopt);
}

Result<File> Load(const std::string& gameDir, File* partial) {
  File f;
  const std::string path = Path(gameDir);
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
  if (!in) {
    const int err = errno;
    if (err == ENOENT) return f;
    if (partial) *partial = f;
    return Fail(PathError("open", path, err));
  }
  // One line at a time; a line longer than kMaxLine (not counting its line
  // end, "\n" or "\r\n") is an error.
  std::string line;
  std::string buf(16 * 1024, '\0');
  auto fail = [&](Error e) -> Result<File> {
    if (partial) *partial = f;
    return Fail(std::move(e));
  };
  auto tooLong = [&] { return Errorf("read %s: line longer than %d bytes", path, kMaxLine); };
  // Applies the collected line; false when it is too long.
  auto finish = [&] {
    std::string_view l(line);
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (l.size() > kMaxLine) return false;
    parseLine(l, f.section_, f.order_, f.values_);
    line.clear();
    return true;
  };
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    if (n == 0) {
      if (std::ferror(in.get())) return fail(PathError("read", path, errno));
      break;
    }
    std::string_view chunk(buf.data(), n);
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      if (line.size() + piece.size() > kMaxLine + 1) return fail(tooLong());
      line.append(piece);
      if (nl == std::string_view::npos) break;
      if (!finish()) return fail(tooLong());
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!line.empty() && !finish()) return fail(tooLong());
  return f;
}

}  // namespace orvane::settings
