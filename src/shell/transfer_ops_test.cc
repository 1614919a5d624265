// The download limit and the pause as the page reaches them.
#include <gtest/gtest.h>

#include "net/control.h"
#include "prefs/prefs.h"
#include "shell/bridge.h"
#include "shell/shell_fixture.h"

namespace orvane::shell {
namespace {

using TransferOps = ShellTest;

// Each case goes through Dispatch, as a page call would. The answer, the value read back, the
// stored pref and the engine's live limit must all agree. -1, 1.5 and 1e300 fail the checks for
// negative, fractional and above-1e15 values, so 5000000 stays in force everywhere.
TEST_F(TransferOps, DownloadLimitIsStoredAndAppliedAtOnce) {
  auto app = newApp();
  start(*app);
  EXPECT_EQ(app->GetDownloadLimit(), 0);
  struct Case {
    Json arg;
    const char* answer;  // "" when stored
    double stored;       // what GetDownloadLimit gives afterwards
  } cases[] = {
      {5000000, "", 5000000},
      {-1, "The download limit must be a whole number of bytes per second, or 0 for no limit.", 5000000},
      {1.5, "The download limit must be a whole number of bytes per second, or 0 for no limit.", 5000000},
      {1e300, "The download limit must be a whole number of bytes per second, or 0 for no limit.", 5000000},
      {20000000, "", 20000000},
      {0, "", 0},
  };
  for (const auto& c : cases) {
    // r failing means the call itself failed. A refused value still succeeds, with the message as
    // its answer.
    auto r = Dispatch(*app, "SetDownloadLimit", Json::array({c.arg}));
    ASSERT_TRUE(r) << c.arg << ": " << r.error().message();
    EXPECT_EQ(*r, Json(c.answer)) << c.arg;
    auto got = Dispatch(*app, "GetDownloadLimit", Json::array());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Json(c.stored)) << c.arg;
    EXPECT_EQ(prefs::DownloadLimit(), static_cast<int64_t>(c.stored)) << c.arg;
    // The new limit reaches running transfers at once, not just at the next start.
    EXPECT_EQ(app->engine().Transfers->Limit(), static_cast<int64_t>(c.stored)) << c.arg;
  }
  // A text argument makes Dispatch itself fail instead of giving an answer string.
  auto bad = Dispatch(*app, "SetDownloadLimit", Json::array({"abc"}));
  EXPECT_FALSE(bad);
  // A new App (the next start) takes the stored limit.
  ASSERT_EQ(app->SetDownloadLimit(2000000), "");
  // next is never started, yet its engine already has the stored limit.
  auto next = newApp();
  EXPECT_EQ(next->engine().Transfers->Limit(), 2000000);
}

TEST_F(TransferOps, PauseAndResumeHoldTheEngineAndTellThePage) {
  auto app = newApp();
  start(*app);
  // Cleared after start, so only events from PauseUpdate and ResumeUpdate are counted.
  win_.events.clear();
  EXPECT_EQ(app->PauseUpdate(), "");
  EXPECT_TRUE(app->engine().Transfers->Paused());
  EXPECT_EQ(app->ResumeUpdate(), "");
  EXPECT_FALSE(app->engine().Transfers->Paused());
  std::vector<Json> told;
  // Other events are ignored. The order must be true, then false, the same order as the two calls.
  for (auto& [name, payload] : win_.events) {
    if (name == "update:paused") told.push_back(payload);
  }
  EXPECT_EQ(told, (std::vector<Json>{true, false}));
}

}  // namespace
}  // namespace orvane::shell
