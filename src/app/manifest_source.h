// Reading the published manifest: the robust fetch (a 15 s stall timer re-armed
// by every byte, three attempts, a cached copy sent back as an entity tag) and
// the cheap version probe (the remembered tag, a 304 answers from memory or
// from the cached copy). Both share the cached-manifest file.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "manifest/manifest.h"
#include "platform/fileinfo.h"

namespace orvane::net {
class Client;
}

namespace orvane::app {

// "cached manifest unusable": the server confirmed the cached copy, which no
// longer parses. The error of both readers reads "cached manifest unusable:
// <parse error>" and is recognised by identity.
extern const Error errCachedManifestUnusable;
// "manifest download stalled": 15 s without a byte of the manifest.
extern const Error errManifestStalled;

// The cached-manifest file: "manifest-<16 hex>.cache", holding the entity tag,
// a line feed, and the document as received.
class CachedManifest {
 public:
  explicit CachedManifest(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // The file's tag and document; the document is the mapped file's bytes
  // after the tag line, so a large one is neither copied nor held whole.
  struct Loaded {
    std::string tag;
    platform::MappedFile file;
    std::string_view document;  // inside file
    // The document decoded, its mapped pages given back as they are read
    // through.
    Result<manifest::Manifest> parse();
  };
  // Nothing when the file is unreadable or has no tag.
  std::optional<Loaded> load() const;
  // Replaces the file; does nothing for an empty tag or one holding a CR or LF.
  // Failures are silent and leave the previous file.
  void store(const std::string& etag, std::string_view document) const;
  void drop() const;

 private:
  std::string path_;
};

// The user's cache folder joined with "VeskOrvane"; empty when unknown.
std::string defaultManifestCacheDir();

// What the last successful probe saw.
struct ProbeState {
  std::string ETag;     // empty: none
  int64_t Version = 0;  // 0: none yet
};

// The manifest at config.ManifestURL (read at each call, so that a changed
// Config is followed), over the download client.
class ManifestSource {
 public:
  ManifestSource(const config::Config& config, net::Client& download);
  ManifestSource(const ManifestSource&) = delete;

  // The folder of the cached-manifest file; empty: no cached copy at all.
  std::string CacheDir;
  // Time without a byte after which a manifest transfer is abandoned.
  std::chrono::milliseconds Stall{15000};
  // Deadline of all attempts of a fetch, and of a probe.
  std::chrono::milliseconds Deadline{600000};

  // The whole manifest: up to three attempts after stalls, a damaged cached
  // copy dropped and fetched again in full ("<cause>, 3 attempts" when every
  // attempt stalled).
  Result<manifest::Manifest> Fetch(const Context& ctx);
  // The published game version, as cheaply as the server allows.
  Result<int64_t> PublishedVersion(const Context& ctx);

  // The cached-manifest file of this address; none without CacheDir.
  std::optional<CachedManifest> cacheFile() const;
  ProbeState probeSnapshot() const;

 private:
  Result<manifest::Manifest> fetchOnce(const Context& ctx, const std::optional<CachedManifest>& cache);
  void setProbe(const std::string& etag, int64_t version);

  const config::Config& config_;
  net::Client& download_;
  mutable std::mutex probeMu_;
  ProbeState probe_;  // guarded by probeMu_
};

}  // namespace orvane::app
