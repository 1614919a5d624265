/*
 * Tests configuration: the compiled record of each environment, the fallback of unknown names to
 * production, each ORVANE_* override, the port parsing, and ExeDir on the test binary. A fixture
 * unsets every override first, so the machine's environment cannot change the expected values.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testutil/testutil.h"

namespace orvane::config {
namespace {

const char* const kOverrideVars[] = {"ORVANE_MANIFEST_URL",      "ORVANE_NEWS_URL",    "ORVANE_AUTH_URL",
                                     "ORVANE_SELFUPDATE_URL",    "ORVANE_GAME_SERVER", "ORVANE_GAME_PORT",
                                     "ORVANE_CLIENT_CONFIG_URL", "ORVANE_STORE_URL",   "ORVANE_WEB_URL",
                                     "ORVANE_STATUS_URL",        "ORVANE_BEAT_URL",    "ORVANE_EVENT_URL",
                                     "ORVANE_GAME_DIR"};

// Clears every override for the test's scope, so the machine's environment
// cannot leak into the compiled values.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    // One ScopedEnv per variable, kept in clear_ for the fixture's whole lifetime.
    for (const char* v : kOverrideVars)
      clear_.emplace_back(std::make_unique<testutil::ScopedEnv>(v, std::nullopt));
  }
  std::vector<std::unique_ptr<testutil::ScopedEnv>> clear_;
};

TEST_F(ConfigTest, CompiledTables) {
  const std::string p = "https://play.vesk-orvane.example";
  const std::string s = "https://test.vesk-orvane.example";
  Config prod = For("production");
  // The aggregate is positional: the values follow Config's field order, from GameDir through
  // TestServerOpen.
  EXPECT_EQ(prod, (Config{"", p + "/launcher/manifest.json", p + "/launcher/news.json",
                          p + "/api/v1/auth/login", p + "/launcher", "203.0.113.10", 9010,
                          p + "/api/v1/client-config", p, p + "/api/v1/status", p + "/api/v1/ac/beat",
                          p + "/api/v1/launcher/event", "", false, p, false}));
  Config stag = For("staging");
  // Staging uses port 29010 and still self-updates from the production host.
  EXPECT_EQ(stag, (Config{"", s + "/launcher/manifest.json", s + "/launcher/news.json",
                          s + "/api/v1/auth/login", p + "/launcher", "203.0.113.10", 29010,
                          s + "/api/v1/client-config", s, s + "/api/v1/status", s + "/api/v1/ac/beat",
                          s + "/api/v1/launcher/event", "", false, s, true}));
  Config dev = For("dev");
  // Dev's empty addresses are the services it lacks; it has its own executable and plain launch.
  EXPECT_EQ(dev, (Config{"", "http://127.0.0.1:8090/va2016/manifest.json", "", "", p + "/launcher",
                         "127.0.0.1", 9010, "", "", "", "", "", "Orvane.bin", true, "", false}));
}

TEST_F(ConfigTest, UnknownEnvironmentGivesProduction) {
  // Names compare with letter case: "Production" is invalid and so falls back to the production
  // record.
  EXPECT_EQ(For("Production"), For("production"));
  EXPECT_FALSE(Environment("Production").Valid());
  EXPECT_EQ(For("test"), For("production"));
  EXPECT_EQ(For(""), For("production"));
}

TEST_F(ConfigTest, EveryVariableReplacesItsField) {
  struct Case {
    const char* var;
    std::string Config::*field;
  };
  const Case cases[] = {
      {"ORVANE_MANIFEST_URL", &Config::ManifestURL}, {"ORVANE_NEWS_URL", &Config::NewsURL},
      {"ORVANE_AUTH_URL", &Config::AuthURL},         {"ORVANE_SELFUPDATE_URL", &Config::SelfUpdateBase},
      {"ORVANE_GAME_SERVER", &Config::GameServer},   {"ORVANE_CLIENT_CONFIG_URL", &Config::ClientConfigURL},
      {"ORVANE_STORE_URL", &Config::StoreURL},       {"ORVANE_WEB_URL", &Config::WebBase},
      {"ORVANE_STATUS_URL", &Config::StatusURL},     {"ORVANE_BEAT_URL", &Config::BeatURL},
      {"ORVANE_EVENT_URL", &Config::EventURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var);
    for (const char* env : {"production", "staging", "dev", "bogus"}) {
      Config want = Compiled(env);
      // The pointer to member lets one loop set whichever field the variable owns.
      want.*c.field = "http://127.0.0.1:1/override";
      testutil::ScopedEnv set(c.var, "http://127.0.0.1:1/override");
      // Only that one field may change; "bogus" checks that overrides also apply to the fallback
      // record.
      EXPECT_EQ(For(env), want) << env;
    }
    // An empty value keeps the compiled one.
    testutil::ScopedEnv empty(c.var, "");
    // An empty value must leave every compiled field in place.
    EXPECT_EQ(For("staging"), Compiled("staging"));
  }
}

TEST_F(ConfigTest, GamePortOnlyFromAPositiveDecimal) {
  struct Case {
    const char* value;
    int64_t want;
  };
  const Case cases[] = {
      {"7000", 7000}, {"+7000", 7000},  {"0", 29010},     {"-5", 29010},   {"abc", 29010},
      {"70a", 29010}, {" 7000", 29010}, {"7000 ", 29010}, {"0x1F", 29010}, {"99999999999999999999", 29010},
      {"", 29010},
  };
  for (const Case& c : cases) {
    testutil::ScopedEnv port("ORVANE_GAME_PORT", c.value);
    EXPECT_EQ(For("staging").GamePort, c.want) << "\"" << c.value << "\"";
  }
}

TEST_F(ConfigTest, ExeDirIsTheFolderOfTheRunningProgram) {
  namespace fs = std::filesystem;
  std::string dir = ExeDir();
  EXPECT_TRUE(fs::is_directory(dir)) << dir;
  // The check depends on the test binary being named config_test.
  EXPECT_TRUE(fs::exists(fs::path(dir) / "config_test")) << dir;
}

}  // namespace
}  // namespace orvane::config
