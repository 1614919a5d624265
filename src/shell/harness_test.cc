// The launcher's whole sequence with the browser harness in this process:
// RunLauncher makes the App, the harness serves the page and its calls, the
// page quits, and RunLauncher ends the App. Under LeakSanitizer a leaked App
// (or anything it holds) fails the test at exit. Then who may talk to the
// harness (its token, Host and Origin checks, over real HTTP), and how it
// ends while a game client runs.
#include "shell/harness.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "instance/instance.h"
#include "shell/assets.h"
#include "shell/shell_fixture.h"

namespace orvane::shell {
namespace {

// Standard output redirected into a pipe for the scope, to read the harness's
// address line.
class StdoutPipe {
 public:
  StdoutPipe() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    in_ = ::fdopen(fds[0], "r");
  }
  ~StdoutPipe() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    if (in_) std::fclose(in_);
  }
  std::string Line() {
    char buf[512];
    if (!in_ || !std::fgets(buf, sizeof buf, in_)) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  int saved_ = -1;
  std::FILE* in_ = nullptr;
};

// The address line: "harness: http://127.0.0.1:PORT/?token=HEX".
struct Address {
  int port = 0;
  std::string token;
};
Address ParseAddress(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, std::regex(R"(harness: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))"))) return {};
  return {std::stoi(m[1]), m[2]};
}

class HarnessTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", tmp_ / "run"));
    env_.emplace_back(std::make_unique<ScopedEnv>(instance::kRestartVar, std::nullopt));
    std::filesystem::create_directories(tmp_ / "run");
  }
};

TEST_F(HarnessTest, ServesThePageAndItsCallsThenEndsTheApp) {
  StdoutPipe out;
  HarnessHost host("127.0.0.1:0");
  auto run = std::async(std::launch::async, [&] { return RunLauncher({"vesk-harness"}, host); });
  const std::string first = out.Line();
  const Address addr = ParseAddress(first);
  ASSERT_NE(addr.port, 0) << first;
  httplib::Client c("127.0.0.1", addr.port);
  c.set_read_timeout(30, 0);
  c.set_default_headers({{"X-Orvane-Token", addr.token}});

  // The page's files with the one policy; the harness's own runtime script.
  for (const char* path : {"/", "/index.html", "/assets/app.js", "/assets/runtime.js"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), assets::kContentSecurityPolicy) << path;
  }
  EXPECT_EQ(c.Get("/assets/runtime.js")->body, assets::Find(assets::kHarnessRuntime)->data);
  EXPECT_EQ(c.Get("/assets/nothing.js")->status, 404);

  // Calls reach the App, also several at once.
  std::vector<std::future<httplib::Result>> calls;
  for (const char* name : {"GetConfig", "News", "ServerStatus", "IsDebug", "GetEnvironment"}) {
    calls.push_back(std::async(std::launch::async, [&, name] {
      httplib::Client cc("127.0.0.1", addr.port);
      cc.set_read_timeout(30, 0);
      cc.set_default_headers({{"X-Orvane-Token", addr.token}});
      return cc.Post("/_call", Json{{"id", 1}, {"name", name}, {"args", Json::array()}}.dump(), "application/json");
    }));
  }
  for (auto& f : calls) {
    auto res = f.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_TRUE(Json::parse(res->body).contains("result")) << res->body;
  }
  auto news = c.Post("/_call", R"({"id":7,"name":"News","args":[]})", "application/json");
  ASSERT_TRUE(news);
  EXPECT_EQ(Json::parse(news->body)["result"]["headlines"][0]["title"], "[Patch] X");

  // The page's close button ends the run, and with it the App.
  auto quit = c.Post("/_window", R"({"action":"quit"})", "application/json");
  ASSERT_TRUE(quit);
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  // Closing again after the end does nothing.
  host.RequestClose();
}

// Only this run's page reaches the App: a request needs the run's token for
// the endpoints, a Host naming the harness (no DNS rebinding) and, when it has
// one, the harness's own Origin. Every refusal is a 403 that reaches nothing.
TEST_F(HarnessTest, AnswersOnlyItsOwnPage) {
  StdoutPipe out;
  HarnessHost host("127.0.0.1:0");
  auto run = std::async(std::launch::async, [&] { return RunLauncher({"vesk-harness"}, host); });
  const std::string first = out.Line();
  const Address addr = ParseAddress(first);
  ASSERT_NE(addr.port, 0) << first;
  const std::string P = std::to_string(addr.port), T = addr.token;
  const std::string other = T.substr(0, 31) + (T[31] == '0' ? "1" : "0");
  const std::string call = R"({"id":1,"name":"LoadCreds","args":[]})";
  const std::string quit = R"({"action":"quit"})";

  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
    std::string says;  // in the answer's body
  };
  const httplib::Headers token{{"X-Orvane-Token", T}};
  auto with = [&](httplib::Headers h) {
    h.emplace("X-Orvane-Token", T);
    return h;
  };
  const std::vector<Case> cases = {
      // Refused.
      {"call without token", "POST", "/_call", {}, call, 403, "token"},
      {"call with another token", "POST", "/_call", {{"X-Orvane-Token", other}}, call, 403, "token"},
      {"call with a longer token", "POST", "/_call", {{"X-Orvane-Token", T + "0"}}, call, 403, "token"},
      {"call with an empty token", "POST", "/_call?token=", {}, call, 403, "token"},
      {"call naming another host (DNS rebinding)", "POST", "/_call", with({{"Host", "evil.example:" + P}}), call, 403,
       "Host"},
      {"call naming another port", "POST", "/_call", with({{"Host", "127.0.0.1:" + std::to_string(addr.port + 1)}}),
       call, 403, "Host"},
      {"call from another origin", "POST", "/_call", with({{"Origin", "http://evil.example"}}), call, 403, "Origin"},
      {"call from an opaque origin", "POST", "/_call", with({{"Origin", "null"}}), call, 403, "Origin"},
      {"call from another loopback port", "POST", "/_call",
       with({{"Origin", "http://127.0.0.1:" + std::to_string(addr.port + 1)}}), call, 403, "Origin"},
      {"call from https of the same host", "POST", "/_call", with({{"Origin", "https://127.0.0.1:" + P}}), call, 403,
       "Origin"},
      {"event stream without token", "GET", "/_events", {}, "", 403, "token"},
      {"event stream with another token", "GET", "/_events?token=" + other, {}, "", 403, "token"},
      {"event stream from another origin", "GET", "/_events?token=" + T, {{"Origin", "http://evil.example"}}, "", 403,
       "Origin"},
      {"window state without token", "GET", "/_window", {}, "", 403, "token"},
      {"quit without token", "POST", "/_window", {}, quit, 403, "token"},
      {"quit by a form of another origin", "POST", "/_window?token=" + T, {{"Origin", "http://evil.example"}}, quit,
       403, "Origin"},
      {"emit without token", "POST", "/_emit", {}, R"({"name":"x"})", 403, "token"},
      {"page under another host", "GET", "/", {{"Host", "evil.example:" + P}}, "", 403, "Host"},
      {"page without host", "GET", "/", {{"Host", ""}}, "", 403, "Host"},
      // Answered.
      {"call with the token", "POST", "/_call", token, call, 200, "result"},
      {"call from the page's own origin", "POST", "/_call", with({{"Origin", "http://127.0.0.1:" + P}}), call, 200,
       "result"},
      {"call by localhost", "POST", "/_call",
       with({{"Host", "LocalHost:" + P}, {"Origin", "http://localhost:" + P}}), call, 200, "result"},
      {"call with the token in the address", "POST", "/_call?token=" + T, {}, call, 200, "result"},
      {"window state with the token", "GET", "/_window", token, "", 200, "minimised"},
      {"page without token", "GET", "/", {}, "", 200, "<"},
  };
  for (const auto& tc : cases) {
    httplib::Client c("127.0.0.1", addr.port);
    c.set_read_timeout(30, 0);
    auto res = std::string(tc.method) == "GET" ? c.Get(tc.path, tc.headers)
                                               : c.Post(tc.path, tc.headers, tc.body, "application/json");
    ASSERT_TRUE(res) << tc.what;
    EXPECT_EQ(res->status, tc.status) << tc.what << ": " << res->body;
    EXPECT_NE(res->body.find(tc.says), std::string::npos) << tc.what << ": " << res->body;
  }
  // The page's files never send the address (with its token) on.
  httplib::Client c("127.0.0.1", addr.port);
  c.set_read_timeout(30, 0);
  EXPECT_EQ(c.Get("/")->get_header_value("Referrer-Policy"), "no-referrer");

  // The event stream with the token: the count of events so far first.
  int status = 0;
  std::string frame;
  c.Get(
      "/_events?token=" + T, {},
      [&](const httplib::Response& r) {
        status = r.status;
        return true;
      },
      [&](const char* data, size_t n) {
        frame.append(data, n);
        return false;
      });
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(frame.starts_with("data: {\"seq\":")) << frame;

  // Nothing refused reached the window: no quit, no minimise.
  c.set_default_headers({{"X-Orvane-Token", T}});
  auto st = Json::parse(c.Get("/_window")->body);
  EXPECT_EQ(st["quits"], 0);
  EXPECT_EQ(st["minimised"], 0);
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(c.Post("/_window", quit, "application/json"));
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
}

// A game client keeps the window open against its user, not against a stop
// (a signal): Stop ends the run while the client runs, and a Stop before the
// run makes it end at once.
TEST_F(HarnessTest, StopEndsTheRunWhileAClientRuns) {
  std::unique_ptr<App> app = newApp();
  {
    HarnessHost early("127.0.0.1:0");
    early.Stop();
    auto run = std::async(std::launch::async, [&] { return early.Run(LauncherWindowOptions(), *app); });
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(run.get());
  }

  StdoutPipe out;
  HarnessHost host("127.0.0.1:0");
  auto run = std::async(std::launch::async, [&] { return host.Run(LauncherWindowOptions(), *app); });
  const std::string first = out.Line();
  const Address addr = ParseAddress(first);
  ASSERT_NE(addr.port, 0) << first;
  httplib::Client c("127.0.0.1", addr.port);
  c.set_read_timeout(30, 0);
  c.set_default_headers({{"X-Orvane-Token", addr.token}});

  // A client runs until the test lets it end.
  std::promise<void> clientEnds;
  auto ended = clientEnds.get_future().share();
  auto slot = app->engine().ClientRegistry.Reserve("alice", true);
  ASSERT_TRUE(slot);
  (*slot)->Start(0, 4242, [ended] {
    ended.wait();
    return Status{};
  }, {});

  // The page's close button: refused, the window minimised instead.
  ASSERT_TRUE(c.Post("/_window", R"({"action":"quit"})", "application/json"));
  EXPECT_EQ(Json::parse(c.Get("/_window")->body)["minimised"], 1);
  EXPECT_EQ(run.wait_for(500ms), std::future_status::timeout);
  // A closing again, as a signal once did, is refused just the same...
  host.RequestClose();
  EXPECT_EQ(run.wait_for(500ms), std::future_status::timeout);
  // ...a stop is not, and the client is left running.
  host.Stop();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(run.get());
  EXPECT_EQ(app->engine().ClientRegistry.Count(), 1);
  // Nothing answers any more; stopping again does nothing.
  EXPECT_FALSE(c.Get("/_window"));
  host.Stop();
  host.RequestClose();

  clientEnds.set_value();
  for (int i = 0; i < 3000 && app->engine().ClientRegistry.Count() != 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app->engine().ClientRegistry.Count(), 0);
}

}  // namespace
}  // namespace orvane::shell
