/*
 * Checks Quote against Go-style output for quotes, control bytes, invalid UTF-8 and non-printable
 * runes, and FormatList on empty and short lists.
 */
#include "core/quote.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Quote, LikeGo) {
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

TEST(Quote, FormatList) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"a"}), "[a]");
  // An empty item still gets its separating blank, so the text ends in a blank before the bracket.
  EXPECT_EQ(FormatList({"gameServer", "port", ""}), "[gameServer port ]");
}

}  // namespace
}  // namespace orvane
