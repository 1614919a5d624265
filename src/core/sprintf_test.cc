/*
 * Checks the verbs Sprintf supports against expected texts, and the unit boundaries of human.
 */
#include "core/sprintf.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Sprintf, Verbs) {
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

TEST(Sprintf, HumanSizes) {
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

}  // namespace
}  // namespace orvane
