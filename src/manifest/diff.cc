// Diff: the calling thread walks the manifest in order and queries each file's
// status; files that must be read are hashed by a small pool of threads. The
// outcomes are kept per entry and folded in manifest order at the end, so the
// result, the first error and the cache records are those of a one-by-one walk.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/format.h"
#include "manifest/cache.h"
#include "manifest/manifest.h"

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
  kSkipped,    // after an earlier failure; never looked at
};

struct Slot {
  Outcome outcome = Outcome::kPending;
  platform::FileInfo info;
  std::optional<Error> err;
};

struct Job {
  size_t index;
  std::string full;
};

class Walk {
 public:
  Walk(const Context& ctx, const std::vector<Entry>& files, const ProgressFunc& progress)
      : ctx_(ctx), files_(files), slots_(files.size()), progress_(progress), start_(Clock::now()),
        lastReport_(start_) {}

  ~Walk() { stopWorkers(); }

  size_t total() const { return files_.size(); }
  Slot& slot(size_t i) { return slots_[i]; }
  size_t firstFailure() const { return firstFail_.load(std::memory_order_acquire); }

  // Settles entry i on the calling thread.
  void settle(size_t i, Outcome o) {
    slots_[i].outcome = o;
    done_.fetch_add(1, std::memory_order_relaxed);
  }
  void fail(size_t i, Error e) {
    slots_[i].err = std::move(e);
    slots_[i].outcome = Outcome::kFailed;
    lowerFailure(i);
    done_.fetch_add(1, std::memory_order_relaxed);
  }

  // Queues entry i for hashing; its slot's info is already set.
  void submit(size_t i, std::string full) {
    startWorkers();
    {
      std::lock_guard lk(mu_);
      queue_.push_back(Job{i, std::move(full)});
      ++outstanding_;
    }
    if (idle_.load(std::memory_order_acquire) > 0) work_.notify_one();
  }

  // Blocks until every queued job has finished, reporting progress meanwhile.
  void drain() {
    std::unique_lock lk(mu_);
    while (outstanding_ > 0) {
      waiting_ = true;
      if (progress_) {
        finished_.wait_until(lk, lastReport_ + kProgressEvery);
        lk.unlock();
        report();
        lk.lock();
      } else {
        finished_.wait(lk);
      }
    }
    waiting_ = false;
  }

  // A progress report when at least 150 ms have passed since the last one.
  void report() {
    if (!progress_) return;
    auto now = Clock::now();
    if (now - lastReport_ < kProgressEvery) return;
    int64_t done = std::min<int64_t>(done_.load(std::memory_order_relaxed), int64_t(total()));
    done = std::max(done, reported_);
    lastReport_ = now;
    if (done >= int64_t(total())) return;  // the final report follows
    reported_ = done;
    progress_(done, int64_t(total()));
  }

 private:
  void lowerFailure(size_t i) {
    size_t cur = firstFail_.load(std::memory_order_relaxed);
    while (i < cur && !firstFail_.compare_exchange_weak(cur, i, std::memory_order_acq_rel)) {
    }
  }

  void startWorkers() {
    if (!workers_.empty()) return;
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
    for (unsigned k = 0; k < n; ++k) workers_.emplace_back([this] { worker(); });
  }

  void stopWorkers() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    work_.notify_all();
    workers_.clear();  // joins
  }

  void worker() {
    while (true) {
      Job job;
      {
        std::unique_lock lk(mu_);
        idle_.fetch_add(1, std::memory_order_acq_rel);
        work_.wait(lk, [&] { return closing_ || !queue_.empty(); });
        idle_.fetch_sub(1, std::memory_order_acq_rel);
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      hash(job);
      bool wake;
      {
        std::lock_guard lk(mu_);
        wake = --outstanding_ == 0 || waiting_;
      }
      if (wake) finished_.notify_one();
    }
  }

  void hash(const Job& job) {
    Slot& s = slots_[job.index];
    const Entry& e = files_[job.index];
    if (job.index > firstFailure()) {
      s.outcome = Outcome::kSkipped;
      return;
    }
    auto sum = HashFile(ctx_, job.full);
    if (!sum) {
      if (sum.error().Is(ErrNotExist)) {
        s.outcome = Outcome::kNeeded;  // vanished since its status was taken
      } else {
        s.err = ctx_.Done() ? *ctx_.Err() : sum.error();
        s.outcome = Outcome::kFailed;
        lowerFailure(job.index);
      }
    } else {
      s.outcome = EqualFoldASCII(*sum, e.SHA256) ? Outcome::kNoted : Outcome::kNeeded;
    }
    done_.fetch_add(1, std::memory_order_relaxed);
  }

  const Context& ctx_;
  const std::vector<Entry>& files_;
  std::vector<Slot> slots_;  // slot i is written by one thread, read after drain()
  const ProgressFunc& progress_;
  Clock::time_point start_, lastReport_;  // calling thread only
  int64_t reported_ = 0;                  // calling thread only
  std::atomic<size_t> firstFail_{kNone};
  std::atomic<int64_t> done_{0};
  std::atomic<int> idle_{0};

  std::mutex mu_;
  std::condition_variable work_, finished_;
  std::deque<Job> queue_;     // guarded by mu_
  size_t outstanding_ = 0;    // guarded by mu_: queued or being hashed
  bool waiting_ = false;      // guarded by mu_: the calling thread waits in drain()
  bool closing_ = false;      // guarded by mu_
  std::vector<std::jthread> workers_;
};

}  // namespace

Result<std::vector<Entry>> Manifest::Diff(const Context& ctx, const std::string& gameDir, Cache* cache,
                                          const ProgressFunc& progress) const {
  Walk walk(ctx, Files, progress);
  const size_t total = Files.size();
  size_t applied = 0;  // entries [0, applied) have their cache changes made
  auto apply = [&](size_t upTo) {
    for (; applied < upTo; ++applied) {
      const Slot& s = walk.slot(applied);
      if (s.outcome == Outcome::kNoted) {
        Cache::note(cache, Files[applied].Path, Files[applied].SHA256, s.info);
      } else if (s.outcome == Outcome::kNeeded) {
        Cache::forget(cache, Files[applied].Path);
      }
    }
  };

  std::unordered_set<std::string_view> seen;
  seen.reserve(total);
  for (size_t i = 0; i < total; ++i) {
    if (walk.firstFailure() < i) break;
    if (ctx.Done()) {
      walk.fail(i, *ctx.Err());
      break;
    }
    walk.report();
    const Entry& e = Files[i];
    if (!seen.insert(e.Path).second) {
      // The same path again: its cache record depends on the earlier entry,
      // so settle everything before it first.
      walk.drain();
      if (walk.firstFailure() < i) break;
      apply(i);
    }
    std::string full = JoinGamePath(gameDir, e.Path);
    auto st = platform::Stat(full);
    if (!st) {
      if (st.error().Is(ErrNotExist)) {
        walk.settle(i, Outcome::kNeeded);
      } else {
        walk.fail(i, st.error());
        break;
      }
      continue;
    }
    walk.slot(i).info = *st;
    if (isSeed(e.Path)) {
      // Seeds are the player's own: replaced only when known to be bad.
      walk.settle(i, badSeed(full, e) ? Outcome::kNeeded : Outcome::kUnchanged);
    } else if (e.Size > 0 && st->size != e.Size) {
      walk.settle(i, Outcome::kNeeded);
    } else if (Cache::valid(cache, *st, e)) {
      walk.settle(i, Outcome::kUnchanged);
    } else {
      walk.submit(i, std::move(full));
    }
  }
  walk.drain();

  size_t failed = walk.firstFailure();
  apply(std::min(failed, total));
  if (failed != kNone) return Fail(*walk.slot(failed).err);

  std::vector<Entry> need;
  for (size_t i = 0; i < total; ++i) {
    if (walk.slot(i).outcome == Outcome::kNeeded) need.push_back(Files[i]);
  }
  if (progress) progress(int64_t(total), int64_t(total));
  return need;
}

}  // namespace orvane::manifest
