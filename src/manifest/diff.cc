// Diff: a few threads (ForEachParallel) take the manifest's entries one at a
// time in manifest order, query each file's status and hash the files that
// must be read; the outcome of every entry is kept in its own slot. The
// calling thread reports progress meanwhile, then folds the slots in manifest
// order: it makes the cache changes, stops at the first failure, and itself
// settles every entry whose path appeared earlier in the manifest (its cache
// record depends on the earlier entry). So the result, the error and the cache records are
// those of a one-by-one walk.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <unordered_set>

#include "core/format.h"
#include "core/parallel.h"
#include "manifest/cache.h"
#include "manifest/manifest.h"
#include "platform/gamepath.h"

namespace orvane::manifest {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressEvery = std::chrono::milliseconds(150);
constexpr unsigned kMaxWorkers = 8;
constexpr size_t kNone = std::numeric_limits<size_t>::max();

enum class Outcome : uint8_t {
  kPending,
  kUnchanged,  // not needed, the cache untouched
  kNoted,      // hashed and found right: noted in the cache
  kNeeded,     // must be installed: forgotten in the cache
  kFailed,     // the walk stops here
  kDeferred,   // a repeated path: settled by the calling thread while folding
};

struct Slot {
  Outcome outcome = Outcome::kPending;
  platform::FileInfo info;
  std::optional<Error> err;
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
  Walk(const Context& ctx, const std::string& gameDir, const Cache* cache, const std::vector<Entry>& files,
       const ProgressFunc& progress)
      : ctx_(ctx), gameDir_(gameDir), cache_(cache), files_(files), slots_(files.size()),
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
    // The outcome is in the slots; the fold reads it from there.
    (void)ForEachParallel(ctx_, total(), options, [this](const Context&, size_t i) -> Status {
      if (repeated_[i]) {
        slots_[i].outcome = Outcome::kDeferred;
        return {};
      }
      settle(i);
      if (slots_[i].outcome == Outcome::kFailed) return Fail(*slots_[i].err);
      return {};
    });
  }

  // Settles entry i: status, seed rule, size, cache record, else its digest.
  // The cache is as a one-by-one walk would have it for this entry's path.
  void settle(size_t i) {
    Slot& s = slots_[i];
    const Entry& e = files_[i];
    if (ctx_.Done()) return fail(i, *ctx_.Err());
    std::string full = platform::GamePath(gameDir_, e.Path);
    auto st = platform::Stat(full);
    if (!st) {
      if (!st.error().Is(ErrNotExist)) return fail(i, st.error());
      s.outcome = Outcome::kNeeded;
    } else {
      s.info = *st;
      if (isSeed(e.Path)) {
        // Seeds belong to the player once installed: replaced only when bad.
        s.outcome = badSeed(full, e) ? Outcome::kNeeded : Outcome::kUnchanged;
      } else if (e.Size > 0 && st->size != e.Size) {
        s.outcome = Outcome::kNeeded;
      } else if (Cache::valid(cache_, *st, e)) {
        s.outcome = Outcome::kUnchanged;
      } else {
        auto sum = hashFile(ctx_, full, st->size);
        if (!sum) {
          if (!sum.error().Is(ErrNotExist)) return fail(i, ctx_.Done() ? *ctx_.Err() : sum.error());
          s.outcome = Outcome::kNeeded;  // vanished since its status was taken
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
  void fail(size_t i, Error e) {
    slots_[i].err = std::move(e);
    slots_[i].outcome = Outcome::kFailed;
  }

  const Context& ctx_;
  const std::string& gameDir_;
  const Cache* cache_;
  const std::vector<Entry>& files_;
  std::vector<Slot> slots_;  // slot i is written by the thread that took entry i
  const std::vector<bool> repeated_;
  const ProgressFunc& progress_;
  Clock::time_point lastReport_;  // calling thread only
  int64_t reported_ = 0;          // calling thread only
  std::atomic<int64_t> done_{0};
};

}  // namespace

Result<std::vector<Entry>> Manifest::Diff(const Context& ctx, const std::string& gameDir, Cache* cache,
                                          const ProgressFunc& progress) const {
  const size_t total = Files.size();
  Walk walk(ctx, gameDir, cache, Files, progress);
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
      Cache::note(cache, Files[i].Path, Files[i].SHA256, s.info);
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
