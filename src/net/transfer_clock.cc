/*
 * Works out, from fixed limits and the times reported to it, whether a transfer has overrun a
 * limit and when the next limit falls due, and turns that moment into a wait in milliseconds.
 * Check is const and reads only the time it is given plus what Sent and Activity recorded, so the
 * caller passes the current time on each pass of its loop.
 */
#include "net/transfer_clock.h"

#include <algorithm>

namespace orvane::net {

const Error ErrStalled = Error::New("download stalled");
const Error ErrHeaderTimeout = Error::New("timeout awaiting response headers");
const Error ErrTimeout = Error::New("request time-out exceeded");

TransferClock::TransferClock(Limits limits, TimePoint start)
    : limits_(limits), start_(start), last_byte_(start) {}

Result<std::optional<TransferClock::TimePoint>> TransferClock::Check(TimePoint now, bool headers_done,
                                                                     bool paused) const {
  std::optional<TimePoint> next;
  // Keeps the earliest of the candidate deadlines seen so far in next.
  auto consider = [&](TimePoint t) {
    if (!next || t < *next) next = t;
  };
  // The limits are tested in the order whole, header, stall, so when several have passed the first
  // wins: with every limit set, sent at 1600ms and now 2100ms, both the whole limit (2000ms) and
  // the header limit (2100ms) have passed, and ErrTimeout is returned.
  if (limits_.Timeout.count() > 0) {
    auto t = start_ + limits_.Timeout;
    if (now >= t) return Fail(ErrTimeout);
    consider(t);
  }
  if (!headers_done && limits_.ResponseHeaderTimeout.count() > 0) {
    if (sent_.count() > 0) {
      auto t = start_ + sent_ + limits_.ResponseHeaderTimeout;
      if (now >= t) return Fail(ErrHeaderTimeout);
      consider(t);
    } else {
      // Until the send time is known, the next look is simply kSendPoll away: now 700ms gives
      // 800ms.
      consider(now + kSendPoll);
    }
  }
  if (headers_done && !paused && limits_.StallTimeout.count() > 0) {
    auto t = last_byte_ + limits_.StallTimeout;
    if (now >= t) return Fail(ErrStalled);
    consider(t);
  }
  return next;
}

int TransferClock::WaitMillis(std::optional<TimePoint> next, TimePoint now) {
  if (!next) return static_cast<int>(kMaxWait.count());
  // The added millisecond makes up for truncation: a deadline 250000µs away gives 250+1=251, one
  // 500µs away gives 0+1=1, and one already past clamps to 0.
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count() + 1;
  return static_cast<int>(std::clamp<int64_t>(d, 0, kMaxWait.count()));
}

}  // namespace orvane::net
