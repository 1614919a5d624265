// Diff: a few threads (ForEachParallel) take the manifest's entries a run of
// them at a time in manifest order, query each file's status and hash the files that
// must be read; the outcome of every entry is kept in its own slot. The
// calling thread reports progress meanwhile, then folds the slots in manifest
// order: it makes the cache changes, stops at the first failure, and itself
// settles every entry whose path appeared earlier in the manifest (its cache
// record depends on the earlier entry). So the result, the error and the cache records are
// those of a one-by-one walk.
//
// Files are reached from the game folder without following links below it
// (platform::GameRoot), and only regular files are read: a link, a FIFO, a
// device or a folder at an entry's path, or a path through a link or a file
// where a folder should be, counts as damaged, so the entry is needed and
// the install replaces what stands there. Nothing is opened in a way that
// could block.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/format.h"
#include "core/parallel.h"
#include "manifest/cache.h"
#include "manifest/manifest.h"
#include "platform/safefs.h"

namespace orvane::manifest {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressEvery = std::chrono::milliseconds(150);
constexpr unsigned kMaxWorkers = 8;
constexpr size_t kNone = std::numeric_limits<size_t>::max();
// Entries a thread of the Diff takes at a time.
constexpr size_t kRun = 64;

enum class Outcome : uint8_t {
  kPending,
  kUnchanged,  // not needed, the cache untouched
  kNoted,      // hashed and found right: noted in the cache
  kNeeded,     // must be installed: forgotten in the cache
  kFailed,     // the walk stops here
  kDeferred,   // a repeated path: settled by the calling thread while folding
};

// One a manifest entry, so kept small.
struct Slot {
  int64_t size = 0;  // the file's status when it was hashed (for its cache record)
  int64_t mod = 0;
  std::unique_ptr<Error> err;  // when failed
  Outcome outcome = Outcome::kPending;

  platform::FileInfo info() const { return platform::FileInfo{size, mod, false}; }
};

// For each entry, whether its path appeared earlier. Manifests are usually
// sorted by path (Bytes writes them so), where repeats are neighbours.
std::vector<bool> repeatedPaths(const std::vector<Entry>& files) {
  std::vector<bool> rep(files.size(), false);
  bool sorted = true;
  for (size_t i = 1; i < files.size() && sorted; ++i) sorted = !(files[i].Path < files[i - 1].Path);
  if (sorted) {
    for (size_t i = 1; i < files.size(); ++i) rep[i] = files[i].Path == files[i - 1].Path;
    return rep;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) rep[i] = !seen.insert(files[i].Path).second;
  return rep;
}

class Walk {
 public:
  Walk(const Context& ctx, const std::optional<platform::GameRoot>& root, const Cache* cache,
       const std::vector<Entry>& files, const ProgressFunc& progress)
      : ctx_(ctx), root_(root), cache_(cache), files_(files), slots_(files.size()),
        repeated_(repeatedPaths(files)), progress_(progress), lastReport_(Clock::now()) {}

  size_t total() const { return files_.size(); }
  Slot& slot(size_t i) { return slots_[i]; }

  // Settles every entry but the repeated ones on a few threads, reporting
  // progress on the calling thread until they are done. A failed entry
  // stops the start of further entries; those already running end normally,
  // so that every entry before the first failure is settled.
  void run() {
    ParallelOptions options;
    options.Workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers));
    options.CancelOnError = false;
    options.TickEvery = kProgressEvery;
    if (progress_) options.OnTick = [this] { report(); };
    // The outcome is in the slots; the fold reads it from there. The threads
    // take the entries in runs of kRun, so that handing out work is not
    // done for every file; a run stops at its first failure.
    const size_t runs = (total() + kRun - 1) / kRun;
    (void)ForEachParallel(ctx_, runs, options, [this](const Context&, size_t run) -> Status {
      const size_t end = std::min(total(), (run + 1) * kRun);
      for (size_t i = run * kRun; i < end; ++i) {
        if (repeated_[i]) {
          slots_[i].outcome = Outcome::kDeferred;
          continue;
        }
        settle(i);
        if (slots_[i].outcome == Outcome::kFailed) return Fail(*slots_[i].err);
      }
      return {};
    });
  }

  // Settles entry i: status, seed rule, size, cache record, else its digest.
  // The cache is as a one-by-one walk would have it for this entry's path.
  void settle(size_t i) {
    Slot& s = slots_[i];
    const Entry& e = files_[i];
    if (ctx_.Done()) return fail(i, *ctx_.Err());
    // No game folder: every entry is needed.
    auto st = stat(e.Path);
    if (!st) {
      if (!absent(st.error())) return fail(i, st.error());
      s.outcome = Outcome::kNeeded;
    } else if (!st->regular()) {
      s.outcome = Outcome::kNeeded;  // a link, folder or special file: replaced
    } else {
      s.size = st->file.size;
      s.mod = st->file.modNanos;
      if (isSeed(e.Path)) {
        // Seeds belong to the player once installed: replaced only when bad.
        s.outcome = badSeedDigests.contains(e.Path) && badSeedAt(e, st->file.size) ? Outcome::kNeeded
                                                                                   : Outcome::kUnchanged;
      } else if (e.Size > 0 && st->file.size != e.Size) {
        s.outcome = Outcome::kNeeded;
      } else if (Cache::valid(cache_, st->file, e)) {
        s.outcome = Outcome::kUnchanged;
      } else {
        auto sum = hash(e.Path, st->file.size);
        if (!sum) {
          if (!absent(sum.error())) return fail(i, ctx_.Done() ? *ctx_.Err() : sum.error());
          s.outcome = Outcome::kNeeded;  // vanished or replaced since its status was taken
        } else {
          s.outcome = EqualFoldASCII(*sum, e.SHA256) ? Outcome::kNoted : Outcome::kNeeded;
        }
      }
    }
    done_.fetch_add(1, std::memory_order_relaxed);
  }

  // A progress report when at least 150 ms have passed since the last one.
  void report() {
    if (!progress_) return;
    auto now = Clock::now();
    if (now - lastReport_ < kProgressEvery) return;
    lastReport_ = now;
    int64_t done = std::max(reported_, done_.load(std::memory_order_relaxed));
    if (done >= int64_t(total())) return;  // the final report follows
    reported_ = done;
    progress_(done, int64_t(total()));
  }

 private:
  // The folder of the entry this thread settled last, walked to once for all
  // its files (manifest order keeps a folder's files together).
  struct Folder {
    bool set = false;
    std::string dir;                         // relative to the game folder
    std::optional<platform::GameRoot> root;  // empty: the walk failed, stat from the game folder
    std::optional<Error> missing;            // the walk found no folder there: nothing below it is
  };

  // This thread's Folder, kept by the walk (so its descriptor is closed when
  // the Diff ends).
  Folder& folder() {
    thread_local uint64_t walk = 0;
    thread_local Folder* mine = nullptr;
    if (walk != id_) {
      std::lock_guard lk(foldersMu_);
      mine = &folders_.emplace_back();
      walk = id_;
    }
    return *mine;
  }

  // Where rel is reached from: the thread's root for rel's folder and the
  // name below it, or the game folder and the whole path (a top-level file,
  // or a folder that could not be walked to, whose whole-path walk gives the
  // error that names the file).
  std::pair<const platform::GameRoot*, std::string_view> place(const std::string& rel) {
    size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return {&*root_, rel};
    std::string_view dir(rel.data(), slash);
    Folder& f = folder();
    if (!f.set || f.dir != dir) {
      f.set = true;
      f.dir.assign(dir);
      auto r = root_->Folder(dir);
      f.root.reset();
      f.missing.reset();
      if (r) {
        f.root.emplace(std::move(*r));
      } else if (absent(r.error())) {
        f.missing = r.error();
      }
    }
    if (!f.root) return {&*root_, rel};
    return {&*f.root, std::string_view(rel).substr(slash + 1)};
  }

  // The status of rel in the game folder, as GameRoot::Stat gives it; in a
  // folder that is not there (a first install), the folder's error without a
  // walk for every file.
  Result<platform::NodeInfo> stat(const std::string& rel) {
    if (!root_) return Fail(ErrNotExist);
    auto [root, name] = place(rel);
    // Reached from the game folder though in a folder: that folder's walk failed.
    const bool inFolder = rel.find('/') != std::string::npos;
    if (inFolder && root == &*root_ && folder().missing) return Fail(*folder().missing);
    return root->Stat(name);
  }

  // Nothing usable stands at the path: missing, or no real folder on the way,
  // or (when reading) no longer a regular file.
  static bool absent(const Error& err) {
    return err.Is(ErrNotExist) || err.Is(platform::ErrNotFolder) || err.Is(platform::ErrNotRegular);
  }

  Result<std::string> hash(const std::string& rel, int64_t sizeHint) {
    if (!root_) return Fail(ErrNotExist);
    auto [root, name] = place(rel);
    platform::FileReader f = TRY(root->OpenRead(name));
    return hashFile(ctx_, f, sizeHint);
  }

  // badSeed, reading the file through the game folder.
  bool badSeedAt(const Entry& e, int64_t size) {
    auto sum = hash(e.Path, size);
    return sum && badSeedSum(*sum, e);
  }

  void fail(size_t i, Error e) {
    slots_[i].err = std::make_unique<Error>(std::move(e));
    slots_[i].outcome = Outcome::kFailed;
  }

  const Context& ctx_;
  const std::optional<platform::GameRoot>& root_;
  const Cache* cache_;
  const std::vector<Entry>& files_;
  std::vector<Slot> slots_;  // slot i is written by the thread that took entry i
  const std::vector<bool> repeated_;
  const ProgressFunc& progress_;
  Clock::time_point lastReport_;  // calling thread only
  int64_t reported_ = 0;          // calling thread only
  std::atomic<int64_t> done_{0};
  const uint64_t id_ = nextID();  // tells this walk's thread-local Folder from an earlier walk's
  std::mutex foldersMu_;
  std::deque<Folder> folders_;  // one a thread; guarded by foldersMu_

  static uint64_t nextID() {
    static std::atomic<uint64_t> last{0};
    return ++last;
  }
};

}  // namespace

Result<std::vector<Entry>> Manifest::Diff(const Context& ctx, const std::string& gameDir, Cache* cache,
                                          const ProgressFunc& progress) const {
  const size_t total = Files.size();
  std::optional<platform::GameRoot> root;
  if (total > 0) {
    auto r = platform::GameRoot::Open(gameDir);
    if (r) {
      root.emplace(std::move(*r));
    } else if (!r.error().Is(ErrNotExist)) {
      return Fail(r.error());
    }
  }
  Walk walk(ctx, root, cache, Files, progress);
  if (total > 0) walk.run();

  // Fold in manifest order; the workers have settled every entry before the
  // first failure they met, except the repeated paths, settled here (and
  // those the end of ctx kept from starting, which fail here at once).
  size_t failed = kNone;
  for (size_t i = 0; i < total; ++i) {
    Slot& s = walk.slot(i);
    if (s.outcome == Outcome::kDeferred || s.outcome == Outcome::kPending) {
      walk.report();
      walk.settle(i);
    }
    if (s.outcome == Outcome::kFailed) {
      failed = i;
      break;
    }
    if (s.outcome == Outcome::kNoted) {
      Cache::note(cache, Files[i].Path, Files[i].SHA256, s.info());
    } else if (s.outcome == Outcome::kNeeded) {
      Cache::forget(cache, Files[i].Path);
    }
  }
  if (failed != kNone) {
    const Slot& s = walk.slot(failed);
    return Fail(s.err ? *s.err : Error::New("check files: internal error"));
  }

  std::vector<Entry> need;
  for (size_t i = 0; i < total; ++i) {
    if (walk.slot(i).outcome == Outcome::kNeeded) need.push_back(Files[i]);
  }
  if (progress) progress(int64_t(total), int64_t(total));
  return need;
}

}  // namespace orvane::manifest
