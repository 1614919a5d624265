/*
 * Checks comparison without regard to case and the three lower-casing copies, in ASCII, in Unicode
 * and on bytes that are not UTF-8.
 */
#include "core/casefold.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(CaseFold, Compares) {
  EXPECT_TRUE(EqualFold("ÄLICE", "älice"));
  EXPECT_TRUE(EqualFold("Straſe", "STRASE"));
  EXPECT_FALSE(EqualFold("alice", "alicia"));
  // ASCII on both sides, on one side only, and bytes that are no UTF-8.
  EXPECT_TRUE(EqualFold("ScreenShots", "screenshots"));
  EXPECT_FALSE(EqualFold("screenshot", "screenshots"));
  EXPECT_FALSE(EqualFold("a-b", "a_b"));
  // The non-ASCII bytes on one side send the comparison through FoldCase, and the test expects
  // that rune to fold like S.
  EXPECT_TRUE(EqualFold("\xC5\xBF" "creenshots", "Screenshots"));
  // The invalid byte is copied unchanged on both sides, so only the ASCII letters around it
  // decide.
  EXPECT_TRUE(EqualFold("x\xFFY", "X\xFFy"));
  EXPECT_FALSE(EqualFold("x\xFF", "x\xFE"));
  EXPECT_TRUE(EqualFoldASCII("Data/A.bin", "data/a.BIN"));
  // The ASCII comparison leaves non-ASCII letters alone, so these differ.
  EXPECT_FALSE(EqualFoldASCII("ÄLICE", "älice"));
}

// "Straſe" shows the difference: lower-casing keeps the rune, while folding through upper case
// turns it into s.
TEST(CaseFold, LowerCaseCopies) {
  struct Case {
    std::string in, ascii, unicode, folded;
  } cases[] = {
      {"Data/A.BIN", "data/a.bin", "data/a.bin", "data/a.bin"},
      {"ÄLICE", "Älice", "älice", "älice"},
      {"Straſe", "straſe", "straſe", "strase"},
      // Invalid bytes are kept.
      {std::string("\xff") + "A\xc3", std::string("\xff") + "a\xc3", std::string("\xff") + "a\xc3",
       std::string("\xff") + "a\xc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLowerASCII(c.in), c.ascii);
    EXPECT_EQ(ToLowerUnicode(c.in), c.unicode);
    EXPECT_EQ(FoldCase(c.in), c.folded);
  }
}

}  // namespace
}  // namespace orvane
