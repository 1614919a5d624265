/*
 * Table tests for TransferClock: which limit Check reports and which next deadline it gives under
 * each mix of limits, send time, activity and pause; that only the latest Sent and Activity
 * reports count; and how WaitMillis rounds and caps its wait. Every time is an offset from kStart,
 * so expected deadlines read as plain milliseconds.
 */
#include "net/transfer_clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::net {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using TimePoint = TransferClock::TimePoint;

// A made-up start; every time in the tables is an offset from it.
const TimePoint kStart = TimePoint() + 1000h;

// Turns a table offset into a time point on the same base as the clock's start.
TimePoint at(milliseconds d) { return kStart + d; }

TEST(TransferClock, WhichLimitPassesAndWhatComesNext) {
  struct Case {
    std::string name;
    TransferClock::Limits limits;
    std::optional<milliseconds> sent;         // pre-transfer time reported
    std::optional<milliseconds> last_byte;    // last activity
    milliseconds now;
    bool headers_done;
    bool paused;
    const Error* want_err;                    // nullptr: no limit passed
    std::optional<milliseconds> want_next;    // offset of the next look
  };
  // Each set enables only the limits named in it; the rest stay zero and so do not apply.
  const TransferClock::Limits none{};
  const TransferClock::Limits whole{.Timeout = 2000ms};
  const TransferClock::Limits header{.ResponseHeaderTimeout = 500ms};
  const TransferClock::Limits stall{.StallTimeout = 1000ms};
  const TransferClock::Limits all{.Timeout = 2000ms, .ResponseHeaderTimeout = 500ms, .StallTimeout = 1000ms};
  // Worked cases: the header limit from sent 300ms is 300+500=800ms; in the combined stall case
  // the header limit is gone once headers are in, and the stall limit 400+1000=1400ms comes before
  // the whole limit at 2000ms.
  const Case cases[] = {
      {"no limits: nothing due", none, {}, {}, 5000ms, false, false, nullptr, {}},
      {"no limits, headers in", none, {}, {}, 5000ms, true, false, nullptr, {}},

      {"whole request: before", whole, {}, {}, 1999ms, false, false, nullptr, 2000ms},
      {"whole request: at the deadline", whole, {}, {}, 2000ms, false, false, &ErrTimeout, {}},
      {"whole request: counts the body too", whole, {}, {}, 2500ms, true, false, &ErrTimeout, {}},
      {"whole request: counts while paused", whole, {}, {}, 2500ms, true, true, &ErrTimeout, {}},

      {"headers: request not yet sent, look again soon", header, {}, {}, 700ms, false, false, nullptr,
       800ms},
      {"headers: from the end of sending", header, 300ms, {}, 799ms, false, false, nullptr, 800ms},
      {"headers: passed", header, 300ms, {}, 800ms, false, false, &ErrHeaderTimeout, {}},
      {"headers: in, limit gone", header, 300ms, {}, 5000ms, true, false, nullptr, {}},

      {"stall: not before the headers", stall, {}, {}, 5000ms, false, false, nullptr, {}},
      {"stall: from the start when no byte came", stall, {}, {}, 999ms, true, false, nullptr, 1000ms},
      {"stall: from the last byte", stall, {}, 3000ms, 3500ms, true, false, nullptr, 4000ms},
      {"stall: passed", stall, {}, 3000ms, 4000ms, true, false, &ErrStalled, {}},
      {"stall: not while the reader holds a full buffer", stall, {}, 3000ms, 9000ms, true, true, nullptr,
       {}},

      {"all: the earliest comes next (header)", all, 100ms, {}, 200ms, false, false, nullptr, 600ms},
      {"all: the earliest comes next (whole)", all, 1800ms, {}, 1900ms, false, false, nullptr, 2000ms},
      {"all: the earliest comes next (stall)", all, 100ms, 400ms, 700ms, true, false, nullptr, 1400ms},
      {"all: whole before header", all, 1600ms, {}, 2100ms, false, false, &ErrTimeout, {}},
      {"all: whole before stall", all, 100ms, 500ms, 2000ms, true, false, &ErrTimeout, {}},
      {"all: header passed before whole", all, 100ms, {}, 600ms, false, false, &ErrHeaderTimeout, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TransferClock c(tc.limits, kStart);
    if (tc.sent) c.Sent(*tc.sent);
    if (tc.last_byte) c.Activity(at(*tc.last_byte));
    // The clock is built fresh for each case, so reports never carry over between rows.
    auto got = c.Check(at(tc.now), tc.headers_done, tc.paused);
    if (tc.want_err) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(*tc.want_err)) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    if (tc.want_next) {
      ASSERT_TRUE(got->has_value());
      // The expected next deadline is an offset, so it is compared against the result minus
      // kStart.
      EXPECT_EQ(**got - kStart, *tc.want_next);
    } else {
      EXPECT_FALSE(got->has_value());
    }
  }
}

// Shows that a later Sent replaces an earlier one and that each Activity moves the stall deadline
// on.
TEST(TransferClock, TheLatestSendTimeAndActivityCount) {
  // Redirects send again: the header limit runs from the latest report.
  TransferClock c({.ResponseHeaderTimeout = 500ms, .StallTimeout = 1000ms}, kStart);
  c.Sent(100ms);
  // With sent at 100ms the header limit falls at 600ms, which has just passed at 600ms, so Check
  // fails.
  EXPECT_FALSE(c.Check(at(600ms), false, false));
  c.Sent(400ms);
  auto got = c.Check(at(600ms), false, false);
  ASSERT_TRUE(got);
  // After Sent(400ms) the same moment is fine again, and the header limit now lies at
  // 400+500=900ms.
  EXPECT_EQ(**got, at(900ms));
  // Each arrival (or a paused body that flows again) moves the stall limit on.
  for (auto t : {1000ms, 1900ms, 2800ms}) {
    c.Activity(at(t));
    got = c.Check(at(t + 999ms), true, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(**got, at(t + 1000ms));
  }
  // The last activity was at 2800ms, so the stall limit falls at 3800ms and has passed; no whole
  // limit is set to get in first.
  EXPECT_FALSE(c.Check(at(3800ms), true, false));
}

TEST(TransferClock, WaitMillis) {
  struct Case {
    std::optional<std::chrono::microseconds> next;  // offset from now
    int want;
  };
  // A 999000µs offset truncates to 999ms, and adding one reaches the 1000ms cap exactly; 5s is
  // held at that cap.
  const Case cases[] = {
      {{}, 1000},                                       // nothing due: the longest wait
      {std::chrono::microseconds(-5000), 0},            // already due
      {std::chrono::microseconds(0), 1},                // due now: one more to be past it
      {std::chrono::microseconds(500), 1},              // under a millisecond
      {std::chrono::microseconds(250000), 251},
      {std::chrono::microseconds(999000), 1000},
      {std::chrono::microseconds(5000000), 1000},       // far away: capped
  };
  for (const auto& tc : cases) {
    std::optional<TimePoint> next;
    if (tc.next) next = kStart + *tc.next;
    // The failure message prints the offset in microseconds, or -1 for the case with nothing due.
    EXPECT_EQ(TransferClock::WaitMillis(next, kStart), tc.want) << (tc.next ? tc.next->count() : -1);
  }
}

}  // namespace
}  // namespace orvane::net
