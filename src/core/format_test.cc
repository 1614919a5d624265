/*
 * Checks the helpers gathered by format.h against tables of inputs and exact expected text,
 * printing the input beside each mismatch.
 */
#include "core/format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(Format, SprintfVerbs) {
  std::vector<std::string> keys = {"gameServer", "port"};
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("config: env=%q gameDir=%q", "dev", "C:\\Games"), "config: env=\"dev\" gameDir=\"C:\\\\Games\""},
      {Sprintf("client config: server set %v -> port=%d", keys, 9010), "client config: server set [gameServer port] -> port=9010"},
      {Sprintf("bgupdate: off (secondary=%v)", true), "bgupdate: off (secondary=true)"},
      {Sprintf("%.2f|%.0f|%s|%%", 1.005, 2.5, "x"), "1.00|2|x|%"},
      {Sprintf("%v", Error::New("boom")), "boom"},
      {Sprintf("%d %d", int64_t{-3}), "-3 %!d(MISSING)"},
      {Sprintf("%x", std::string("\x01\xff")), "01ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Printable text, non-ASCII letters included, stays as it is, while control bytes, an invalid
// UTF-8 byte, a soft hyphen and a line separator are escaped.
TEST(Format, QuoteLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"Grüße ✓", "\"Grüße ✓\""},
      {"\xff", "\"\\xff\""},
      {"\u00ad", "\"\\u00ad\""},
      {"\u2028", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Every number needs a unit except a bare "0", and a sign may lead. Spaces, unknown units such as
// d, and a number with no digits yield nullopt. FormatDuration keeps zero parts (1h30m0s) and uses
// ms only below one second.
TEST(Format, ParseDuration) {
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

// Below 1048576 bytes the size prints as whole KB, so 0 and 1023 both give 1 KB and 1024 gives 2.
// MB ends at 1024 MB, and from 1073741824 GB prints with two decimals.
TEST(Format, HumanSizes) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "1 KB"},           {1023, "1 KB"},          {1024, "2 KB"},
      {1048575, "1024 KB"},  {1048576, "1 MB"},       {1073741823, "1024 MB"},
      {1073741824, "1.00 GB"}, {5368709120, "5.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human(c.n), c.want) << c.n;
}

// TZ plus tzset selects the zone for local time. Trailing zeros of the fraction drop (500ms prints
// .5), a whole second prints none, and UTC is written Z.
TEST(Format, RFC3339TrimsFraction) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1765771717)) + 500ms;
  EXPECT_EQ(FormatRFC3339Local(t), "2025-12-15T04:08:37.5Z");
  EXPECT_EQ(FormatRFC3339Local(std::chrono::system_clock::time_point(std::chrono::seconds(1765771717))),
            "2025-12-15T04:08:37Z");
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339Local(t), "2025-12-15T05:08:37.5+01:00");
  // EXPECT failures do not return early, so TZ is always unset and reloaded for later tests.
  unsetenv("TZ");
  tzset();
}

// TrimSpace also strips Unicode spaces such as no-break and ideographic space, and EqualFold folds
// Unicode case, so ſ matches S.
TEST(Format, CaseAndSpace) {
  EXPECT_EQ(TrimSpace("  Alice \t\n"), "Alice");
  EXPECT_EQ(TrimSpace("\u00a0Bob\u3000"), "Bob");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_TRUE(EqualFold("ÄLICE", "älice"));
  EXPECT_TRUE(EqualFold("Straſe", "STRASE"));
  EXPECT_FALSE(EqualFold("alice", "alicia"));
  EXPECT_TRUE(EqualFoldASCII("Data/A.bin", "data/a.BIN"));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(FormatRFC3339UTCMillis, Table) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point t;
    const char* want;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point{milliseconds(1765771717500)}, "2025-12-15T04:08:37.500Z"},
      {system_clock::time_point{milliseconds(-1)}, "1969-12-31T23:59:59.999Z"},
  };
  // Milliseconds always print as three digits, and -1ms floors to the previous second, giving
  // .999.
  for (const auto& c : cases) EXPECT_EQ(FormatRFC3339UTCMillis(c.t), c.want);
}

}  // namespace
}  // namespace orvane
