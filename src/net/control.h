// What every transfer of a client consults before it takes bytes: a download
// limit shared by all of its transfers (one token bucket, so parallel
// transfers together stay under it) and a pause that holds them all. A held
// transfer stops reading its socket (libcurl's pause), so the server's
// sending stops too once the socket buffers are full; changes wake every
// held transfer at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace orvane::net {

class TransferControl {
 public:
  using Clock = std::chrono::steady_clock;

  // Bytes per second for all transfers together; 0 or less: no limit.
  void SetLimit(int64_t bytesPerSecond);
  int64_t Limit() const;
  void Pause();
  void Resume();
  bool Paused() const;

  // How long a transfer waits before it may take bytes (zero: now). While
  // paused the wait has no end (Clock::duration::max()).
  Clock::duration Wait(Clock::time_point now);
  // Counts n bytes taken at now. The bucket may go into debt by one chunk;
  // the next Wait pays it back.
  void Took(size_t n, Clock::time_point now);
  // Local work that writes game files (applying a delta, placing a finished
  // download, unpacking an archive) calls this before each step: it returns
  // at once unless paused, else when resumed or when ctx ends (then ctx's
  // error).
  Status HoldWhilePaused(const Context& ctx);
  // Sums of everything taken so far (for tests and progress).
  int64_t Taken() const;

  // Calls wake after every change (limit, pause, resume) until the
  // registration goes. wake must be quick and must not call back in.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept : c_(o.c_), id_(o.id_) { o.c_ = nullptr; }
    Registration& operator=(Registration&& o) noexcept;
    ~Registration() { Reset(); }
    void Reset();

   private:
    friend class TransferControl;
    Registration(TransferControl* c, int64_t id) : c_(c), id_(id) {}
    TransferControl* c_ = nullptr;
    int64_t id_ = 0;
  };
  Registration Watch(std::function<void()> wake);

 private:
  void refill(Clock::time_point now);  // under mu_
  void wakeAll();                      // under mu_

  mutable std::mutex mu_;
  std::condition_variable resumed_;
  // Guarded by mu_.
  int64_t limit_ = 0;
  bool paused_ = false;
  double tokens_ = 0;
  Clock::time_point last_{};
  int64_t taken_ = 0;
  int64_t nextId_ = 1;
  std::map<int64_t, std::function<void()>> watchers_;
};

// "5M", "500k", "1.5G", "1000" (bytes per second, as curl's --limit-rate
// reads it: a suffix k, m or g in either case multiplies by 1024, 1024^2 or
// 1024^3). Zero, a negative number or anything else is an error naming the
// text.
Result<int64_t> ParseRate(std::string_view text);

}  // namespace orvane::net
