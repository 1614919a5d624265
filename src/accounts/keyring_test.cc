// The credential store against a real Secret Service (gnome-keyring in a
// private D-Bus session, started by tests/keyring/run).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "accounts/accounts.h"
#include "platform/keyring.h"
#include "prefs/prefs.h"
#include "testutil/testutil.h"

namespace orvane::accounts {
namespace {

// What secret-tool (another Secret Service client) finds under the attributes.
std::string secretTool(const std::string& service, const std::string& user) {
  std::string cmd = "secret-tool lookup service '" + service + "' username '" + user + "' 2>/dev/null";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "<no secret-tool>";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(OSKeyring, SetGetDeleteAndNotFound) {
  auto k = osKeyring();
  const std::string svc = "VeskOrvane (dev)";
  (void)k->Delete(svc, "password:kt1");
  auto missing = k->Get(svc, "password:kt1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "secret not found in keyring");
  EXPECT_TRUE(missing.error().Is(ErrNotFound));

  ASSERT_TRUE(k->Set(svc, "password:kt1", "pässwörd with spaces")) << "is the keyring unlocked?";
  auto got = k->Get(svc, "password:kt1");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "pässwörd with spaces");
  EXPECT_EQ(secretTool(svc, "password:kt1"), "pässwörd with spaces");

  // Set replaces; entries of other services and users stay apart.
  ASSERT_TRUE(k->Set(svc, "password:kt1", "second"));
  ASSERT_TRUE(k->Set("VeskOrvane", "password:kt1", "live"));
  EXPECT_EQ(*k->Get(svc, "password:kt1"), "second");
  EXPECT_EQ(*k->Get("VeskOrvane", "password:kt1"), "live");

  ASSERT_TRUE(k->Delete(svc, "password:kt1"));
  auto again = k->Delete(svc, "password:kt1");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrNotFound));
  EXPECT_EQ(*k->Get("VeskOrvane", "password:kt1"), "live");
  ASSERT_TRUE(k->Delete("VeskOrvane", "password:kt1"));
}

TEST(OSKeyring, SizeLimits) {
  auto k = osKeyring();
  ASSERT_TRUE(k->Set("VeskOrvane", "password:big", std::string(2560, 'x')));
  EXPECT_EQ(k->Get("VeskOrvane", "password:big")->size(), 2560u);
  auto big = k->Set("VeskOrvane", "password:big", std::string(2561, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "data passed to Set was too big");
  EXPECT_EQ(k->Get("VeskOrvane", "password:big")->size(), 2560u);  // unchanged
  EXPECT_TRUE(k->Set(std::string(512, 's'), "u", "x").error().Is(ErrSetDataTooBig));
  ASSERT_TRUE(k->Delete("VeskOrvane", "password:big"));
}

class KeyringAccounts : public ::testing::Test {
 protected:
  KeyringAccounts() : cfg_("XDG_CONFIG_HOME", dir_.path()), dev_("ORVANE_DEV", std::nullopt) {}
  testutil::TempDir dir_;
  testutil::ScopedEnv cfg_;
  testutil::ScopedEnv dev_;
};

TEST_F(KeyringAccounts, CarryOverSaveLoadForget) {
  auto k = osKeyring();
  // An older install: one name and password, preferences without "migrated".
  testutil::WriteFile(prefs::Path(), R"({"environment":"staging"})");
  ASSERT_TRUE(k->Set("VeskOrvane (staging)", "username", "Carol"));
  ASSERT_TRUE(k->Set("VeskOrvane (staging)", "password", "old-pw"));

  Accounts a("staging", k, nullptr);
  EXPECT_EQ(a.LoadCreds(), (SavedCreds{"Carol", "old-pw", {"Carol"}}));
  EXPECT_EQ(secretTool("VeskOrvane (staging)", "password:carol"), "old-pw");

  EXPECT_EQ(a.SaveCreds(" Dave ", "d-pw"), "");
  EXPECT_EQ(a.LoadCreds(), (SavedCreds{"Dave", "d-pw", {"Dave", "Carol"}}));
  EXPECT_EQ(a.LoadAccount("CAROL").Password, "old-pw");

  EXPECT_EQ(a.ForgetAccount("carol"), std::vector<std::string>{"Dave"});
  EXPECT_FALSE(k->Get("VeskOrvane (staging)", "password:carol"));
  EXPECT_FALSE(k->Get("VeskOrvane (staging)", "username"));
  EXPECT_FALSE(k->Get("VeskOrvane (staging)", "password"));
  EXPECT_EQ(a.ForgetAccount("dave"), std::vector<std::string>{});
  EXPECT_FALSE(k->Get("VeskOrvane (staging)", "password:dave"));
  EXPECT_EQ(a.LoadCreds(), SavedCreds{});
}

TEST(OSKeyringUnavailable, SavingFailsWithAClearError) {
  // No session bus: the store cannot be reached. The bus connection is made
  // once per process, so tests/keyring/run runs this case alone, outside the
  // D-Bus session.
  if (std::getenv("KEYRING_TEST_NO_BUS") == nullptr) GTEST_SKIP() << "needs a process without a bus";
  testutil::TempDir dir;
  testutil::ScopedEnv cfg("XDG_CONFIG_HOME", dir.path());
  testutil::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir / "no-bus");
  testutil::ScopedEnv display("DISPLAY", std::nullopt);
  auto st = platform::KeyringSet("VeskOrvane", "password:x", "pw");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("no credential store is available"), std::string::npos)
      << st.error().message();
  // Through the accounts layer the player reads why nothing was saved, and no
  // account is remembered without its password.
  Accounts a("production", osKeyring(), nullptr);
  std::string msg = a.SaveCreds("alice", "pw");
  EXPECT_TRUE(msg.starts_with("Signed in, but your login could not be saved: no credential store is available"))
      << msg;
  EXPECT_TRUE(prefs::Accounts("production").empty());
  std::printf("unavailable store: %s\n", msg.c_str());
}

}  // namespace
}  // namespace orvane::accounts
