// The file-hash cache of a game folder ("reslauncher/filecache.txt"): for every
// file last seen with the right content, its digest with the size and
// modification time it had then, so that an unchanged file is not read again.
// Also the hashing of files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "manifest/cache_table.h"
#include "manifest/manifest.h"
#include "platform/fileinfo.h"

namespace orvane::manifest {

// The cache file, relative to the game folder.
inline constexpr std::string_view kCacheFile = "reslauncher/filecache.txt";
// Its first line.
inline constexpr std::string_view kCacheHeader = "orvane-filecache 1";

// One record of the cache.
struct cacheEntry {
  std::string sha;  // the digest as the manifest gave it when recorded
  int64_t size = 0;
  int64_t mod = 0;  // modification time, nanoseconds since the epoch

  bool operator==(const cacheEntry&) const = default;
};

// Every operation takes mu (the lookups shared, so the Diff's threads do not
// queue for it) and accepts a null Cache* (then does nothing: valid is false,
// Save succeeds). No operation calls another while holding mu.
class Cache {
 public:
  Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // True when the record for entry.Path has info's size and modification time
  // and entry's digest (ignoring letter case).
  static bool valid(const Cache* c, const platform::FileInfo& info, const Entry& entry);
  // Stores {sha, info's size and time} under path; sets dirty.
  static void note(Cache* c, const std::string& path, const std::string& sha,
                   const platform::FileInfo& info);
  // Removes the record for path when there is one (then sets dirty).
  static void forget(Cache* c, const std::string& path);

  // forget, for other packages.
  void Forget(const std::string& path) { forget(this, path); }
  // Records freshly installed files without reading them: the status of each
  // entry's file in gameDir is queried; on failure its record is forgotten,
  // otherwise it is noted with entry.SHA256.
  void Note(const std::string& gameDir, const std::vector<Entry>& entries);
  // Writes the cache file atomically when dirty; not dirty touches no disk.
  // Records whose path holds a tab or line feed, or ends in CR, are left out:
  // the file could not give them back.
  Status Save(const std::string& gameDir);

  // A copy of the records, and the dirty flag (for tests and diagnostics).
  std::unordered_map<std::string, cacheEntry> Records() const;
  bool Dirty() const;

 private:
  friend std::unique_ptr<Cache> LoadCache(const std::string& gameDir);

  mutable std::shared_mutex mu;
  cacheTable entries;  // guarded by mu; key: Entry.Path
  bool dirty = false;                                   // guarded by mu
};

// Null-tolerant forms of the members, for callers that hold a Cache*.
inline void Forget(Cache* c, const std::string& path) { Cache::forget(c, path); }
inline void Note(Cache* c, const std::string& gameDir, const std::vector<Entry>& entries) {
  if (c) c->Note(gameDir, entries);
}
inline Status Save(Cache* c, const std::string& gameDir) { return c ? c->Save(gameDir) : Status{}; }

// Loads gameDir's cache file. Never fails: a missing, foreign, damaged or
// unreadable file (or one with a line of 1 MiB or more) gives an empty cache.
std::unique_ptr<Cache> LoadCache(const std::string& gameDir);

// The SHA-256 of the file's content as 64 lower-case hex digits. Errors from
// opening or reading are returned as they are (a missing file is ErrNotExist).
Result<std::string> HashFile(const std::string& path);
// The same, giving ctx's error when ctx ends during the read.
Result<std::string> HashFile(const Context& ctx, const std::string& path);
// The same, for a file whose status just gave sizeHint bytes (-1: unknown):
// a short read that ends there is taken as the end of the file.
Result<std::string> hashFile(const Context& ctx, const std::string& path, int64_t sizeHint);
// The same for a file already open.
Result<std::string> hashFile(const Context& ctx, platform::FileReader& f, int64_t sizeHint);

}  // namespace orvane::manifest
