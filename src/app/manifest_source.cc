/*
 * Fetches the published manifest and probes its version over the download client, keeping a cached
 * copy keyed by entity tag. Fetch repeats fetchOnce under one overall deadline. Each attempt loads
 * the cached copy and sends its tag. On a 304 it parses the cached document; on a 200 it reads the
 * body under a stall timer that each chunk re-arms, then stores the body with its new tag. Stalled
 * attempts are retried up to three times, and a cached copy that no longer parses is dropped once
 * and fetched again without counting. PublishedVersion first tries the tag and version remembered
 * from the last probe, held under probeMu_, and falls back to the cached file.
 */
#include "app/manifest_source.h"

#include <condition_variable>
#include <filesystem>
#include <limits>
#include <thread>

#include "core/file.h"
#include "core/format.h"
#include "core/sha256.h"
#include "net/client.h"
#include "platform/platform.h"

namespace orvane::app {

const Error errCachedManifestUnusable = Error::New("cached manifest unusable");
const Error errManifestStalled = Error::New("manifest download stalled");

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// "cached manifest unusable: <why>", recognised as errCachedManifestUnusable.
struct unusableCacheError : ErrorRecord {
  explicit unusableCacheError(Error why) : why(std::move(why)) {}
  Error why;
  std::string Message() const override { return errCachedManifestUnusable.message() + ": " + why.message(); }
  // Unwrapping to the sentinel rather than to why is what lets callers recognise this error with
  // Is. The parse error survives only in the text.
  const Error* Unwrap() const override { return &errCachedManifestUnusable; }
};

Error cachedManifestUnusable(const Error& why) { return Error::FromRecord(unusableCacheError(why)); }

// "<cause>, <n> attempts", still unwrapping to the cause.
struct attemptsError : ErrorRecord {
  attemptsError(Error c, int n) : cause(std::move(c)), n(n) {}
  Error cause;
  int n;
  std::string Message() const override { return Sprintf("%s, %d attempts", cause.message(), n); }
  // The final error after three stalls still satisfies Is(errManifestStalled).
  const Error* Unwrap() const override { return &cause; }
};

// Cancels a context with errManifestStalled when it is not re-armed in time.
class stallTimer {
 public:
  // The watcher thread starts in the initialiser list. th_ is declared last, so cc_, d_, the mutex
  // and due_ are all set before run() reads them.
  stallTimer(const CancelContext& cc, std::chrono::milliseconds d)
      : cc_(cc), d_(d), due_(Clock::now() + d), th_([this] { run(); }) {}
  // Joining here keeps the thread from outliving the timer or cc_.
  ~stallTimer() { Stop(); }
  // Moves the deadline without notifying. The sleeping thread wakes at the old due_, sees that the
  // new one is later, and waits again.
  void Reset() {
    std::lock_guard lock(mu_);
    due_ = Clock::now() + d_;
  }
  // Safe to call twice (by fetchOnce, then by the destructor): the second join is skipped because
  // the thread is no longer joinable.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (th_.joinable()) th_.join();
  }

 private:
  // Looping covers spurious wake-ups and wake-ups at an outdated due_. Cancel fires only once the
  // current due_ has passed, and the thread then ends.
  void run() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      if (Clock::now() >= due_) {
        cc_.Cancel(errManifestStalled);
        return;
      }
      cv_.wait_until(lock, due_);
    }
  }
  // A reference: the context must outlive the timer. fetchOnce declares its context before the
  // timer, so the timer is destroyed first.
  const CancelContext& cc_;
  std::chrono::milliseconds d_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point due_;  // guarded by mu_
  bool stopped_ = false;   // guarded by mu_
  std::thread th_;
};

// A transfer cancelled by the timer fails like any cancellation; only the context's cause tells
// that a stall did it.
bool causeIsStall(const Context& ctx) {
  auto c = ctx.Cause();
  return c && c->Is(errManifestStalled);
}

net::Request manifestRequest(const std::string& url, const std::string& tag) {
  net::Request req;
  req.URL = url;
  // The manifest is large JSON: taken compressed when the server offers it.
  req.Compressed = true;
  req.Header.Set("Cache-Control", "no-cache");
  // Without a tag the server cannot answer 304, so an attempt with no cached copy always gets the
  // full document.
  if (!tag.empty()) req.Header.Set("If-None-Match", tag);
  return req;
}

// The tag is stored as the first line of the cache file, so a CR or LF in it would split that
// line.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// ---- the cached-manifest file

std::optional<CachedManifest::Loaded> CachedManifest::load() const {
  auto file = platform::MappedFile::Open(path_);
  if (!file) return std::nullopt;
  std::string_view data = file->view();
  size_t nl = data.find('\n');
  // A file with no line feed, or with an empty first line, counts as absent, so the request
  // carries no If-None-Match.
  if (nl == std::string_view::npos || nl == 0) return std::nullopt;
  std::string tag(data.substr(0, nl));
  std::string_view document = data.substr(nl + 1);
  // document points into the mapping that Loaded now owns, so it must not be used beyond the
  // Loaded.
  return Loaded{std::move(tag), std::move(*file), document};
}

Result<manifest::Manifest> CachedManifest::Loaded::parse() {
  // at is the document's offset in the mapping, for example 21 after a 20-character tag and its
  // line feed. Parse reports offsets within the document, and the callback adds at so that Release
  // gets file offsets.
  const size_t at = size_t(document.data() - file.view().data());
  return manifest::Parse(document, [&](size_t n) { file.Release(at + n); });
}

void CachedManifest::store(const std::string& etag, std::string_view document) const {
  // Storing nothing here means load never meets an empty or broken tag line from this writer.
  if (etag.empty() || hasLineBreak(etag)) return;
  std::string dir = fs::path(path_).parent_path().string();
  // If the folder cannot be made, the call returns quietly and any previous file stays as it is.
  if (!MkdirAll(dir)) return;
  std::string content = etag + "\n";
  content.append(document);
  // A temporary name of its own per writer: a probe and an update run may
  // store at the same moment.
  (void)WriteFileAtomic(path_, content, fs::path(path_).filename().string() + ".*.tmp");
}

void CachedManifest::drop() const {
  std::error_code ec;
  // Errors are ignored; a file that is already absent is the desired state.
  fs::remove(path_, ec);
}

std::string defaultManifestCacheDir() {
  auto dir = platform::CacheDir();
  // An empty result, stored as CacheDir, makes cacheFile return nothing, so no cached copy is
  // used.
  if (!dir || dir->empty()) return "";
  return (fs::path(*dir) / "VeskOrvane").string();
}

// ---- ManifestSource

ManifestSource::ManifestSource(const config::Config& config, net::Client& download)
    : config_(config), download_(download) {}

std::optional<CachedManifest> ManifestSource::cacheFile() const {
  if (CacheDir.empty()) return std::nullopt;
  // The name comes from the first 16 hex digits of the URL's SHA-256, so a changed ManifestURL
  // uses a different file and never sends another address's tag.
  std::string sum = Sha256Hex(config_.ManifestURL);
  return CachedManifest((fs::path(CacheDir) / ("manifest-" + sum.substr(0, 16) + ".cache")).string());
}

void ManifestSource::setProbe(const std::string& etag, int64_t version) {
  std::lock_guard lock(probeMu_);
  probe_ = {etag, version};
}

ProbeState ManifestSource::probeSnapshot() const {
  std::lock_guard lock(probeMu_);
  return probe_;
}

Result<manifest::Manifest> ManifestSource::Fetch(const Context& ctx) {
  // One deadline spans every attempt; each attempt derives its own cancellable context from d.
  CancelContext d = WithTimeout(ctx, Deadline);
  auto cache = cacheFile();
  bool dropped = false;
  int attempts = 0;
  // attempts counts only stalls. The drop path can run once, because of dropped, so at most four
  // requests are made.
  while (attempts < 3) {
    auto r = fetchOnce(d, cache);
    if (!r && r.error().Is(errCachedManifestUnusable) && !dropped) {
      // Not counted: the next request sends no tag.
      if (cache) cache->drop();
      dropped = true;
      continue;
    }
    if (!r && r.error().Is(errManifestStalled)) {
      attempts++;
      continue;
    }
    return r;
  }
  // Reached only after three stalled attempts.
  return Fail(Error::FromRecord(attemptsError(errManifestStalled, 3)));
}

Result<manifest::Manifest> ManifestSource::fetchOnce(const Context& ctx, const std::optional<CachedManifest>& cache) {
  // A stall cancels this child context only, so d is still usable for the next attempt.
  CancelContext c = WithCancel(ctx);
  // The timer runs from here, so Stall also bounds the cache load, the connection and the wait for
  // headers, not only the body.
  stallTimer timer(c, Stall);
  std::optional<CachedManifest::Loaded> cached;
  // Reloaded on every attempt, so after a drop no tag is sent.
  if (cache) cached = cache->load();
  std::string tag = cached ? cached->tag : "";
  auto resp = download_.Do(c, manifestRequest(config_.ManifestURL, tag));
  if (!resp) {
    if (causeIsStall(c)) return Fail(errManifestStalled);
    return Fail(resp.error());
  }
  int status = (*resp)->StatusCode;
  // A 304 is trusted only when a tag was sent; tag is non-empty only when cached is set. Any other
  // status, including an unasked-for 304, fails below.
  if (status == 304 && !tag.empty()) {
    auto m = cached->parse();
    // The wrapping lets Fetch recognise the damaged copy, drop it, and fetch in full.
    if (!m) return Fail(cachedManifestUnusable(m.error()));
    return m;
  }
  if (status != 200) return Fail(Errorf("http %d", status));
  std::string doc;
  auto st = (*resp)->ReadTo([&](std::string_view chunk) -> Status {
    timer.Reset();  // every byte re-arms the stall timer
    doc.append(chunk);
    return {};
  });
  if (!st) {
    if (causeIsStall(c)) return Fail(errManifestStalled);
    return Fail(st.error());
  }
  // Stopped before parsing, so a slow parse of a large document is not mistaken for a stall.
  timer.Stop();
  auto m = manifest::Parse(doc);
  // A fresh document that fails to parse is returned without retry and is never cached.
  if (!m) return m;
  if (cache) cache->store((*resp)->Header.Get("ETag"), doc);
  return m;
}

Result<int64_t> ManifestSource::PublishedVersion(const Context& ctx) {
  CancelContext d = WithTimeout(ctx, Deadline);
  auto cache = cacheFile();
  ProbeState p = probeSnapshot();
  std::string tag = p.ETag;
  int64_t version = p.Version;
  std::optional<CachedManifest::Loaded> cached;
  // A remembered tag wins; the cache file is read only when the last probe left no tag.
  if (tag.empty() && cache) {
    cached = cache->load();
    if (cached) tag = cached->tag;
  }
  net::Request req = manifestRequest(config_.ManifestURL, tag);
  req.StallTimeout = std::chrono::milliseconds(0);  // only the deadline bounds the probe
  auto resp = TRY(download_.Do(d, req));
  int status = resp->StatusCode;
  if (status == 304 && !tag.empty()) {
    (void)resp->Discard();
    // A version remembered from the last probe answers without touching the disk.
    if (version != 0) return version;
    if (!cached && cache) cached = cache->load();
    auto m = cached ? cached->parse() : manifest::Parse("");
    if (!m) {
      // The damaged copy and the remembered state are both forgotten, so the next probe sends no
      // tag and gets a full 200.
      if (cache) cache->drop();
      setProbe("", 0);
      return Fail(cachedManifestUnusable(m.error()));
    }
    setProbe(tag, m->Version);
    return m->Version;
  }
  if (status != 200) return Fail(Errorf("manifest: http %d", status));
  // No size limit applies here; the probe's deadline is the only bound.
  std::string body = TRY(resp->ReadAll(std::numeric_limits<int64_t>::max()));
  auto m = TRY(manifest::Parse(body));
  std::string etag = resp->Header.Get("ETag");
  if (cache) cache->store(etag, body);
  // A tag holding a line break is neither stored nor remembered, matching what store refuses.
  setProbe(hasLineBreak(etag) ? "" : etag, m.Version);
  return m.Version;
}

}  // namespace orvane::app
