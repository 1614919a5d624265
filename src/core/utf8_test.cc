/*
 * Checks TrimSpace on ASCII and wider spaces, and DecodeRune on valid runes of each length and on
 * each kind of invalid input.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(UTF8, TrimSpace) {
  EXPECT_EQ(TrimSpace("  Alice \t\n"), "Alice");
  // Non-ASCII spaces of two and three bytes are trimmed from each end.
  EXPECT_EQ(TrimSpace("\u00a0Bob\u3000"), "Bob");
  EXPECT_EQ(TrimSpace("   "), "");
}

TEST(UTF8, DecodeRune) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t len;
  } cases[] = {
      {"a", U'a', 1},
      {"\u00e4", U'\u00e4', 2},
      {"\u2713", U'\u2713', 3},
      {"\U0001F600", U'\U0001F600', 4},
      {"\x80", 0xFFFD, 1},              // a continuation byte alone
      {"\xC3", 0xFFFD, 1},              // cut short
      {"\xC3(", 0xFFFD, 1},             // not followed by a continuation byte
      {"\xC0\x80", 0xFFFD, 1},          // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xFF", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto [r, n] = DecodeRune(c.in, 0);
    EXPECT_EQ(r, c.rune);
    EXPECT_EQ(n, c.len);
    // Only valid runes are re-encoded, checking that AppendRune gives back the same bytes.
    if (c.rune != 0xFFFD) {
      std::string out;
      AppendRune(out, r);
      EXPECT_EQ(out, c.in);
    }
  }
}

}  // namespace
}  // namespace orvane
