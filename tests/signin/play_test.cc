// Real game-client processes: vesk-fakeclient as the game's "Client.exe",
// started through the launch with a session from vesk-devserver, tracked by
// the registry, its heartbeat sent while it runs, its exit noticed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/clients.h"
#include "app/launch.h"
#include "app/signin.h"
#include "auth/auth.h"
#include "core/sha256.h"
#include "net/client.h"
#include "tests/common/harness.h"
#include "testutil/testutil.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace st = servicetest;
using namespace std::chrono_literals;

// The exits the registry reports, waited for by the test.
struct Exits {
  // Shared between the registry's callbacks and the test thread. seen and changes are only touched
  // under mu.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<app::RunningClient, std::optional<Error>>> seen;
  // Counts the registry's change callbacks. TwoAccountsAtOnceWhenAllowed expects four.
  int changes = 0;
  bool WaitFor(size_t n) {
    std::unique_lock l(mu);
    // Waits at most 20s. The predicate is rechecked on every wake, and false means fewer than n
    // exits came in time.
    return cv.wait_for(l, 20s, [&] { return seen.size() >= n; });
  }
};

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(state_ / "accounts.json", R"([
      {"name": "alice", "password": "a-pw", "authId": 501, "storeTicket": "tick et", "token": "tok-a"},
      {"name": "bob", "password": "b-pw", "authId": 502, "token": "tok-b"}])");
    testutil::WriteFile(store_ / "manifest.json", "{}");
    srv_ = std::make_unique<st::DevServer>(store_.path(), state_.path());
    ASSERT_TRUE(srv_->ok());
    ca_ = std::make_unique<testutil::ScopedEnv>("SSL_CERT_FILE", srv_->ca());
    // Tells the started program where to write one JSON line per start, which started() reads
    // back.
    log_ = std::make_unique<testutil::ScopedEnv>("VESK_FAKECLIENT_LOG", game_ / "clients.log");
    // The published client: the stand-in program under the game's file name,
    // without execute permission as an install leaves it.
    fs::copy_file(st::Program("vesk-fakeclient"), game_ / "Client.exe");
    fs::permissions(game_ / "Client.exe", fs::perms(0644));
    // Hashed from the exact bytes copied. ModifiedClientIsNotStarted rewrites the file so this
    // digest no longer matches.
    facts_.ClientSHA = Sha256Hex(testutil::ReadFile(game_ / "Client.exe"));
    // Sent back in each heartbeat as clientVersion.
    facts_.Version = 2;

    cfg_.GameDir = game_.path();
    cfg_.GameServer = "127.0.0.1";
    cfg_.GamePort = 9010;
    // The ticket is appended with "&t=" because the address already has a query, and its space
    // becomes "+": "tick et" gives "&t=tick+et".
    cfg_.StoreURL = "https://play.vesk-orvane.example/shop?lang=en";
    cfg_.AuthURL = srv_->https() + "/api/v1/auth/login";
    // On the devserver's https, so every heartbeat shows up in its request log.
    cfg_.BeatURL = srv_->https() + "/api/v1/ac/beat";
    modern_.Endpoint = cfg_.AuthURL;
    modern_.Client = &api_;
    // The lambdas return cfg_ and facts_ as they are when called. A test may therefore change cfg_
    // (PlainLaunch) after SetUp and before Play.
    launcher_ = std::make_unique<app::Launcher>(app::Launcher::Deps{
        .Config = [this] { return cfg_; },
        .Facts = [this] { return facts_; },
        .API = &api_,
        .Note = nullptr,
        .BeatInterval = 200ms,
    });
    // The callbacks take exits_.mu because the registry may call them from a thread other than the
    // test's.
    reg_.SetOnExit([this](const app::RunningClient& rc, const std::optional<Error>& err) {
      std::lock_guard l(exits_.mu);
      exits_.seen.emplace_back(rc, err);
      exits_.cv.notify_all();
    });
    reg_.SetOnChange([this] {
      std::lock_guard l(exits_.mu);
      exits_.changes++;
    });
  }
  void TearDown() override {
    // Every client still running is ended, and its exit awaited.
    for (const auto& c : reg_.List()) (void)platform::Terminate(c.PID);
    // Waits up to 200 × 20ms = 4s for the registry to see every exit before the fixture is torn
    // down.
    for (int i = 0; i < 200 && reg_.Count() > 0; i++) std::this_thread::sleep_for(20ms);
  }
  auth::Session signIn(const std::string& user, const std::string& pw) {
    auto s = app::Login(WithTimeout(Context(), 30s), cfg_, modern_, user, pw);
    // EXPECT, not ASSERT: a failed sign-in is reported, and an empty session is handed on so the
    // caller's own checks still run.
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : auth::Session{};
  }
  // The fakeclient's record lines.
  std::vector<nlohmann::json> started(size_t want) {
    std::vector<nlohmann::json> out;
    // The whole file is reread on each try, for up to 500 × 20ms = 10s. Fewer lines than wanted
    // come back, letting the caller's size check report it.
    for (int i = 0; i < 500; i++) {
      out.clear();
      std::ifstream in(game_ / "clients.log");
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
      }
      if (out.size() >= want) break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }
  std::vector<nlohmann::json> beats() {
    std::vector<nlohmann::json> out;
    nlohmann::json log = st::Log(srv_->http());
    for (const auto& e : log["requests"]) {
      if (e["path"] == "/api/v1/ac/beat") out.push_back(e);
    }
    return out;
  }

  testutil::TempDir store_, state_, game_;
  std::unique_ptr<st::DevServer> srv_;
  std::unique_ptr<testutil::ScopedEnv> ca_, log_;
  net::Client api_{net::APIOptions()};
  auth::Modern modern_;
  config::Config cfg_;
  app::LaunchFacts facts_;
  app::Clients reg_;
  Exits exits_;
  std::unique_ptr<app::Launcher> launcher_;
};

TEST_F(PlayTest, SignInPlayHeartbeatAndExit) {
  auto slot = reg_.Reserve("Alice", false);
  ASSERT_TRUE(slot);
  auth::Session s = signIn("Alice", "a-pw");
  auto rc = launcher_->Play(*slot, s);
  ASSERT_TRUE(rc) << rc.error().message();
  // 1 is the first ID this fresh registry hands out.
  EXPECT_EQ(rc->ID, 1);
  EXPECT_EQ(rc->Account, "Alice");
  EXPECT_EQ(rc->AuthID, 501);

  auto lines = started(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["argv"], nlohmann::json({game_ / "Client.exe", "-vad_server", "127.0.0.1", "-p", "9010",
                                              "-vad_token", "tok-a", "-vad_store",
                                              "https://play.vesk-orvane.example/shop?lang=en&t=tick+et"}));
  EXPECT_EQ(lines[0]["cwd"], fs::canonical(game_.path()).string());
  EXPECT_EQ(lines[0]["pid"], rc->PID);
  // The launcher measured the file's digest before starting it, and it equals the published one.
  EXPECT_EQ(launcher_->measuredSHA(), facts_.ClientSHA);

  // The registry and the process list both see it.
  EXPECT_EQ(reg_.Count(), 1);
  EXPECT_TRUE(reg_.Busy());
  EXPECT_TRUE(app::gameProcessRunning(game_.path(), "Client.exe"));
  EXPECT_EQ(app::imagePath(rc->PID), fs::canonical(game_ / "Client.exe").string());
  // With one client allowed, nobody else may sign in.
  auto second = reg_.Reserve("bob", false);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(app::ErrClientRunning));

  // Heartbeats arrive while it runs.
  for (int i = 0; i < 100 && beats().size() < 2; i++) std::this_thread::sleep_for(50ms);
  auto b = beats();
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[0]["tls"], true);
  EXPECT_EQ(b[0]["body"]["token"], "tok-a");
  EXPECT_EQ(b[0]["body"]["pid"], rc->PID);
  EXPECT_EQ(b[0]["body"]["clientVersion"], 2);
  EXPECT_EQ(b[0]["body"]["clientSha256"], facts_.ClientSHA);
  EXPECT_EQ(b[0]["body"]["launcherVersion"], std::string(config::kLauncherVersion));

  // The player closes the game.
  testutil::WriteFile(game_ / "fakeclient.stop", "");
  ASSERT_TRUE(exits_.WaitFor(1));
  {
    std::lock_guard l(exits_.mu);
    EXPECT_EQ(exits_.seen[0].first.ID, 1);
    // A clean exit reports no error.
    EXPECT_FALSE(exits_.seen[0].second);
  }
  EXPECT_EQ(reg_.Count(), 0);
  EXPECT_FALSE(reg_.Busy());
  EXPECT_FALSE(app::gameProcessRunning(game_.path(), "Client.exe"));
  // The heartbeat stopped with the process.
  size_t after = beats().size();
  // 600ms is three beat intervals, so a running heartbeat would have added beats.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(beats().size(), after);
}

TEST_F(PlayTest, TwoAccountsAtOnceWhenAllowed) {
  fs::remove(game_ / "fakeclient.stop");
  auto a = reg_.Reserve("alice", true);
  auto b = reg_.Reserve("bob", true);
  ASSERT_TRUE(a && b);
  auto ra = launcher_->Play(*a, signIn("alice", "a-pw"));
  auto rb = launcher_->Play(*b, signIn("bob", "b-pw"));
  ASSERT_TRUE(ra && rb);
  auto lines = started(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["argv"][6], "tok-b");
  // No ticket: the store address unchanged.
  EXPECT_EQ(lines[1]["argv"][8], "https://play.vesk-orvane.example/shop?lang=en");
  auto list = reg_.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Account, "alice");
  EXPECT_EQ(list[1].Account, "bob");
  // The same account again is refused whatever the setting.
  auto again = reg_.Reserve(" ALICE", true);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(app::ErrAlreadyPlaying));

  // One is asked to end (SIGTERM), the other is closed by the player.
  ASSERT_TRUE(platform::Terminate(rb->PID));
  ASSERT_TRUE(exits_.WaitFor(1));
  EXPECT_EQ(reg_.Count(), 1);
  testutil::WriteFile(game_ / "fakeclient.stop", "");
  ASSERT_TRUE(exits_.WaitFor(2));
  // The lock is held to the end, except inside the loop below, which releases it while sleeping so
  // the change callback can count.
  std::unique_lock l(exits_.mu);
  EXPECT_EQ(exits_.seen[0].first.Account, "bob");
  EXPECT_EQ(exits_.seen[1].first.Account, "alice");
  EXPECT_FALSE(exits_.seen[0].second);  // the stand-in ends cleanly on SIGTERM
  // Two starts and two exits; the last change follows its exit report.
  for (int i = 0; i < 100 && exits_.changes < 4; i++) {
    l.unlock();
    std::this_thread::sleep_for(20ms);
    l.lock();
  }
  EXPECT_EQ(exits_.changes, 4);
}

TEST_F(PlayTest, ExitStatusAndPlainMode) {
  // The started program is told to exit with code 4 after 0.2 seconds.
  testutil::ScopedEnv code("VESK_FAKECLIENT_EXIT", "4");
  testutil::ScopedEnv secs("VESK_FAKECLIENT_SECONDS", "0.2");
  cfg_.PlainLaunch = true;
  auto slot = reg_.Reserve("dev", false);
  ASSERT_TRUE(slot);
  // PlainLaunch gives an empty session without any request, hence AuthID 0 and no token.
  auto s = app::Login(Context(), cfg_, modern_, "dev", "x");
  ASSERT_TRUE(s);
  auto rc = launcher_->Play(*slot, *s);
  ASSERT_TRUE(rc) << rc.error().message();
  EXPECT_EQ(rc->AuthID, 0);
  ASSERT_TRUE(exits_.WaitFor(1));
  {
    std::lock_guard l(exits_.mu);
    ASSERT_TRUE(exits_.seen[0].second);
    // A nonzero exit is reported as an error naming the status.
    EXPECT_EQ(exits_.seen[0].second->message(), "exit status 4");
  }
  auto lines = started(1);
  ASSERT_EQ(lines.size(), 1u);
  // Plain mode passes only "-i" with the server and the port: no token, no store address.
  EXPECT_EQ(lines[0]["argv"], nlohmann::json({game_ / "Client.exe", "-i", "127.0.0.1", "-p", "9010"}));
  EXPECT_TRUE(beats().empty());  // no token, no heartbeat
}

TEST_F(PlayTest, ModifiedClientIsNotStarted) {
  // New contents, so the digest differs from facts_.ClientSHA.
  testutil::WriteFile(game_ / "Client.exe", "not what was published");
  auto slot = reg_.Reserve("alice", false);
  ASSERT_TRUE(slot);
  auto rc = launcher_->Play(*slot, signIn("alice", "a-pw"));
  ASSERT_FALSE(rc);
  EXPECT_TRUE(rc.error().Is(app::ErrClientModified));
  // The refused launch leaves the reserved slot unused, so the registry is not busy.
  EXPECT_FALSE(reg_.Busy());
  // No record file: the program never started.
  EXPECT_FALSE(fs::exists(game_ / "clients.log"));
}

}  // namespace
}  // namespace orvane
