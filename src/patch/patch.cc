#include "patch/patch.h"

#include <atomic>
#include <filesystem>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <optional>

#include "core/file.h"
#include "core/format.h"
#include "core/parallel.h"
#include "core/sha256.h"
#include "delta/delta.h"
#include "net/control.h"
#include "patch/resume.h"
#include "platform/safefs.h"

namespace orvane::patch {

const Error errNotOnServer = Error::New("file not on the server");

namespace {

// The temporary files of new contents, beside their targets.
constexpr std::string_view kTempPattern = ".patch-*.tmp";

using namespace std::chrono_literals;

// The folder of a file in the game folder ("" for the folder itself).
std::string folderOf(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// data as the file rel, through a temporary file in its folder renamed over
// it; the file keeps the permissions its creation gave, like a whole file.
Status writeFileAtomic(const platform::GameRoot& root, const std::string& rel, std::string_view data) {
  platform::GameTemp tmp = TRY(root.CreateTemp(folderOf(rel), kTempPattern));
  TRY(tmp.Write(data));
  return tmp.Commit(rel);
}

net::Client& defaultClient() {
  static net::Client c(net::DownloadOptions());
  return c;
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

Result<std::string> download(const Context& ctx, net::Client& client, const std::string& url, int64_t size) {
  auto resp = TRY(get(ctx, client, url));
  if (resp->StatusCode != 200) return Fail(Errorf("http %d", resp->StatusCode));
  // A given size may run 1 MiB over, to tell a longer body from one of that
  // size; a size near the top of the range reads to the end.
  int64_t limit = int64_t{128} << 20;
  if (size > 0 && __builtin_add_overflow(size, int64_t{1} << 20, &limit)) {
    limit = std::numeric_limits<int64_t>::max();
  }
  std::string body = TRY(resp->ReadAll(limit));
  if (size > 0 && static_cast<int64_t>(body.size()) != size) {
    return Fail(Errorf("delta size mismatch: got %d, want %d", static_cast<int64_t>(body.size()), size));
  }
  return body;
}

namespace {

// While the download client's transfers are paused, no game file changes:
// the step that writes one waits here for the resume.
Status holdWhilePaused(const Context& ctx, net::Client& client) {
  if (const auto& control = client.options().Control) return control->HoldWhilePaused(ctx);
  return {};
}

// installViaDelta without its guard against running out of memory; rel is
// the file's path below root.
bool viaDelta(const Context& ctx, net::Client& client, const platform::GameRoot& root, const std::string& rel,
              const manifest::Entry& entry) {
  if (entry.Deltas.empty()) return false;
  auto current = root.ReadFile(rel, std::numeric_limits<int64_t>::max());
  if (!current) return false;
  std::string d = Sha256Hex(*current);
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
  // An entry of no size (0 or less) takes no delta: Apply refuses it.
  auto result = delta::Apply(*current, *patch, entry.Size);
  if (!result) return false;
  if (static_cast<int64_t>(result->size()) != entry.Size) return false;
  if (!EqualFoldASCII(Sha256Hex(*result), entry.SHA256)) return false;
  if (!holdWhilePaused(ctx, client)) return false;
  return static_cast<bool>(writeFileAtomic(root, rel, *result));
}

bool deltaGuarded(const Context& ctx, net::Client& client, const platform::GameRoot& root, const std::string& rel,
                  const manifest::Entry& entry) {
  // Running out of memory on a delta (the file it starts from, the patch, the
  // result) is one failed delta: the whole file follows.
  try {
    return viaDelta(ctx, client, root, rel, entry);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// installWhole into root, the file's path below it being rel.
Status whole(const Context& ctx, net::Client& client, const platform::GameRoot& root, const std::string& rel,
             const manifest::Entry& entry) {
  // What an earlier attempt (of this run or a killed one) received is kept
  // beside the file and continued.
  Wanted w{entry.URL, entry.SHA256, entry.Size >= 1 ? entry.Size : 0};
  w.KeepPartial = Resumable(w);
  auto file = FetchResumable(ctx, client, root, folderOf(rel), w);
  if (!file) {
    if (const auto* h = file.error().As<ErrHTTPStatus>(); h && (h->Status == 404 || h->Status == 410)) {
      return Fail(Error::FromRecord(NotOnServer(h->Status)));
    }
    return Fail(file.error());
  }
  TRY(holdWhilePaused(ctx, client));
  return file->Commit(rel);
}

// The folders a worker writes into: the files of one folder come one after
// another in a manifest, so the folder is walked to (and made) once for them,
// not once a file.
class Folders {
 public:
  Folders(const platform::GameRoot& root, const platform::MayReplace& mayReplace)
      : root_(root), mayReplace_(mayReplace) {}

  // The root of relDir, made when missing; fresh: walked to again, as after
  // a failed attempt (the folder may have been replaced meanwhile).
  Result<platform::GameRoot> at(const std::string& relDir, bool fresh) {
    if (relDir.empty()) return root_;
    if (fresh || !last_ || lastDir_ != relDir) {
      last_.reset();
      last_.emplace(TRY(root_.MakeFolder(relDir, mayReplace_)));
      lastDir_ = relDir;
    }
    return *last_;
  }

 private:
  const platform::GameRoot& root_;
  const platform::MayReplace& mayReplace_;
  std::string lastDir_;
  std::optional<platform::GameRoot> last_;
};

// installOne, with the folder of the entry taken from folders; landed (when
// given) is told the status of the installed file.
Status installIn(const Context& ctx, net::Client& client, Folders& folders, const manifest::Entry& entry,
                 const Landed* landed = nullptr) {
  const std::string dir = folderOf(entry.Path);
  const std::string name = dir.empty() ? entry.Path : entry.Path.substr(dir.size() + 1);
  std::optional<Error> last;
  for (int attempt = 0; attempt < 3; attempt++) {
    if (attempt > 0 && !SleepCtx(ctx, attempt * 500ms)) return Fail(*ctx.Err());
    platform::GameRoot at = TRY(folders.at(dir, attempt > 0));
    auto done = [&] {
      if (landed && *landed) (*landed)(entry, at.Stat(name));
    };
    if (deltaGuarded(ctx, client, at, name, entry)) {
      done();
      return {};
    }
    auto st = whole(ctx, client, at, name, entry);
    if (st) {
      done();
      return {};
    }
    if (ctx.Done()) return st;
    if (st.error().Is(errNotOnServer)) return st;
    last = st.error();
  }
  return Fail(*last);
}

}  // namespace

bool installViaDelta(const Context& ctx, net::Client& client, const platform::GameRoot& root,
                     const manifest::Entry& entry) {
  return deltaGuarded(ctx, client, root, entry.Path, entry);
}

Status installWhole(const Context& ctx, net::Client& client, const platform::GameRoot& root,
                    const manifest::Entry& entry) {
  return whole(ctx, client, root, entry.Path, entry);
}

Status installOne(const Context& ctx, net::Client& client, const std::string& gameDir,
                  const manifest::Entry& entry) {
  platform::GameRoot root = TRY(platform::GameRoot::Open(gameDir, true));
  return installOne(ctx, client, root, entry, [](const std::string&) { return true; });
}

Status installOne(const Context& ctx, net::Client& client, const platform::GameRoot& root,
                  const manifest::Entry& entry, const platform::MayReplace& mayReplace) {
  Folders folders(root, mayReplace);
  return installIn(ctx, client, folders, entry);
}

Status Apply(const Context& ctx, const std::vector<manifest::Entry>& entries, const std::string& gameDir,
             const Options& options) {
  net::Client& client = options.Client ? *options.Client : defaultClient();
  const auto total = static_cast<int64_t>(entries.size());
  if (entries.empty()) return {};
  auto root = platform::GameRoot::Open(gameDir, true);
  if (!root) return Fail(Error::Wrap(Sprintf("patch %s", entries.front().Path), root.error()));
  // What stands where a folder is needed gives way unless it is protected.
  const platform::MayReplace mayReplace = [&options](const std::string& rel) {
    return !options.Protected || !options.Protected(rel);
  };
  std::atomic<int64_t> done{0};
  // Each worker's folders, kept until the run ends (so their descriptors
  // close with it).
  std::mutex foldersMu;
  std::list<Folders> folders;
  static std::atomic<uint64_t> runs{0};
  const uint64_t run = ++runs;
  // Entries start in list order, at most Concurrency at a time; the first
  // failure cancels the entries still running and is the result.
  ParallelOptions parallel;
  parallel.Workers = options.Concurrency;
  parallel.CancelOnError = true;
  TRY(ForEachParallel(ctx, entries.size(), parallel, [&](const Context& work, size_t i) -> Status {
    const manifest::Entry& entry = entries[i];
    thread_local uint64_t mineRun = 0;
    thread_local Folders* mine = nullptr;
    if (mineRun != run) {
      std::lock_guard lock(foldersMu);
      mine = &folders.emplace_back(*root, mayReplace);
      mineRun = run;
    }
    if (auto st = installIn(work, client, *mine, entry, &options.Landed); !st) {
      return Fail(Error::Wrap(Sprintf("patch %s", entry.Path), st.error()));
    }
    if (options.Progress) options.Progress(done.fetch_add(1) + 1, total, entry);
    return {};
  }));
  // A context that ended while the last entries finished still fails the run.
  if (ctx.Done()) return Fail(*ctx.Err());
  return {};
}

}  // namespace orvane::patch
