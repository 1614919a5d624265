// The time limits of one transfer: the whole request, the wait for the response
// headers once the request is sent, and a body that stops delivering bytes. The
// clock says at a given moment which limit has passed, or when the next one falls
// due. It reads no clock and touches no socket, so tests drive it with made-up
// time points.
#pragma once

#include <chrono>
#include <optional>

#include "core/error.h"
#include "net/errors.h"

namespace orvane::net {

class TransferClock {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // Zero means no limit of that kind.
  struct Limits {
    std::chrono::milliseconds Timeout{0};
    std::chrono::milliseconds ResponseHeaderTimeout{0};
    std::chrono::milliseconds StallTimeout{0};
  };

  // While the request is not yet known to be sent, the header limit cannot be
  // placed; the transfer looks again this often.
  static constexpr std::chrono::milliseconds kSendPoll{100};
  // The longest single wait for network events.
  static constexpr std::chrono::milliseconds kMaxWait{1000};

  TransferClock() = default;
  TransferClock(Limits limits, TimePoint start);

  // The request had gone out in full this long after the start (libcurl's
  // pre-transfer time; zero while unknown). The latest value counts.
  void Sent(std::chrono::microseconds since_start) { sent_ = since_start; }
  // Bytes arrived, or a paused body flows again: the stall time starts anew.
  void Activity(TimePoint now) { last_byte_ = now; }

  // At now: the error of a limit that has passed (ErrTimeout first, then
  // ErrHeaderTimeout, then ErrStalled), or the earliest moment at which one may
  // pass (none when no limit applies). The header limit applies until the
  // headers are in; the stall limit once they are, and not while the body is
  // paused because the reader holds a full buffer.
  Result<std::optional<TimePoint>> Check(TimePoint now, bool headers_done, bool paused) const;

  // Milliseconds to wait at now for network events before checking again: until
  // next (one more, so that it has surely passed), at most kMaxWait.
  static int WaitMillis(std::optional<TimePoint> next, TimePoint now);

 private:
  Limits limits_;
  TimePoint start_{};
  TimePoint last_byte_{};
  std::chrono::microseconds sent_{0};
};

}  // namespace orvane::net
