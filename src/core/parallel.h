// Work over a list on a few threads: items start in index order, at most a
// given number at once, the first failure stops the rest, and the caller's
// context cancels everything.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "core/context.h"
#include "core/error.h"

namespace orvane {

struct ParallelOptions {
  // Threads working at once; below 1 counts as 1, never more than the items.
  int Workers = 1;
  // What a failure does to the items already running:
  //  - true: their context is cancelled and the first error to happen (in
  //    time) is the result;
  //  - false: they run to their end and the error of the lowest failed index
  //    is the result, so that every item before it has been run.
  // Either way no item starts after a failure.
  bool CancelOnError = true;
  // Called on the calling thread about every TickEvery while items run, and
  // not after the last item ended (progress displays).
  std::function<void()> OnTick;
  std::chrono::milliseconds TickEvery{200};
};

// Runs fn(ctx, i) for every i in [0, count). The context handed to fn ends
// with ctx, and on a failure when CancelOnError. When ctx ends first, no
// further item starts and the result is ctx's error (unless an item failed
// before). Returns when every started item has returned.
Status ForEachParallel(const Context& ctx, size_t count, const ParallelOptions& options,
                       const std::function<Status(const Context&, size_t)>& fn);

// The same with `workers` threads and the other options at their defaults.
inline Status ForEachParallel(const Context& ctx, size_t count, int workers,
                              const std::function<Status(const Context&, size_t)>& fn) {
  ParallelOptions options;
  options.Workers = workers;
  return ForEachParallel(ctx, count, options, fn);
}

}  // namespace orvane
