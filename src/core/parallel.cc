#include "core/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// fn(ctx, i), with an exception turned into an error: nothing may leave a
// worker thread.
Status runItem(const std::function<Status(const Context&, size_t)>& fn, const Context& ctx, size_t i) {
  try {
    return fn(ctx, i);
  } catch (const std::bad_alloc&) {
    return Fail(Error::New("out of memory"));
  } catch (const std::exception& e) {
    return Fail(Error::New(e.what()));
  }
}

}  // namespace

Status ForEachParallel(const Context& ctx, size_t count, const ParallelOptions& options,
                       const std::function<Status(const Context&, size_t)>& fn) {
  if (count == 0) return {};
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  CancelContext work(ctx);

  std::mutex mu;
  std::condition_variable allDone;
  size_t next = 0;               // guarded by mu: the next item to start
  size_t failedAt = kNone;       // guarded by mu: index of the error kept
  std::optional<Error> failure;  // guarded by mu
  size_t running = 0;            // guarded by mu: workers still taking items

  auto record = [&](size_t i, Error err) {  // with mu held
    if (options.CancelOnError) {
      if (failure) return;
      failure = std::move(err);
      failedAt = i;
      work.Cancel();
    } else if (i < failedAt) {
      failure = std::move(err);
      failedAt = i;
    }
  };

  auto worker = [&] {
    std::unique_lock lk(mu);
    while (true) {
      if (failure || next >= count) break;
      if (ctx.Done()) {
        // The caller's context ended: no failure of an item to report.
        failure = *ctx.Err();
        failedAt = next;
        work.Cancel();
        break;
      }
      size_t i = next++;
      lk.unlock();
      Status st = runItem(fn, work.ctx(), i);
      lk.lock();
      if (!st) record(i, std::move(st.error()));
    }
    if (--running == 0) allDone.notify_all();
  };

  size_t n = std::min(count, static_cast<size_t>(std::max(options.Workers, 1)));
  {
    std::unique_lock lk(mu);
    running = n;
  }
  std::vector<std::jthread> workers;
  workers.reserve(n);
  for (size_t k = 0; k < n; ++k) workers.emplace_back(worker);
  {
    std::unique_lock lk(mu);
    while (running > 0) {
      if (!options.OnTick) {
        allDone.wait(lk);
        continue;
      }
      if (allDone.wait_for(lk, options.TickEvery) == std::cv_status::timeout && running > 0) {
        lk.unlock();
        options.OnTick();
        lk.lock();
      }
    }
  }
  workers.clear();  // joins
  if (failure) return Fail(*failure);
  return {};
}

}  // namespace orvane
