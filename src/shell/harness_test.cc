// The launcher's whole sequence with the browser harness in this process:
// RunLauncher makes the App, the harness serves the page and its calls, the
// page quits, and RunLauncher ends the App. Under LeakSanitizer a leaked App
// (or anything it holds) fails the test at exit.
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

class HarnessTest : public ShellTest {};

TEST_F(HarnessTest, ServesThePageAndItsCallsThenEndsTheApp) {
  env_.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", tmp_ / "run"));
  env_.emplace_back(std::make_unique<ScopedEnv>(instance::kRestartVar, std::nullopt));
  std::filesystem::create_directories(tmp_ / "run");
  StdoutPipe out;
  HarnessHost host("127.0.0.1:0");
  auto run = std::async(std::launch::async, [&] { return RunLauncher({"vesk-harness"}, host); });
  std::smatch m;
  const std::string first = out.Line();
  ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(harness: http://127\.0\.0\.1:(\d+)/)"))) << first;
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  c.set_read_timeout(30, 0);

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
      httplib::Client cc("127.0.0.1", std::stoi(m[1]));
      cc.set_read_timeout(30, 0);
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

}  // namespace
}  // namespace orvane::shell
