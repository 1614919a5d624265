/*
 * Tests the shell's bridge against the fixture's local test server and fake window. It checks that
 * every operation the embedded page calls is bound and can be dispatched, how Dispatch rejects bad
 * calls, the exact JSON keys of the records, and what a fresh App answers. It also covers client
 * config, server status, news, window effects, the Hold, sleepCtx and progressLog helpers, and the
 * embedded assets. Several tests capture standard error and search it for debug log lines, which
 * works because the fixture sets ORVANE_DEBUG and resets the debug log.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "core/debuglog.h"
#include "net/testservers.h"
#include "prefs/prefs.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/helpers.h"
#include "shell/shell_fixture.h"
#include "testutil/testutil.h"

namespace orvane::shell {
namespace {

// The names the page calls operations by, read from the embedded page's
// scripts.
std::vector<std::string> pageCalls() {
  std::string text;
  for (const char* file : {"assets/app.js", "assets/accounts.js"}) {
    const assets::Asset* js = assets::Find(file);
    // If either script is missing the result is empty, and the caller's check for at least 20
    // names then fails.
    if (js == nullptr) return {};
    text += std::string(js->data);
  }
  // The set removes duplicate names and returns them sorted.
  std::set<std::string> names;
  // callHead captures what follows "call(" up to the first comma or closing parenthesis, and
  // quoted then pulls out each single-quoted name made only of letters. For example, "call(x ? 'A'
  // : 'B', y)" yields A and B.
  static const std::regex callHead(R"(call\(([^,)]*))");
  static const std::regex quoted(R"('([A-Za-z]+)')");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), callHead); it != std::sregex_iterator(); ++it) {
    const std::string head = (*it)[1];
    for (auto q = std::sregex_iterator(head.begin(), head.end(), quoted); q != std::sregex_iterator(); ++q) {
      names.insert((*q)[1]);
    }
  }
  return {names.begin(), names.end()};
}

TEST_F(ShellTest, EveryOperationThePageCallsIsBound) {
  auto app = newApp();
  start(*app);
  // A short deadline keeps calls that reach the manifest address from taking long, since the
  // fixture serves nothing there.
  app->engine().Manifests.Deadline = std::chrono::milliseconds(300);
  // Every question the sweep raises is answered with Cancel.
  win_.answer = "Cancel";
  const std::vector<std::string> bound = OperationNames();
  // One entry per name, in order, so that a lookup finds the only one.
  EXPECT_TRUE(std::is_sorted(bound.begin(), bound.end()));
  EXPECT_EQ(std::adjacent_find(bound.begin(), bound.end()), bound.end());

  const auto called = pageCalls();
  ASSERT_GE(called.size(), 20u) << "the page's calls were not found";
  // A few names that must be found, so that a regex matching only part of the page's calls still
  // fails the test.
  for (const auto& name : {"Launch", "Login", "News", "Update", "Verify", "AccountCards", "PlayAll", "InstallRosetta"}) {
    EXPECT_NE(std::find(called.begin(), called.end(), name), called.end()) << name;
  }
  for (const auto& name : called) {
    EXPECT_NE(std::find(bound.begin(), bound.end(), name), bound.end()) << name << " is called by the page";
  }

  // Each bound operation answers with arguments of the right kinds.
  const std::map<std::string, Json> args = {
      {"AddAccount", {"a", "p"}},     {"ForgetAccount", {"a"}},       {"Launch", {"a"}},
      {"LoadAccount", {"a"}},         {"Login", {"a", "p"}},          {"OpenURL", {"ftp://x"}},
      {"PlayAccount", {"a"}},         {"SaveCreds", {"a", "p"}},      {"SaveEnvironment", {"staging"}},
      {"SaveGraphics", {{{"quality", "High"}, {"vsync", true}}}},    {"SaveVideo", {{{"Width", 800}}}},
      {"SetEnvironment", {"dev"}},    {"SetMultiClient", {true}},     {"SetOptionalPack", {"hd", false}},
      {"SetDownloadLimit", {0}},
  };
  for (const auto& name : bound) {
    if (name == "Quit" || name == "Minimise") continue;
    auto it = args.find(name);
    // Only checks that the dispatch succeeds, not what it answers.
    auto r = Dispatch(*app, name, it == args.end() ? Json::array() : it->second);
    EXPECT_TRUE(r) << name << ": " << r.error().message();
  }
}

TEST_F(ShellTest, DispatchRefusesCallsThatCannotBeMade) {
  auto app = newApp();
  struct Case {
    const char* name;
    Json args;
    const char* err;
  };
  // Argument positions in the messages count from 1; a JSON object in place of the list is
  // rejected.
  const Case cases[] = {
      {"NoSuchThing", Json::array(), "no bound operation \"NoSuchThing\""},
      {"Login", Json::array({"a"}), "Login: want 2 arguments, got 1"},
      {"IsDebug", Json::array({1}), "IsDebug: want 0 arguments, got 1"},
      {"SetMultiClient", Json::array({"yes"}), "argument 1: want bool, got string"},
      {"Login", Json::array({1, "p"}), "argument 1: want text, got number"},
      {"GetConfig", Json::object(), "GetConfig: arguments must be a list"},
  };
  for (const auto& c : cases) {
    auto r = Dispatch(*app, c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.err);
  }
  // null is accepted where no arguments are expected.
  EXPECT_TRUE(Dispatch(*app, "IsDebug", nullptr));  // null counts as no arguments
}

TEST(Records, JSONKeys) {
  GraphicsInfo graphics;
  // The lists are filled here only for the "lists" case; in the empty record they dump as null.
  graphics.Qualities = {{"high", "High"}};
  graphics.UIScales = {100, 150};
  graphics.FpsCounters = {{1, "Top left"}};
  struct Case {
    const char* record;
    Json got;
    const char* want;
  };
  const Case cases[] = {
      {"LauncherConfig", LauncherConfig{"d", "w", "s", "f", "b", "v"},
       R"({"background":"b","discord":"d","forgotPassword":"f","stats":"s","version":"v","website":"w"})"},
      {"LoginResult", LoginResult{true, 7, "m", true}, R"({"authId":7,"badCredentials":true,"message":"m","ok":true})"},
      {"SaveEnvResult", SaveEnvResult{true, true, "m"}, R"({"Changed":true,"Message":"m","Restarting":true})"},
      {"PlayResult", PlayResult{"Alice", true, "m"}, R"({"account":"Alice","message":"m","ok":true})"},
      {"GameExit", GameExit{"Alice", 3, 1}, R"({"account":"Alice","left":1,"minutes":3})"},
      {"GraphicsSettings", GraphicsSettings{"high", true, 150, true, true, 2},
       R"({"fpsCounter":2,"quality":"high","reshade":true,"uiAuto":true,"uiScale":150,"vsync":true})"},
      {"GraphicsInfo, empty lists", GraphicsInfo{},
       R"({"available":false,"defaults":{"fpsCounter":0,"quality":"","reshade":false,"uiAuto":false,"uiScale":0,)"
       R"("vsync":false},"fpsCounters":null,"osScale":0,"qualities":null,"screenHeight":0,"screenWidth":0,)"
       R"("settings":{"fpsCounter":0,"quality":"","reshade":false,"uiAuto":false,"uiScale":0,"vsync":false},)"
       R"("uiScales":null})"},
      {"GraphicsInfo, lists",
       Json::array({Json(graphics)["qualities"], Json(graphics)["uiScales"], Json(graphics)["fpsCounters"]}),
       R"([[{"label":"High","value":"high"}],[100,150],[{"label":"Top left","value":1}]])"},
      {"Video", Video{800, 600, true}, R"({"Fullscreen":true,"Height":600,"Width":800})"},
      {"LauncherUpdate", LauncherUpdate{true, "v1", "cmd", true},
       R"({"available":true,"command":"cmd","restart":true,"version":"v1"})"},
  };
  // nlohmann::json keeps object keys in a std::map, so dump() writes them in alphabetical order,
  // and the expected strings follow that order.
  for (const auto& c : cases) EXPECT_EQ(c.got.dump(), c.want) << c.record;
  // Lists reach the page as null when empty.
  EXPECT_EQ(ListJSON(std::vector<PlayResult>{}), nullptr);
  // ListJSON turns an empty list into null and leaves other lists as arrays.
  EXPECT_EQ(ListJSON(std::vector<int64_t>{1}).dump(), "[1]");
}

TEST_F(ShellTest, AFreshAppAnswersWithEmptyRecords) {
  auto app = newApp();
  // The result is dereferenced without a check, so every call here must dispatch successfully.
  auto get = [&](const char* name, Json a = Json::array()) { return *Dispatch(*app, name, a); };
  // Sign-in fails with a server error because the fixture's plain-http login address is refused.
  EXPECT_EQ(get("Login", {"n", "p"}).dump(),
            R"({"authId":0,"badCredentials":false,"message":"Server error. Please try again.","ok":false})");
  // A fresh launcher runs live; the test server is not offered there, so a
  // switch to it is refused and nothing is stored.
  EXPECT_EQ(get("GetEnvironment"), "production");
  EXPECT_EQ(get("TestServerOffered"), false);
  EXPECT_EQ(get("TestServerClosed"), false);
  EXPECT_EQ(get("SaveEnvironment", {"staging"}).dump(),
            R"({"Changed":false,"Message":"Could not switch the server.","Restarting":false})");
  // Choosing the environment already in use changes nothing and gives no message.
  EXPECT_EQ(get("SaveEnvironment", {"production"}).dump(), R"({"Changed":false,"Message":"","Restarting":false})");
  EXPECT_EQ(get("SetEnvironment", {"dev"}), false);
  // No refused switch created the preferences file.
  EXPECT_FALSE(std::filesystem::exists(prefs::Path()));
  EXPECT_EQ(get("LoadCreds").dump(), R"({"accounts":null,"password":"","username":""})");
  EXPECT_EQ(get("BackgroundUpdate").dump(), R"({"installed":0,"latest":0,"state":"idle"})");
  EXPECT_EQ(get("PendingLauncherUpdate").dump(), R"({"available":false,"command":"","restart":false,"version":""})");
  // No game yet: the video default, the wrapper's defaults, no screen.
  EXPECT_EQ(get("GetVideo").dump(), R"({"Fullscreen":true,"Height":1080,"Width":1920})");
  Json g = get("GetGraphics");
  EXPECT_EQ(g["available"], false);
  EXPECT_EQ(g["settings"], g["defaults"]);
  EXPECT_EQ(g["defaults"].dump(),
            R"({"fpsCounter":0,"quality":"Off","reshade":false,"uiAuto":true,"uiScale":0,"vsync":false})");
  EXPECT_EQ(g["qualities"].size(), 4u);
  EXPECT_EQ(g["uiScales"].size(), 13u);
  EXPECT_EQ(g["fpsCounters"].size(), 3u);
  EXPECT_EQ(g["screenWidth"], 0);
  EXPECT_EQ(g["screenHeight"], 0);
  EXPECT_EQ(g["osScale"], 100);
  EXPECT_TRUE(get("ForgetAccount", {"x"}).is_null());
  EXPECT_TRUE(get("GetOptionalPacks").is_null());
  // Unlike ListJSON results, the list of running clients is an empty array, never null.
  EXPECT_EQ(get("RunningClients").dump(), "[]");  // the registry's list is never null
}

TEST_F(ShellTest, GetConfigJoinsTheWebBase) {
  {
    ScopedEnv web("ORVANE_WEB_URL", "https://web.example");
    auto app = newApp();
    Json c = *Dispatch(*app, "GetConfig", nullptr);
    EXPECT_EQ(c["website"], "https://web.example");
    // The paths are joined to the web base. Without a base they stay relative, as the dev case
    // below shows.
    EXPECT_EQ(c["stats"], "https://web.example/Stats");
    EXPECT_EQ(c["forgotPassword"], "https://web.example/account/reset");
    EXPECT_EQ(c["background"], "");
    EXPECT_EQ(c["version"], "v0.4.37");
    EXPECT_EQ(c["discord"], kDiscordInvite);
  }
  // The development environment has no web site.
  ScopedEnv dev("ORVANE_DEV", "1");
  // Unsetting the config address makes the start log the "no client-config endpoint" line.
  ScopedEnv noCfg("ORVANE_CLIENT_CONFIG_URL", std::nullopt);
  ASSERT_TRUE(prefs::SetEnvironment(config::kDev));
  std::string log;
  auto app = newApp(&log);
  EXPECT_EQ(app->GetEnvironment(), "dev");
  Json c = *Dispatch(*app, "GetConfig", nullptr);
  EXPECT_EQ(c["website"], "");
  EXPECT_EQ(c["stats"], "/Stats");
  EXPECT_EQ(c["forgotPassword"], "/account/reset");
  EXPECT_NE(log.find("client config: keeping compiled values (no client-config endpoint configured)"),
            std::string::npos)
      << log;
}

TEST_F(ShellTest, ClientConfigAtStart) {
  struct Case {
    std::string body;
    std::string line;
  };
  // 70000 is past the largest TCP port, and the log reports nothing applied. Key matching ignores
  // case ("GAMESERVER") and the server name is trimmed. A body that does not parse keeps the
  // compiled values.
  const Case cases[] = {
      {R"({"gamePort": 70000})", "client config: nothing to apply"},
      {R"({"GAMESERVER": " g.example ", "gamePort": 7001, "webBase": "https://w.example"})",
       "client config: server set [gameServer gamePort webBase] -> gameServer=\"g.example\" port=7001 "
       "store=\"https://play.vesk-orvane.example\" web=\"https://w.example\""},
      {"not json", "client config: keeping compiled values (client config: json"},
  };
  for (const auto& c : cases) {
    // The log is reset so that a line from the previous App cannot satisfy the next case.
    debuglog::ResetForTest();
    cfgBody_ = c.body;
    std::string log;
    auto app = newApp(&log);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  // A plain http web base is still accepted.
  cfgBody_ = R"({"gameServer": "g2.example", "webBase": "http://w2.example"})";
  auto app = newApp();
  EXPECT_EQ(app->cfg().GameServer, "g2.example");
  EXPECT_EQ((*Dispatch(*app, "GetConfig", nullptr))["website"], "http://w2.example");
}

TEST_F(ShellTest, ServerStatusAnswers) {
  auto app = newApp();
  struct Case {
    int code;
    std::string body;
    const char* want;
  };
  // A missing "up" or "online" comes back as null. A non-2xx status, or a body of over 5000
  // characters, gives ok false.
  const Case cases[] = {
      {200, R"({"up": true, "online": 42})", R"({"ok":true,"online":42,"up":true})"},
      {200, R"({"up": true})", R"({"ok":true,"online":null,"up":true})"},
      {200, R"({"up": false, "online": 0})", R"({"ok":true,"online":0,"up":false})"},
      {200, R"({})", R"({"ok":true,"online":null,"up":null})"},
      {503, "{}", R"({"ok":false,"online":null,"up":null})"},
      {200, "{\"up\": true, \"pad\": \"" + std::string(5000, 'x') + "\"}", R"({"ok":false,"online":null,"up":null})"},
  };
  for (const auto& c : cases) {
    statusCode_ = c.code;
    statusBody_ = c.body;
    ::testing::internal::CaptureStderr();
    Json got = *Dispatch(*app, "ServerStatus", nullptr);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.dump(), c.want) << c.body.substr(0, 40);
    // The "status: " line is expected exactly when ok is false, which the want string shows by
    // containing "false," (only the ok key is followed by a comma there).
    EXPECT_EQ(log.find("status: ") != std::string::npos, std::string(c.want).find("false,") != std::string::npos)
        << log;
  }
}

TEST_F(ShellTest, NewsResolvesLinksAndFailsEmpty) {
  ScopedEnv web("ORVANE_WEB_URL", "https://web.example");
  auto app = newApp();
  Json f = *Dispatch(*app, "News", nullptr);
  ASSERT_TRUE(f["headlines"].is_array());
  // A relative headline link is joined to the web base.
  EXPECT_EQ(f["headlines"][0]["url"], "https://web.example/n/1");
  EXPECT_EQ(f["headlines"][0]["title"], "[Patch] X");
  newsCode_ = 404;
  // A 404 and a body that is not an object both give null for both lists.
  EXPECT_EQ(Dispatch(*app, "News", nullptr)->dump(), R"({"banners":null,"headlines":null})");
  newsCode_ = 200;
  newsBody_ = "[]";
  EXPECT_EQ(Dispatch(*app, "News", nullptr)->dump(), R"({"banners":null,"headlines":null})");
}

TEST_F(ShellTest, WindowEffectsAndDialogs) {
  auto app = newApp();
  // Before the window exists: no event, no dialog (a question counts as no).
  app->emit("update:progress", Json::object());
  EXPECT_FALSE(app->ConfirmVerify());
  EXPECT_TRUE(win_.events.empty());
  EXPECT_TRUE(win_.questions.empty());

  start(*app);
  app->emit("launcher:update", Json{{"available", true}});
  ASSERT_EQ(win_.events.size(), 1u);
  EXPECT_EQ(win_.events[0].first, "launcher:update");

  struct Case {
    std::string answer;
    bool want;
  };
  // Only "Verify" and "Yes" count as consent; each answer is logged together with the result.
  for (const Case& c : {Case{"Verify", true}, Case{"Yes", true}, Case{"No", false}, Case{"Cancel", false},
                        Case{"", false}}) {
    win_.answer = c.answer;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app->ConfirmVerify(), c.want) << c.answer;
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(Sprintf("confirm(\"Verify & repair\") -> result=%q ok=%v", c.answer, c.want)),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(win_.questions.back(), "Verify & repair|Verify");

  for (const char* url : {"https://web.example/a", "HTTP://web.example", "  http://x.example  "}) {
    ASSERT_TRUE(Dispatch(*app, "OpenURL", {url}));
  }
  // These dispatches still succeed, but nothing is opened.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b", "", "http://", "smb://h/s"}) {
    ASSERT_TRUE(Dispatch(*app, "OpenURL", {url}));
  }
  // Only http and https addresses with a host are opened; they are trimmed, and the case of the
  // scheme is kept.
  EXPECT_EQ(win_.opened, (std::vector<std::string>{"https://web.example/a", "HTTP://web.example", "http://x.example"}));

  ASSERT_TRUE(Dispatch(*app, "Minimise", nullptr));
  ASSERT_TRUE(Dispatch(*app, "Quit", nullptr));
  EXPECT_EQ(win_.minimised, 1);
  EXPECT_EQ(win_.quits, 1);
  EXPECT_FALSE(app->BeforeClose());  // nothing runs: the window may close
  // Starting a second instance brings the window back.
  app->SecondInstance({"vesk-launcher"}, "/");
  EXPECT_EQ(win_.shown, 1);
}

TEST_F(ShellTest, SecondaryStartsNoBackgroundWork) {
  auto app = newApp();
  app->setSecondary(true);
  ::testing::internal::CaptureStderr();
  start(*app);
  std::string log = ::testing::internal::GetCapturedStderr();
  // A secondary instance logs that background updating is off.
  EXPECT_NE(log.find("bgupdate: off (secondary=true)"), std::string::npos) << log;
}

TEST_F(ShellTest, MultiClientSetting) {
  auto app = newApp();
  // Multiple clients are allowed by default.
  EXPECT_TRUE(app->GetMultiClient());
  EXPECT_EQ(app->SetMultiClient(false), "");
  EXPECT_FALSE(app->GetMultiClient());
  EXPECT_EQ(app->SetMultiClient(true), "");
  EXPECT_TRUE(app->GetMultiClient());
}

TEST(HelpersTest, HoldAndSleep) {
  std::atomic<int32_t> busy{0};
  {
    // Each Hold adds one to the counter. Release drops it early, and the destructor does not drop
    // it a second time.
    Hold a(busy);
    Hold b(busy);
    EXPECT_EQ(busy.load(), 2);
    b.Release();
    EXPECT_EQ(busy.load(), 1);
  }
  EXPECT_EQ(busy.load(), 0);

  // With no context, the sleep always completes and returns true.
  auto plain = sleepCtx(nullptr);
  EXPECT_TRUE(plain(1ms));
  auto ctx = WithCancel(Context::Background());
  auto sleep = sleepCtx(&ctx.ctx());
  EXPECT_TRUE(sleep(1ms));
  ctx.Cancel();
  // Once the context is cancelled, the sleep returns false.
  EXPECT_FALSE(sleep(10s));
  // holdAwake returns a function, which is called here.
  holdAwake()();
}

TEST(HelpersTest, ProgressIsLoggedOnlyWhenItsMessageChanges) {
  TempDir dir;
  debuglog::Init(true, dir.path(), 1);
  progressLog log;
  auto state = [](const char* msg, int64_t files) {
    app::UpdateState s;
    s.Message = msg;
    s.Files = files;
    s.TotalFiles = 3;
    return s;
  };
  ::testing::internal::CaptureStderr();
  // Six reports give three lines, because a line is written only when the message differs from the
  // last one logged; file counts alone never trigger one.
  for (const auto& s : {state("Verifying game files", 0), state("Verifying game files", 1),
                        state("Verifying game files", 3), state("Downloading updates", 0),
                        state("Downloading updates", 2), state("Verifying game files", 3)}) {
    log(s);
  }
  std::string out = ::testing::internal::GetCapturedStderr();
  debuglog::ResetForTest();
  std::vector<std::string> lines;
  // Takes each "update: " line out of the captured output, up to its newline.
  for (size_t at = 0; (at = out.find("update: ", at)) != std::string::npos; at++) {
    lines.push_back(out.substr(at, out.find('\n', at) - at));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"update: Verifying game files (files 0/3, 0/0 bytes)",
                                             "update: Downloading updates (files 0/3, 0/0 bytes)",
                                             "update: Verifying game files (files 3/3, 0/0 bytes)"}))
      << out;
}

TEST(AssetsTest, ThePageIsEmbedded) {
  // Both "" and "/" resolve to the page, and a leading slash on asset paths is optional.
  for (const char* p : {"", "/", "index.html", "/assets/app.js", "assets/app.css", "assets/logic.js",
                        "@runtime/gtk.js", "@runtime/harness.js"}) {
    const assets::Asset* a = assets::Find(p);
    ASSERT_NE(a, nullptr) << p;
    EXPECT_FALSE(a->data.empty()) << p;
  }
  EXPECT_EQ(assets::Find("/")->mime, "text/html; charset=utf-8");
  EXPECT_EQ(assets::Find("assets/app.js")->mime, "text/javascript; charset=utf-8");
  // Paths that climb out of the assets with ".." are not found.
  EXPECT_EQ(assets::Find("../etc/passwd"), nullptr);
}

}  // namespace
}  // namespace orvane::shell
