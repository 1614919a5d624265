/*
 * Checks how Environment treats the name it is built from. Only the exact lower-case names
 * production, staging and dev are valid. Every other value, including another letter case, padding
 * or empty text, behaves like production.
 */
#include "config/environment.h"

#include <gtest/gtest.h>

namespace orvane::config {
namespace {

TEST(Environment, ValidNormalizeSuffixAndNames) {
  struct Case {
    const char* value;
    bool valid;
    const char* normalized;
    const char* suffix;
    const char* display;
  };
  const Case cases[] = {
      {"production", true, "production", "", "Live server"},
      {"staging", true, "staging", " (Test)", "Test server"},
      {"dev", true, "dev", " (Dev)", "Dev server"},
      // Letter case counts: these are stale or mistyped values.
      {"Production", false, "production", "", "Live server"},
      {"Staging", false, "production", "", "Live server"},
      {"DEV", false, "production", "", "Live server"},
      {"test", false, "production", "", "Live server"},
      {" staging", false, "production", "", "Live server"},
      {"", false, "production", "", "Live server"},
  };
  // Each value is checked on all four accessors, so an invalid one must fall back in its
  // normalized name, suffix and display name together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Environment e(c.value);
    EXPECT_EQ(e.Valid(), c.valid);
    EXPECT_EQ(e.Normalize().str(), c.normalized);
    EXPECT_EQ(e.folderSuffix(), c.suffix);
    EXPECT_EQ(e.DisplayName(), c.display);
  }
  // A default-built Environment normalizes to production too.
  EXPECT_EQ(Environment().Normalize(), kProduction);
}

}  // namespace
}  // namespace orvane::config
