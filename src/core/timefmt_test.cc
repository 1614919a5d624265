/*
 * Tests duration parsing and printing against Go's forms, and both RFC 3339 formatters in fixed
 * zones and before the epoch.
 */
#include "core/timefmt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The rejections cover an empty text, a number without unit, unknown or spaced units, and a dot
// with no digits.
TEST(TimeFormat, Durations) {
  struct Case {
    const char* in;
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      {"0", 0ns},     {"300ms", 300ms}, {"1h30m", 90min}, {"-1.5h", -90min}, {"2us", 2us},
      {"1m0.5s", 60500ms}, {"+5s", 5s}, {"", std::nullopt}, {"5", std::nullopt}, {"abc", std::nullopt},
      {"5 s", std::nullopt}, {"1d", std::nullopt}, {".s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.in), c.want) << c.in;
  EXPECT_EQ(FormatDuration(90min), "1h30m0s");
  EXPECT_EQ(FormatDuration(1500ms), "1.5s");
  EXPECT_EQ(FormatDuration(300ms), "300ms");
  EXPECT_EQ(FormatDuration(0ns), "0s");
}

TEST(TimeFormat, RFC3339LocalTrimsFraction) {
  // TZ is process-wide state. tzset makes localtime_r see the new zone, since localtime_r need not
  // read TZ itself.
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1765771717)) + 500ms;
  EXPECT_EQ(FormatRFC3339Local(t), "2025-12-15T04:08:37.5Z");
  EXPECT_EQ(FormatRFC3339Local(std::chrono::system_clock::time_point(std::chrono::seconds(1765771717))),
            "2025-12-15T04:08:37Z");
  // In December this zone is one hour ahead of UTC, so the same instant shows 05:08 with +01:00.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339Local(t), "2025-12-15T05:08:37.5+01:00");
  // Clears TZ again so later tests see the default zone.
  unsetenv("TZ");
  tzset();
}

TEST(TimeFormat, RFC3339UTCMillis) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point t;
    const char* want;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point{milliseconds(1765771717500)}, "2025-12-15T04:08:37.500Z"},
      {system_clock::time_point{milliseconds(-1)}, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRFC3339UTCMillis(c.t), c.want);
}

}  // namespace
}  // namespace orvane
