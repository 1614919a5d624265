/*
 * Builds a deterministic synthetic game folder and a store for it. File i's path, size and bytes
 * come only from i and the seed, so any file can be made again without being kept. MakeGame writes
 * files 0 to n-1 in order. WriteStore then reads the same n paths back from dir, hashes each one,
 * places its content under files/<sha256> and writes the manifest. WriteStore therefore needs a
 * dir made by MakeGame with at least n files.
 */
#include "game.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/file.h"
#include "core/sprintf.h"
#include "core/sha256.h"

namespace orvane::scalebench {

namespace fs = std::filesystem;

namespace {

// Indices below kTopFiles sit at the top level; the rest fill folders of kPerFolder files, grouped
// kFoldersPerZone folders to a zone.
constexpr int64_t kTopFiles = 20;
constexpr int64_t kPerFolder = 100;
constexpr int64_t kFoldersPerZone = 50;

// Scrambles x so that neighbouring indices or seeds give unrelated values; file extensions, sizes
// and content seeds all come from it.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const char* const kExts[] = {"dds", "mco", "ogg", "bin", "lua", "xml", "ani", "msh"};

Status writeAll(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(Error::New(Sprintf("cannot write %s: %s", path, std::strerror(errno))));
  size_t off = 0;
  // write may write fewer bytes than asked, so the loop carries on from off until all of data is
  // written.
  while (off < data.size()) {
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w < 0) {
      ::close(fd);
      return Fail(Error::New(Sprintf("cannot write %s: %s", path, std::strerror(errno))));
    }
    off += size_t(w);
  }
  if (::close(fd) != 0) return Fail(Error::New(Sprintf("cannot write %s: %s", path, std::strerror(errno))));
  return {};
}

}  // namespace

std::string GamePath(int64_t i) {
  char out[96];
  if (i < kTopFiles) {
    std::snprintf(out, sizeof out, "top%02lld.%s", static_cast<long long>(i), kExts[i % 8]);
    return out;
  }
  // Example: i=20 gives k=0 and folder 0, so data/z00/s000/f000; i=5020 gives k=5000 and folder
  // 50, so data/z01/s000/f000.
  long long k = i - kTopFiles, folder = k / kPerFolder;
  std::snprintf(out, sizeof out, "data/z%02lld/s%03lld/f%03lld.%s", folder / kFoldersPerZone,
                folder % kFoldersPerZone, k % kPerFolder, kExts[mix(uint64_t(i)) % 8]);
  return out;
}

size_t GameFileSize(int64_t i, uint64_t seed) {
  uint64_t r = mix(seed * 1000003 + uint64_t(i));
  // pick takes values 0-999 and chooses the size class; v takes the bits above the lowest 10 to
  // pick the size within that class.
  uint64_t pick = r % 1000, v = r >> 10;
  if (pick < 1) return size_t(256 * 1024 + v % (768 * 1024));  // 0.1 %: 256 KiB - 1 MiB
  if (pick < 91) return size_t(16 * 1024 + v % (48 * 1024));   // 9 %: 16-64 KiB
  return size_t(1024 + v % (15 * 1024));                       // the rest: 1-16 KiB
}

void GameFileContent(int64_t i, uint64_t seed, std::string& out) {
  size_t n = GameFileSize(i, seed);
  out.resize(n);
  // The |1 keeps the xorshift state nonzero, since a zero state would stay zero and give all-zero
  // content.
  uint64_t x = mix(seed ^ (uint64_t(i) << 20)) | 1;
  for (size_t p = 0; p < n; p += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + p, &x, std::min<size_t>(8, n - p));
  }
}

Result<GameSize> MakeGame(const std::string& dir, int64_t n, uint64_t seed, void (*progress)(int64_t)) {
  GameSize size;
  std::string buf, lastParent;
  for (int64_t i = 0; i < n; ++i) {
    fs::path p = fs::path(dir) / GamePath(i);
    std::string parent = p.parent_path().string();
    // A folder's files have consecutive indices, so each folder is made once, when its first file
    // comes up.
    if (parent != lastParent) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return Fail(Error::New(Sprintf("cannot make %s: %s", parent, ec.message())));
      lastParent = parent;
    }
    GameFileContent(i, seed, buf);
    TRY(writeAll(p.string(), buf));
    size.files++;
    size.bytes += int64_t(buf.size());
    if (progress && (i + 1) % 10000 == 0) progress(i + 1);
  }
  return size;
}

Result<manifest::Manifest> WriteStore(const std::string& dir, int64_t n, const std::string& store,
                                      const std::string& baseURL, int64_t version) {
  std::error_code ec;
  fs::create_directories(fs::path(store) / "files", ec);
  fs::create_directories(fs::path(store) / "manifests", ec);
  if (ec) return Fail(Error::New(Sprintf("cannot make %s: %s", store, ec.message())));
  manifest::Manifest m;
  m.Version = version;
  m.Files.reserve(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    std::string rel = GamePath(i);
    std::string src = (fs::path(dir) / rel).string();
    std::string data = TRY(ReadFile(src));
    std::string sum = Sha256Hex(data);
    std::string target = (fs::path(store) / "files" / sum).string();
    // Files with the same content share one sum, so only the first is stored. Where the hard link
    // fails, the bytes already read are written as a copy.
    if (!fs::exists(target)) {
      fs::create_hard_link(src, target, ec);
      if (ec) TRY(writeAll(target, data));
    }
    m.Files.push_back(manifest::Entry{rel, sum, int64_t(data.size()), baseURL + "/files/" + sum, {}});
  }
  std::string text = TRY(m.Bytes());
  // The same text is stored under its version number and as the current manifest.json.
  TRY(writeAll(store + "/manifests/" + std::to_string(version) + ".json", text));
  TRY(writeAll((fs::path(store) / "manifest.json").string(), text));
  return m;
}

}  // namespace orvane::scalebench
