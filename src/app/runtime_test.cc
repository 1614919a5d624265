/*
 * Checks that each hook on this system succeeds without calling the progress callback. Also checks
 * which errors NeedsRosetta reads as a missing translator: the error itself, a wrap of it, or "bad
 * cpu type" text in any case, but not another exec failure or the macOS-only error.
 */
#include "app/runtime.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

TEST(Runtime, HooksOnThisSystem) {
  StartPrewarm();
  EXPECT_TRUE(StopPrewarm(Context()));
  int calls = 0;
  EXPECT_TRUE(PrepareRuntime(Context(), [&](const std::string&, double) { calls++; }));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(RosettaAvailable());
  auto st = installRosetta(Context());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Rosetta 2 exists only on macOS");
  EXPECT_STREQ(kRosettaCommand, "softwareupdate --install-rosetta --agree-to-license");
}

TEST(Runtime, NeedsRosetta) {
  EXPECT_FALSE(NeedsRosetta(std::nullopt));
  EXPECT_TRUE(NeedsRosetta(ErrRosettaMissing));
  EXPECT_TRUE(NeedsRosetta(Error::Wrap("launch", ErrRosettaMissing)));
  EXPECT_TRUE(NeedsRosetta(Error::New("fork/exec /x/wine: Bad CPU Type In Executable")));
  EXPECT_FALSE(NeedsRosetta(Error::New("fork/exec /x/Client.exe: exec format error")));
  EXPECT_FALSE(NeedsRosetta(ErrRosettaMacOnly));
}

}  // namespace
}  // namespace orvane::app
