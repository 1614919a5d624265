/*
 * Serves files under a root directory. ResolveUnder maps a request path to an existing regular
 * file inside root. ETagCache gives each file a quoted SHA-256 ETag, recomputed when its size or
 * modification time changes, and ETagMatches tests an If-None-Match header against that tag.
 * ParseRange reads one byte range against the file size.
 */
#include "devserver/files.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/file.h"
#include "core/sha256.h"

namespace fs = std::filesystem;

namespace orvane::devserver {

std::optional<std::string> ResolveUnder(const std::string& root, const std::string& rel) {
  // Empty, absolute, backslash and NUL paths are refused before the file system is touched.
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string::npos ||
      rel.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  fs::path relPath(rel);
  for (const auto& part : relPath) {
    // Any "." or ".." component is refused outright, e.g. "a/../b", even when the path would stay
    // inside root.
    if (part == ".." || part == ".") return std::nullopt;
  }
  std::error_code ec;
  // canonical resolves symlinks and fails on paths that do not exist, so a missing file gives
  // nullopt.
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path full = fs::canonical(base / relPath, ec);
  if (ec) return std::nullopt;
  // full must begin with every component of base. A symlink inside root that points elsewhere
  // resolves to a path outside it and is refused.
  auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  if (b != base.end()) return std::nullopt;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  return full.string();
}

Result<std::string> Sha256File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(PathError("open", path, errno));
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  // The final short read sets eof and fail, which ends the loop, but its gcount bytes are still
  // hashed. bad() tells a read error apart from the normal end.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) sha.Update(buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return Fail(PathError("read", path, EIO));
  return sha.HexDigest();
}

Result<std::string> ETagCache::Get(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return Fail(PathError("stat", path, ec));
  auto mtime = fs::last_write_time(path, ec);
  if (ec) return Fail(PathError("stat", path, ec));
  // With size and mtime in the key, an edited file misses the cache and is hashed again.
  Key key{path, size, mtime.time_since_epoch().count()};
  {
    std::lock_guard lock(mu_);
    if (auto it = tags_.find(key); it != tags_.end()) return it->second;
  }
  std::string tag = "\"" + TRY(Sha256File(path)) + "\"";
  std::lock_guard lock(mu_);
  tags_[key] = tag;
  return tag;
}

bool ETagMatches(const std::string& ifNoneMatch, const std::string& etag) {
  // A leading W/ is dropped on both sides, so weak and strong tags compare by their quoted text.
  // If-None-Match W/"x", "y" matches both ETag "x" and ETag "y".
  auto strip = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (t.starts_with("W/")) t.remove_prefix(2);
    return t;
  };
  std::string_view want = strip(etag);
  std::string_view rest = ifNoneMatch;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = strip(rest.substr(0, comma));
    // A "*" item matches any ETag.
    if (item == "*" || item == want) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

RangeResult ParseRange(const std::string& header, int64_t size, ByteRange& out) {
  std::string_view h = header;
  if (!h.starts_with("bytes=")) return RangeResult::kNone;
  h.remove_prefix(6);
  // A list of several ranges gives kNone, the same result as a malformed header.
  if (h.find(',') != std::string_view::npos) return RangeResult::kNone;
  size_t dash = h.find('-');
  if (dash == std::string_view::npos) return RangeResult::kNone;
  auto num = [](std::string_view s, int64_t& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && v >= 0;
  };
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  int64_t first = 0, last = 0;
  // For size 10, "bytes=-3" gives 7..9 and "bytes=-20" gives 0..9. "bytes=-0", or any suffix on an
  // empty file, is unsatisfiable.
  if (a.empty()) {  // suffix: the last n bytes
    int64_t n = 0;
    if (!num(b, n)) return RangeResult::kNone;
    if (n == 0 || size == 0) return RangeResult::kUnsatisfiable;
    first = n >= size ? 0 : size - n;
    last = size - 1;
  } else {
    if (!num(a, first)) return RangeResult::kNone;
    // For size 10, "bytes=5-" and "bytes=5-100" both give 5..9, "bytes=10-" is unsatisfiable, and
    // "bytes=3-2" gives kNone.
    if (b.empty()) {
      last = size - 1;
    } else if (!num(b, last) || last < first) {
      return RangeResult::kNone;
    }
    if (first >= size) return RangeResult::kUnsatisfiable;
    if (last >= size) last = size - 1;
  }
  out = {first, last};
  return RangeResult::kOk;
}

}  // namespace orvane::devserver
