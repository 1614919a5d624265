#include "app/clients.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

// A stand-in process: Wait blocks until the test ends it.
struct FakeProcess {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::optional<Error> err;
  void End(std::optional<Error> e = std::nullopt) {
    {
      std::lock_guard l(mu);
      ended = true;
      err = std::move(e);
    }
    cv.notify_all();
  }
  std::function<Status()> wait() {
    return [this]() -> Status {
      std::unique_lock l(mu);
      cv.wait(l, [&] { return ended; });
      if (err) return Fail(*err);
      return {};
    };
  }
};

// Collects the exits the registry reports.
struct Exits {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::tuple<RunningClient, std::optional<Error>, int>> seen;  // client, error, Count inside
  void Wait(size_t n) {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return seen.size() >= n; }));
  }
};

TEST(Clients, SameAccountIsAlwaysAlreadyPlaying) {
  for (bool allow : {false, true}) {
    Clients c;
    auto a = c.Reserve("alice", allow);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)->account(), "alice");
    auto again = c.Reserve("Alice ", allow);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(ErrAlreadyPlaying));
    EXPECT_EQ(again.error().message(), "this account is already playing");

    // Also once it runs.
    FakeProcess p;
    (*a)->Start(1, 100, p.wait(), nullptr);
    auto running = c.Reserve(" ALICE", allow);
    ASSERT_FALSE(running);
    EXPECT_TRUE(running.error().Is(ErrAlreadyPlaying));
    p.End();
    for (int i = 0; i < 200 && c.Count() > 0; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(c.Count(), 0);
  }
}

TEST(Clients, SingleClientRefusesWhileReservedOrRunning) {
  Clients c;
  auto a = c.Reserve("alice", false);
  ASSERT_TRUE(a);
  EXPECT_TRUE(c.Busy());
  EXPECT_EQ(c.Count(), 0);
  auto b = c.Reserve("bob", false);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().Is(ErrClientRunning));
  EXPECT_EQ(b.error().message(),
            "a game client is already running - close it first, or allow multiple game clients in Settings");
  // A reservation refused by the single-client rule while others may play.
  EXPECT_FALSE(c.Reserve("bob", false));
  EXPECT_TRUE(c.Reserve("bob", true));

  (*a)->Release();
  (*a)->Release();  // the second time does nothing
  EXPECT_TRUE(c.Busy());  // bob still holds his
  EXPECT_TRUE(c.Reserve("alice", true));
}

TEST(Clients, StartReleaseAndExitOrder) {
  Clients c;
  Exits exits;
  std::atomic<int> changes{0};
  c.SetOnChange([&] {
    (void)c.List();  // callbacks run outside the lock
    changes++;       // last: the test may end once it has seen every change
  });
  c.SetOnExit([&](const RunningClient& rc, const std::optional<Error>& err) {
    int inside = c.Count();
    std::lock_guard l(exits.mu);
    exits.seen.emplace_back(rc, err, inside);
    exits.cv.notify_all();
  });

  auto a = *c.Reserve(" Alice ", true);
  auto b = *c.Reserve("bob", true);
  FakeProcess pa, pb;
  std::atomic<bool> beatStopped{false};
  std::promise<void> beatStarted;
  RunningClient ra = a->Start(11, 1001, pa.wait(), [&](const Context& ctx) {
    beatStarted.set_value();
    ctx.Wait();
    std::this_thread::sleep_for(20ms);
    beatStopped = true;
  });
  RunningClient rb = b->Start(22, 1002, pb.wait(), nullptr);
  beatStarted.get_future().wait();
  EXPECT_EQ(ra.ID, 1);
  EXPECT_EQ(ra.Account, "Alice");
  EXPECT_EQ(ra.AuthID, 11);
  EXPECT_EQ(ra.PID, 1001);
  EXPECT_EQ(rb.ID, 2);
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(changes.load(), 2);
  auto list = c.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, 1);
  EXPECT_EQ(list[1].ID, 2);

  a->Release();  // after Start: nothing happens
  EXPECT_EQ(c.Count(), 2);
  EXPECT_FALSE(c.Reserve("alice", true));

  pa.End(Error::New("exit status 3"));
  exits.Wait(1);
  {
    std::lock_guard l(exits.mu);
    auto& [rc, err, inside] = exits.seen[0];
    EXPECT_EQ(rc.ID, 1);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "exit status 3");
    EXPECT_EQ(inside, 1);  // the exited client no longer counts
  }
  EXPECT_TRUE(beatStopped.load());  // the heartbeat ended before the exit was reported

  pb.End();
  exits.Wait(2);
  {
    std::lock_guard l(exits.mu);
    EXPECT_FALSE(std::get<1>(exits.seen[1]));
    EXPECT_EQ(std::get<2>(exits.seen[1]), 0);
  }
  for (int i = 0; i < 200 && changes.load() < 4; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(changes.load(), 4);
  EXPECT_FALSE(c.Busy());

  // Ids keep growing after earlier clients ended.
  auto d = *c.Reserve("carol", false);
  FakeProcess pd;
  EXPECT_EQ(d->Start(0, 1003, pd.wait(), nullptr).ID, 3);
  pd.End();
  exits.Wait(3);
  // The change after the last exit comes from the exit's own task: wait for it
  // before the registry and the callbacks' state go away.
  for (int i = 0; i < 200 && changes.load() < 6; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(changes.load(), 6);
}

TEST(Clients, AccountKey) {
  EXPECT_EQ(accountKey("  Ärger\t"), "ärger");
  EXPECT_EQ(accountKey("BOB"), "bob");
}

}  // namespace
}  // namespace orvane::app
