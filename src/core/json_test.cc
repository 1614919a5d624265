/*
 * Tests the lenient readers: key lookup order, decoding errors for wrong kinds, null leaving a
 * target as it was, and the prefix of parse errors.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace orvane::json {
namespace {

TEST(Json, KeysExactFirstThenIgnoringCase) {
  auto j = *Parse(R"({"Version": 1, "version": 2, "GAMESERVER": "1.2.3.4", "extra": true})");
  int64_t v = 0;
  // "version" matches exactly, so 2 wins over the "Version" entry that differs only in case.
  ASSERT_TRUE(Get(j, "version", v));
  EXPECT_EQ(v, 2);
  std::string s;
  // No exact "gameServer" key exists, so the case-insensitive scan finds "GAMESERVER".
  ASSERT_TRUE(Get(j, "gameServer", s));
  EXPECT_EQ(s, "1.2.3.4");
  std::string untouched = "keep";
  ASSERT_TRUE(Get(j, "missing", untouched));
  EXPECT_EQ(untouched, "keep");
}

TEST(Json, WrongKindIsDecodingError) {
  // Each field breaks one rule: a quoted number, a float for an integer, a number for a bool, a
  // non-string list item, and an unsigned value beyond int64.
  auto j = *Parse(R"({"version": "12", "size": 1.5, "flag": 1, "list": [1], "big": 18446744073709551615})");
  int64_t v = 0;
  auto st = Get(j, "version", v);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "json: cannot unmarshal string into field version of type int64");
  EXPECT_FALSE(Get(j, "size", v));
  EXPECT_FALSE(Get(j, "big", v));
  bool b = false;
  EXPECT_FALSE(Get(j, "flag", b));
  std::vector<std::string> l;
  EXPECT_FALSE(Get(j, "list", l));
}

TEST(Json, NullLeavesValue) {
  auto j = *Parse(R"({"name": null})");
  std::string s = "x";
  ASSERT_TRUE(Get(j, "name", s));
  EXPECT_EQ(s, "x");
}

TEST(Json, ParseErrorCarriesDecoderMessage) {
  auto r = Parse("{not json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("json: ")) << r.error().message();
}

}  // namespace
}  // namespace orvane::json
