#include "app/engine.h"

#include <condition_variable>
#include <filesystem>
#include <limits>
#include <thread>

#include "app/signin.h"
#include "core/file.h"
#include "patch/patch.h"
#include "patch/sha256.h"
#include "platform/platform.h"
#include "prefs/prefs.h"

namespace orvane::app {

const Error errCachedManifestUnusable = Error::New("cached manifest unusable");
const Error errManifestStalled = Error::New("manifest download stalled");
const Error& errNotOnServer = patch::errNotOnServer;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// "<cause>, <n> attempts", still unwrapping to the cause.
struct attemptsError : ErrorRecord {
  attemptsError(Error c, int n) : cause(std::move(c)), n(n) {}
  Error cause;
  int n;
  std::string Message() const override { return Sprintf("%s, %d attempts", cause.message(), n); }
  const Error* Unwrap() const override { return &cause; }
};

// Cancels a context with errManifestStalled when it is not re-armed in time.
class stallTimer {
 public:
  stallTimer(const CancelContext& cc, std::chrono::milliseconds d)
      : cc_(cc), d_(d), due_(Clock::now() + d), th_([this] { run(); }) {}
  ~stallTimer() { Stop(); }
  void Reset() {
    std::lock_guard lock(mu_);
    due_ = Clock::now() + d_;
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (th_.joinable()) th_.join();
  }

 private:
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
  const CancelContext& cc_;
  std::chrono::milliseconds d_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point due_;  // guarded by mu_
  bool stopped_ = false;   // guarded by mu_
  std::thread th_;
};

bool causeIsStall(const Context& ctx) {
  auto c = ctx.Cause();
  return c && c->Is(errManifestStalled);
}

net::Request manifestRequest(const std::string& url, const std::string& tag) {
  net::Request req;
  req.URL = url;
  req.Header.Set("Cache-Control", "no-cache");
  if (!tag.empty()) req.Header.Set("If-None-Match", tag);
  return req;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// ---- cached manifest

std::optional<std::pair<std::string, std::string>> manifestCache::load() const {
  auto data = ReadFile(path);
  if (!data) return std::nullopt;
  size_t nl = data->find('\n');
  if (nl == std::string::npos || nl == 0) return std::nullopt;
  return std::make_pair(data->substr(0, nl), data->substr(nl + 1));
}

void manifestCache::store(const std::string& etag, std::string_view document) const {
  if (etag.empty() || hasLineBreak(etag)) return;
  std::string dir = fs::path(path).parent_path().string();
  if (!MkdirAll(dir)) return;
  std::string content = etag + "\n";
  content.append(document);
  // A temporary name of its own per writer: a probe and an update run may
  // store at the same moment.
  (void)WriteFileAtomic(path, content, fs::path(path).filename().string() + ".*.tmp");
}

void manifestCache::drop() const {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string defaultManifestCacheDir() {
  auto dir = platform::CacheDir();
  if (!dir || dir->empty()) return "";
  return (fs::path(*dir) / "VeskOrvane").string();
}

// ---- App

std::unique_ptr<App> App::New(const config::Config& cfg) {
  auto a = std::make_unique<App>();
  a->Client = std::make_unique<net::Client>(net::APIOptions());
  a->Download = std::make_unique<net::Client>(net::DownloadOptions());
  a->ManifestCacheDir = defaultManifestCacheDir();
  a->PackEnabled = [](const std::string& id) { return prefs::PackEnabled(id); };
  a->Config = cfg;
  a->authn.Endpoint = cfg.AuthURL;
  a->authn.Client = a->Client.get();
  App* self = a.get();
  a->launcher = std::make_unique<Launcher>(Launcher::Deps{
      .config = [self] { return self->Config; },
      .facts = [self] { return self->launchFacts(); },
      .api = a->Client.get(),
      .note =
          [self](const std::string& note) {
            if (self->OnNote) self->OnNote(note);
          },
  });
  a->GameRunning = [self] { return self->clients.Busy() || self->clientProcessRunning(); };
  return a;
}

LaunchFacts App::launchFacts() const {
  LaunchFacts f;
  if (auto c = client.load()) {
    f.Version = c->Version;
    f.ClientSHA = c->ClientSHA;
    f.WineDLLOverrides = c->WineDLLOverrides;
  }
  return f;
}

Result<auth::Session> App::Login(const Context& ctx, const std::string& name, const std::string& password) {
  return app::Login(ctx, Config, authn, name, password);
}

Result<RunningClient> App::Play(const std::shared_ptr<Slot>& slot, const auth::Session& session) {
  return launcher->Play(slot, session);
}

std::optional<manifestCache> App::manifestCache() const {
  if (ManifestCacheDir.empty()) return std::nullopt;
  std::string sum = patch::SumHex(Config.ManifestURL);
  return app::manifestCache((fs::path(ManifestCacheDir) / ("manifest-" + sum.substr(0, 16) + ".cache")).string());
}

void App::setProbe(const std::string& etag, int64_t version) {
  std::lock_guard lock(probeMu);
  probe = {etag, version};
}

probeState App::probeSnapshot() {
  std::lock_guard lock(probeMu);
  return probe;
}

Result<manifest::Manifest> App::fetchManifest(const Context& ctx) {
  CancelContext d = WithTimeout(ctx, manifestDeadline);
  auto cache = manifestCache();
  bool dropped = false;
  int attempts = 0;
  while (attempts < 3) {
    auto r = fetchManifestOnce(d, cache);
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
  return Fail(Error::FromRecord(attemptsError(errManifestStalled, 3)));
}

Result<manifest::Manifest> App::fetchManifestOnce(const Context& ctx, const std::optional<app::manifestCache>& cache) {
  CancelContext c = WithCancel(ctx);
  stallTimer timer(c, manifestStall);
  std::optional<std::pair<std::string, std::string>> cached;
  if (cache) cached = cache->load();
  std::string tag = cached ? cached->first : "";
  auto resp = Download->Do(c, manifestRequest(Config.ManifestURL, tag));
  if (!resp) {
    if (causeIsStall(c)) return Fail(errManifestStalled);
    return Fail(resp.error());
  }
  int status = (*resp)->StatusCode;
  if (status == 304 && !tag.empty()) {
    auto m = manifest::Parse(cached->second);
    if (!m) return Fail(errCachedManifestUnusable);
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
  timer.Stop();
  auto m = manifest::Parse(doc);
  if (!m) return m;
  if (cache) cache->store((*resp)->Header.Get("ETag"), doc);
  return m;
}

Result<int64_t> App::PublishedVersion(const Context& ctx) {
  CancelContext d = WithTimeout(ctx, manifestDeadline);
  auto cache = manifestCache();
  probeState p = probeSnapshot();
  std::string tag = p.etag;
  int64_t version = p.version;
  std::optional<std::string> doc;
  if (tag.empty() && cache) {
    if (auto c = cache->load()) {
      tag = c->first;
      doc = c->second;
    }
  }
  net::Request req = manifestRequest(Config.ManifestURL, tag);
  req.StallTimeout = std::chrono::milliseconds(0);  // only the deadline bounds the probe
  auto resp = TRY(Download->Do(d, req));
  int status = resp->StatusCode;
  if (status == 304 && !tag.empty()) {
    (void)resp->Discard();
    if (version != 0) return version;
    if (!doc && cache) {
      if (auto c = cache->load()) doc = c->second;
    }
    auto m = manifest::Parse(doc ? *doc : std::string());
    if (!m) {
      if (cache) cache->drop();
      setProbe("", 0);
      return Fail(Error::Wrap("cached manifest unusable", m.error()));
    }
    setProbe(tag, m->Version);
    return m->Version;
  }
  if (status != 200) return Fail(Errorf("manifest: http %d", status));
  std::string body = TRY(resp->ReadAll(std::numeric_limits<int64_t>::max()));
  auto m = TRY(manifest::Parse(body));
  std::string etag = resp->Header.Get("ETag");
  if (cache) cache->store(etag, body);
  setProbe(hasLineBreak(etag) ? "" : etag, m.Version);
  return m.Version;
}

}  // namespace orvane::app
