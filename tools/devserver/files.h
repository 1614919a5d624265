// Static files of the development server: safe path resolution under a root,
// strong ETags (the SHA-256 of the content, cached per file version), and the
// parsing of a single byte range.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/error.h"

namespace orvane::devserver {

// root joined with rel when rel stays inside root (no "..", no absolute path,
// no symbolic link leading outside) and names a regular file; else nothing.
std::optional<std::string> ResolveUnder(const std::string& root, const std::string& rel);

// The quoted strong ETag of a file: "\"<sha256>\"". Computed once per
// (path, size, modification time, inode) and then served from memory.
class ETagCache {
 public:
  Result<std::string> Get(const std::string& path);

 private:
  using Key = std::tuple<std::string, uintmax_t, int64_t>;
  std::mutex mu_;
  std::map<Key, std::string> tags_;  // guarded by mu_
};

// SHA-256 of a file in lower-case hex, streamed.
Result<std::string> Sha256File(const std::string& path);

// True when the If-None-Match value (a list of ETags or "*") matches etag
// (weak comparison, as conditional GETs use).
bool ETagMatches(const std::string& ifNoneMatch, const std::string& etag);

// A byte range [first, last] of a body of size bytes.
struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;
};
enum class RangeResult { kNone, kOk, kUnsatisfiable };
// Parses a Range header value of one range ("bytes=a-b", "bytes=a-", "bytes=-n").
// Several ranges or an unknown unit give kNone (the whole body is sent).
RangeResult ParseRange(const std::string& header, int64_t size, ByteRange& out);

}  // namespace orvane::devserver
