#include "patch/patch.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/file.h"
#include "core/format.h"
#include "delta/delta.h"
#include "patch/sha256.h"

namespace orvane::patch {

const Error errNotOnServer = Error::New("file not on the server");

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

net::Client& defaultClient() {
  static net::Client c(net::DownloadOptions());
  return c;
}

// gameDir joined with a manifest path ("/" becomes the platform's separator).
std::string joinGame(const std::string& gameDir, const std::string& rel) {
  return (fs::path(gameDir) / fs::path(rel).make_preferred()).string();
}

Result<std::unique_ptr<net::Response>> get(const Context& ctx, net::Client& client, const std::string& url) {
  net::Request req;
  req.URL = url;
  req.Header.Set("Accept", "*/*");
  return client.Do(ctx, req);
}

// "file not on the server (http 404)", unwrapping to errNotOnServer.
struct NotOnServer : ErrorRecord {
  explicit NotOnServer(int s) : status(s) {}
  int status;
  std::string Message() const override { return Sprintf("%s (http %d)", errNotOnServer.message(), status); }
  const Error* Unwrap() const override { return &errNotOnServer; }
};

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data) {
  std::string dir = fs::path(path).parent_path().string();
  TempFile t = TRY(TempFile::Create(dir.empty() ? "." : dir, ".patch-*.tmp"));
  if (auto st = t.Write(data); !st) {
    (void)t.Close();
    return st;
  }
  TRY(t.Close());
  return t.Commit(path);
}

Result<std::string> download(const Context& ctx, net::Client& client, const std::string& url, int64_t size) {
  auto resp = TRY(get(ctx, client, url));
  if (resp->StatusCode != 200) return Fail(Errorf("http %d", resp->StatusCode));
  int64_t limit = size > 0 ? size + (int64_t{1} << 20) : int64_t{128} << 20;
  std::string body = TRY(resp->ReadAll(limit));
  if (size > 0 && static_cast<int64_t>(body.size()) != size) {
    return Fail(Errorf("delta size mismatch: got %d, want %d", static_cast<int64_t>(body.size()), size));
  }
  return body;
}

bool installViaDelta(const Context& ctx, net::Client& client, const std::string& target,
                     const manifest::Entry& entry) {
  if (entry.Deltas.empty()) return false;
  auto current = ReadFile(target);
  if (!current) return false;
  std::string d = SumHex(*current);
  const manifest::Delta* chosen = nullptr;
  for (const auto& delta : entry.Deltas) {
    if (EqualFoldASCII(delta.From, d)) {
      chosen = &delta;
      break;
    }
  }
  if (!chosen) return false;
  auto patch = download(ctx, client, chosen->URL, chosen->Size);
  if (!patch) return false;
  auto result = delta::Apply(*current, *patch);
  if (!result) return false;
  if (entry.Size <= 0 || static_cast<int64_t>(result->size()) != entry.Size) return false;
  if (!EqualFoldASCII(SumHex(*result), entry.SHA256)) return false;
  return static_cast<bool>(writeFileAtomic(target, *result));
}

Status installWhole(const Context& ctx, net::Client& client, const std::string& target,
                    const manifest::Entry& entry) {
  auto resp = TRY(get(ctx, client, entry.URL));
  if (resp->StatusCode == 404 || resp->StatusCode == 410) {
    return Fail(Error::FromRecord(NotOnServer(resp->StatusCode)));
  }
  if (resp->StatusCode != 200) return Fail(Errorf("http %d", resp->StatusCode));
  std::string dir = fs::path(target).parent_path().string();
  TempFile tmp = TRY(TempFile::Create(dir.empty() ? "." : dir, ".patch-*.tmp"));
  Sha256 hash;
  int64_t copied = 0;
  auto st = resp->ReadTo([&](std::string_view chunk) -> Status {
    TRY(tmp.Write(chunk));
    hash.Update(chunk);
    copied += static_cast<int64_t>(chunk.size());
    return {};
  });
  if (!st) {
    (void)tmp.Close();
    return st;
  }
  TRY(tmp.Close());
  if (entry.Size >= 1 && copied != entry.Size) {
    return Fail(Errorf("size mismatch: got %d, want %d", copied, entry.Size));
  }
  std::string sum = hash.HexDigest();
  if (!EqualFoldASCII(sum, entry.SHA256)) {
    return Fail(Errorf("hash mismatch: got %s, want %s", sum, entry.SHA256));
  }
  return tmp.Commit(target);
}

Status installOne(const Context& ctx, net::Client& client, const std::string& gameDir,
                  const manifest::Entry& entry) {
  std::string target = joinGame(gameDir, entry.Path);
  TRY(MkdirAll(fs::path(target).parent_path().string()));
  std::optional<Error> last;
  for (int attempt = 0; attempt < 3; attempt++) {
    if (attempt > 0 && !SleepCtx(ctx, attempt * 500ms)) return Fail(*ctx.Err());
    if (installViaDelta(ctx, client, target, entry)) return {};
    auto st = installWhole(ctx, client, target, entry);
    if (st) return {};
    if (ctx.Done()) return st;
    if (st.error().Is(errNotOnServer)) return st;
    last = st.error();
  }
  return Fail(*last);
}

Status Apply(const Context& ctx, const std::vector<manifest::Entry>& entries, const std::string& gameDir,
             const Options& options) {
  net::Client& client = options.Client ? *options.Client : defaultClient();
  CancelContext derived = WithCancel(ctx);
  const int slots = std::max(options.Concurrency, 1);
  std::atomic<int64_t> done{0};
  std::mutex errMu;
  std::optional<Error> first;  // guarded by errMu
  size_t next = 0;             // guarded by errMu: the next entry to start
  auto record = [&](const Error& e) {
    std::lock_guard lock(errMu);
    if (!first) {
      first = e;
      derived.Cancel();
    }
  };
  const auto total = static_cast<int64_t>(entries.size());
  // Entries start in list order, at most `slots` at a time: each of the slot
  // threads takes the next entry when it is free.
  auto work = [&] {
    while (true) {
      const manifest::Entry* entry = nullptr;
      {
        std::lock_guard lock(errMu);
        if (first || next >= entries.size()) return;
        if (derived.ctx().Done()) {
          first = *derived.ctx().Err();
          derived.Cancel();
          return;
        }
        entry = &entries[next++];
      }
      auto st = installOne(derived, client, gameDir, *entry);
      if (!st) {
        record(Error::Wrap(Sprintf("patch %s", entry->Path), st.error()));
        continue;
      }
      if (options.Progress) {
        int64_t n = done.fetch_add(1) + 1;
        options.Progress(n, total, *entry);
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    size_t n = std::min<size_t>(static_cast<size_t>(slots), entries.size());
    for (size_t i = 0; i < n; i++) workers.emplace_back(work);
  }  // joins every worker
  std::lock_guard lock(errMu);
  if (!first && derived.ctx().Done()) first = *derived.ctx().Err();
  derived.Cancel();
  if (first) return Fail(*first);
  return {};
}

}  // namespace orvane::patch
