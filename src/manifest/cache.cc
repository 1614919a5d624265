#include "manifest/cache.h"

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>

#include "core/file.h"
#include "core/format.h"
#include "core/sha256.h"
#include "platform/safefs.h"

namespace orvane::manifest {

namespace {

constexpr size_t kLineStart = 64 * 1024;     // first size of the line buffer
constexpr size_t kLineMax = 1024 * 1024;     // a line of this many bytes or more spoils the file
constexpr size_t kSaveBuffer = 256 * 1024;   // write buffer of Save
constexpr size_t kHashBuffer = 1024 * 1024;  // read block of HashFile

// Signed 64-bit decimal with an optional sign, nothing else.
bool parseInt64(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) return false;
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  return ec == std::errc() && p == s.data() + s.size();
}

// One hasher and read buffer per thread, reused for every file.
struct HashState {
  Sha256 hash;
  std::unique_ptr<char[]> buf{new char[kHashBuffer]};
};

HashState& hashState() {
  thread_local HashState st;
  return st;
}

}  // namespace

Result<std::string> HashFile(const std::string& path) { return hashFile(Context::Background(), path, -1); }

Result<std::string> HashFile(const Context& ctx, const std::string& path) { return hashFile(ctx, path, -1); }

Result<std::string> hashFile(const Context& ctx, const std::string& path, int64_t sizeHint) {
  platform::FileReader f = TRY(platform::FileReader::Open(path));
  return hashFile(ctx, f, sizeHint);
}

Result<std::string> hashFile(const Context& ctx, platform::FileReader& f, int64_t sizeHint) {
  HashState& st = hashState();
  st.hash.Reset();  // a read that failed may have left a part behind
  int64_t total = 0;
  while (true) {
    if (ctx.Done()) return Fail(*ctx.Err());
    size_t n = TRY(f.Read(st.buf.get(), kHashBuffer));
    if (n == 0) break;
    st.hash.Update(st.buf.get(), n);
    total += int64_t(n);
    // A short read that ends exactly at the size just seen is the end of the
    // file: spare the read that would only confirm it.
    if (n < kHashBuffer && total == sizeHint) break;
  }
  return st.hash.HexDigest();
}

bool Cache::valid(const Cache* c, const platform::FileInfo& info, const Entry& entry) {
  if (!c) return false;
  std::shared_lock lk(c->mu);
  const cacheTable::rec* r = c->entries.find(entry.Path);
  return r && r->size == info.size && r->mod == info.modNanos && c->entries.shaEquals(*r, entry.SHA256);
}

void Cache::note(Cache* c, const std::string& path, const std::string& sha, const platform::FileInfo& info) {
  if (!c) return;
  std::lock_guard lk(c->mu);
  c->entries.put(path, sha, info.size, info.modNanos);
  c->dirty = true;
}

void Cache::forget(Cache* c, const std::string& path) {
  if (!c) return;
  std::lock_guard lk(c->mu);
  if (c->entries.erase(path)) c->dirty = true;
}

void Cache::Note(const std::string& gameDir, const std::vector<Entry>& entries) {
  auto root = platform::GameRoot::Open(gameDir);
  std::optional<platform::FolderCursor> files;
  if (root) files.emplace(std::move(*root));
  for (const Entry& e : entries) {
    // Only a regular file reached without a link is recorded.
    auto st = files ? files->Stat(e.Path) : Result<platform::NodeInfo>(Fail(root.error()));
    if (!st || !st->regular()) {
      forget(this, e.Path);
    } else {
      note(this, e.Path, e.SHA256, st->file);
    }
  }
}

std::unordered_map<std::string, cacheEntry> Cache::Records() const {
  std::shared_lock lk(mu);
  std::unordered_map<std::string, cacheEntry> out;
  out.reserve(entries.size());
  entries.forEach([&](const cacheTable::rec& r) {
    out.emplace(entries.path(r), cacheEntry{entries.sha(r), r.size, r.mod});
  });
  return out;
}

bool Cache::Dirty() const {
  std::shared_lock lk(mu);
  return dirty;
}

std::unique_ptr<Cache> LoadCache(const std::string& gameDir) {
  auto c = std::make_unique<Cache>();
  // Read only when a regular file, reached without a link: a FIFO there
  // would block the read.
  auto root = platform::GameRoot::Open(gameDir);
  if (!root) return c;
  auto f = root->OpenRead(kCacheFile);
  if (!f) return c;
  // Fills buf as far as the file goes; false on a read error.
  auto fill = [&f](char* buf, size_t cap, size_t& n) {
    n = 0;
    while (n < cap) {
      auto got = f->Read(buf + n, cap - n);
      if (!got) return false;
      if (*got == 0) break;
      n += *got;
    }
    return true;
  };

  cacheTable loaded;
  // Buckets for the lines the file holds (one with a 64-digit digest, two
  // numbers and a path takes over 80 bytes), so the map is not rehashed again
  // and again as it grows.
  if (auto st = root->Stat(kCacheFile); st && st->regular()) loaded.reserve(size_t(st->file.size / 80));
  bool first = true, badHeader = false;
  auto line = [&](std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (first) {
      first = false;
      badHeader = l != kCacheHeader;
      return;
    }
    size_t t1 = l.find('\t');
    if (t1 == std::string_view::npos) return;
    size_t t2 = l.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) return;
    size_t t3 = l.find('\t', t2 + 1);
    if (t3 == std::string_view::npos) return;
    int64_t size, mod;
    if (!parseInt64(l.substr(t1 + 1, t2 - t1 - 1), size)) return;
    if (!parseInt64(l.substr(t2 + 1, t3 - t2 - 1), mod)) return;
    loaded.put(l.substr(t3 + 1), l.substr(0, t1), size, mod);  // a repeated path: the last line holds
  };

  // The pending part of the current line; it may grow from 64 KiB up to, but
  // not including, 1 MiB.
  std::string pending;
  pending.reserve(kLineStart);
  auto chunk = std::make_unique<char[]>(kLineStart);
  while (!badHeader) {
    size_t n;
    if (!fill(chunk.get(), kLineStart, n)) return c;
    std::string_view data(chunk.get(), n);
    while (!data.empty() && !badHeader) {
      size_t nl = data.find('\n');
      std::string_view piece = data.substr(0, nl);
      if (pending.size() + piece.size() >= kLineMax) return c;  // a line too long: nothing is kept
      if (nl == std::string_view::npos) {
        pending.append(piece);
        break;
      }
      if (pending.empty()) {
        line(piece);
      } else {
        pending.append(piece);
        line(pending);
        pending.clear();
      }
      data.remove_prefix(nl + 1);
    }
    if (n < kLineStart) break;
  }
  if (!badHeader && !pending.empty()) line(pending);
  if (first || badHeader) return c;
  c->entries = std::move(loaded);
  return c;
}

Status Cache::Save(const std::string& gameDir) {
  std::lock_guard lk(mu);
  if (!dirty) return {};
  // The folder is made without following links; what stands in its way
  // stays (the save fails, which costs only time on the next run).
  platform::GameRoot root = TRY(platform::GameRoot::Open(gameDir, true));
  TRY(root.MakeFolders("reslauncher", nullptr));
  platform::GameTemp tmp = TRY(root.CreateTemp("reslauncher", ".filecache-*.tmp"));
  tmp.SetBuffer(kSaveBuffer);
  std::string text;
  text.reserve(512);
  text.append(kCacheHeader).push_back('\n');
  TRY(tmp.Write(text));
  Status written;
  entries.forEach([&](const cacheTable::rec& r) {
    std::string_view path = entries.path(r);
    // A path the loader would read back as another is left out: one with a
    // tab or line feed, or one ending in CR (taken as part of a CR LF ending).
    if (!written || path.find_first_of("\t\n") != std::string_view::npos || path.ends_with('\r')) return;
    text.clear();
    text.append(entries.sha(r)).push_back('\t');
    text.append(std::to_string(r.size)).push_back('\t');
    text.append(std::to_string(r.mod)).push_back('\t');
    text.append(path).push_back('\n');
    written = tmp.Write(text);
  });
  TRY(written);
  TRY(tmp.Commit(kCacheFile));
  dirty = false;
  return {};
}

}  // namespace orvane::manifest
