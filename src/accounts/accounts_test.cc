/*
 * Tests the account names, JSON records, withDeadline, the in-memory store and the Accounts
 * operations. The fixture points XDG_CONFIG_HOME at a temporary folder, so each test reads and
 * writes its own preferences. It shares one MemoryStore that records its calls and can be blocked
 * or made to fail. make builds an Accounts over that store with a 200 ms deadline and a login
 * check that accepts only alice with "secret". Tests check both what the operations return and
 * what the store and preferences hold afterwards.
 */
#include "accounts/accounts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "auth/auth.h"
#include "prefs/prefs.h"
#include "testutil/testutil.h"

namespace orvane::accounts {
namespace {

using namespace std::chrono_literals;
using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// Service names follow the normalised environment; keys are trimmed and lower-cased.
TEST(Names, ServicesAndKeys) {
  EXPECT_EQ(serviceName("production"), "VeskOrvane");
  EXPECT_EQ(serviceName("staging"), "VeskOrvane (staging)");
  EXPECT_EQ(serviceName("dev"), "VeskOrvane (dev)");
  EXPECT_EQ(serviceName("Staging"), "VeskOrvane");  // not a valid value: production
  EXPECT_EQ(serviceName(""), "VeskOrvane");
  EXPECT_EQ(passwordKey("  Alice\t"), "password:alice");
  // Lower-casing reaches beyond ASCII: Ä becomes ä and Ω becomes ω.
  EXPECT_EQ(passwordKey("ÄLICE Ωmega"), "password:älice ωmega");
  EXPECT_EQ(accountKey(" BOB "), "bob");
}

TEST(Records, JSONKeys) {
  // nlohmann's default object keeps its keys sorted, so the dump is alphabetical whatever order
  // ToJSON sets them in.
  EXPECT_EQ(ToJSON(SavedCreds{}).dump(), R"({"accounts":null,"password":"","username":""})");
  EXPECT_EQ(ToJSON(SavedCreds{"a", "p", {"a", "b"}}).dump(),
            R"({"accounts":["a","b"],"password":"p","username":"a"})");
  EXPECT_EQ(ToJSON(AccountCard{"a", "dev"}).dump(), R"({"env":"dev","name":"a"})");
}

// A quick answer, a quick error and a blocked store are each run through withDeadline.
TEST(WithDeadline, AnswersInTimeAndDropsLateAnswers) {
  auto ok = withDeadline([] { return Result<std::string>("x"); }, 1s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "x");
  auto err = withDeadline([]() -> Result<std::string> { return Fail("boom"); }, 1s);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "boom");

  auto store = std::make_shared<MemoryStore>();
  ASSERT_TRUE(store->Set("s", "u", "v"));
  store->Block();
  // The store is blocked, so the 100 ms deadline passes first and the result is ErrKeyringTimeout.
  auto late = withDeadline([store] { return store->Get("s", "u"); }, 100ms);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrKeyringTimeout));
  EXPECT_EQ(late.error().message(), "keyring did not answer in time");
  // The late answer arrives in a mailbox nobody reads; nothing blocks or breaks.
  store->Unblock();
  // Gives the released call time to finish after the test has stopped waiting for it.
  std::this_thread::sleep_for(50ms);
}

// Set accepts a 2560-byte secret but not 2561 bytes, and a 511-character service but not 512; a
// missing entry reports ErrNotFound.
TEST(MemoryStore, LimitsAndNotFound) {
  MemoryStore m;
  EXPECT_TRUE(m.Set("VeskOrvane", "u", std::string(2560, 'x')));
  auto big = m.Set("VeskOrvane", "u", std::string(2561, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "data passed to Set was too big");
  EXPECT_TRUE(m.Set(std::string(511, 's'), "u", "x"));
  EXPECT_FALSE(m.Set(std::string(512, 's'), "u", "x"));
  auto missing = m.Get("VeskOrvane", "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "secret not found in keyring");
  EXPECT_TRUE(m.Delete("VeskOrvane", "nobody").error().Is(ErrNotFound));
}

// Each test: its own settings folder, a memory store and a login check that
// knows one account (alice / secret).
class AccountsTest : public ::testing::Test {
 protected:
  // Each test's preferences live in its own temporary folder, and ORVANE_DEV is held with no value
  // for the test's span.
  AccountsTest() : cfg_("XDG_CONFIG_HOME", dir_.path()), dev_("ORVANE_DEV", std::nullopt) {}
  Accounts make(config::Environment env = config::kProduction) {
    // The check records each name it is asked about, so tests can see whether a login was tried
    // and with what spelling.
    Accounts a(env, store_, [this](const std::string& n, const std::string& p) -> std::optional<Error> {
      checks_.push_back(n);
      // The name is compared by account key, so "  Alice " passes as alice.
      if (accountKey(n) == "alice" && p == "secret") return std::nullopt;
      return auth::ErrBadCredentials;
    });
    // A short deadline keeps the blocked-store tests quick.
    a.setDeadline(200ms);
    return a;
  }
  // A preferences file as the older launcher wrote it (no "migrated").
  void olderPrefs() { testutil::WriteFile(prefs::Path(), R"({"environment":"production"})"); }
  // Counts the store's recorded calls equal to what, such as "get VeskOrvane username".
  int calls(std::string_view what) {
    int n = 0;
    for (const auto& c : store_->Calls()) n += c == what;
    return n;
  }

  testutil::TempDir dir_;
  testutil::ScopedEnv cfg_;
  testutil::ScopedEnv dev_;
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::vector<std::string> checks_;
};

// With nothing saved, LoadCreds returns the empty record.
TEST_F(AccountsTest, FreshInstallHasNothingToLoad) {
  auto a = make();
  EXPECT_EQ(a.LoadCreds(), SavedCreds{});
  EXPECT_TRUE(store_->Calls().empty());  // no file: no reason to ask the store
}

// An older preferences file with the older pair: the first LoadCreds moves the password under the
// account key, remembers Alice and marks the migration.
TEST_F(AccountsTest, CarriesTheOlderLoginOverOnce) {
  olderPrefs();
  ASSERT_TRUE(store_->Set("VeskOrvane", "username", "Alice"));
  ASSERT_TRUE(store_->Set("VeskOrvane", "password", "pw1"));
  auto a = make();
  EXPECT_EQ(a.LoadCreds(), (SavedCreds{"Alice", "pw1", {"Alice"}}));
  // The password now sits under "password:alice", the key of "Alice".
  EXPECT_EQ(store_->Entries().at({"VeskOrvane", "password:alice"}), "pw1");
  prefs::Prefs p = prefs::Load();
  EXPECT_TRUE(p.Migrated);
  EXPECT_TRUE(p.Remembered["production"]);
  EXPECT_EQ(p.Accounts["production"], std::vector<std::string>{"Alice"});
  // The older entries stay until the account is forgotten.
  EXPECT_EQ(store_->Entries().count({"VeskOrvane", "username"}), 1u);

  // The next start reads the list and never looks at the older entries.
  int before = calls("get VeskOrvane username");
  EXPECT_EQ(a.LoadCreds(), (SavedCreds{"Alice", "pw1", {"Alice"}}));
  EXPECT_EQ(calls("get VeskOrvane username"), before);
}

// A name without a password is marked migrated and remembered, but no account is added and nothing
// is written to the store.
TEST_F(AccountsTest, OlderNameWithoutPassword) {
  olderPrefs();
  ASSERT_TRUE(store_->Set("VeskOrvane", "username", "Alice"));
  auto a = make();
  EXPECT_EQ(a.LoadCreds(), SavedCreds{});
  EXPECT_EQ(store_->Entries().size(), 1u);  // nothing written
  prefs::Prefs p = prefs::Load();
  EXPECT_TRUE(p.Migrated);
  EXPECT_TRUE(p.Remembered["production"]);
  EXPECT_TRUE(p.Accounts["production"].empty());
}

// A password without a name is neither read nor carried over, and the environment is not marked
// remembered.
TEST_F(AccountsTest, OlderFormatWithoutName) {
  olderPrefs();
  ASSERT_TRUE(store_->Set("VeskOrvane", "password", "orphan"));
  auto a = make();
  EXPECT_EQ(a.LoadCreds(), SavedCreds{});
  EXPECT_EQ(calls("get VeskOrvane password"), 0);  // not read without a name
  prefs::Prefs p = prefs::Load();
  EXPECT_TRUE(p.Migrated);
  EXPECT_FALSE(p.Remembered.contains("production"));
}

// While Set fails, LoadCreds still hands out the older pair with no list and leaves the migration
// unmarked; once Set works, the next call completes it.
TEST_F(AccountsTest, CarryOverWriteFailureIsRetriedNextStart) {
  olderPrefs();
  ASSERT_TRUE(store_->Set("VeskOrvane", "username", "Alice"));
  ASSERT_TRUE(store_->Set("VeskOrvane", "password", "pw1"));
  store_->FailSets(Error::New("access denied"));
  auto a = make();
  EXPECT_EQ(a.LoadCreds(), (SavedCreds{"Alice", "pw1", {}}));
  EXPECT_FALSE(prefs::Load().Migrated);
  store_->FailSets(std::nullopt);
  EXPECT_EQ(a.LoadCreds(), (SavedCreds{"Alice", "pw1", {"Alice"}}));
  EXPECT_TRUE(prefs::Load().Migrated);
}

// Both spellings share the key "password:alice", so the second save replaces the first, and the
// list keeps one name in the latest spelling.
TEST_F(AccountsTest, SaveTwoSpellingsKeepsOneEntry) {
  auto a = make();
  EXPECT_EQ(a.SaveCreds("Alice", "one"), "");
  EXPECT_EQ(a.SaveCreds("alice", "two"), "");
  EXPECT_EQ(store_->Entries(), (Entries{{{"VeskOrvane", "password:alice"}, "two"}}));
  EXPECT_EQ(prefs::Accounts("production"), std::vector<std::string>{"alice"});
  prefs::Prefs p = prefs::Load();
  EXPECT_TRUE(p.Remembered["production"]);
  EXPECT_TRUE(p.Migrated);
  EXPECT_EQ(a.LoadCreds(), (SavedCreds{"alice", "two", {"alice"}}));
}

// The same name in two environments lives under two service names, and each Accounts sees only its
// own.
TEST_F(AccountsTest, EnvironmentsAreSeparate) {
  auto prod = make(config::kProduction);
  auto test = make(config::kStaging);
  EXPECT_EQ(prod.SaveCreds("alice", "p1"), "");
  EXPECT_EQ(test.SaveCreds("alice", "p2"), "");
  EXPECT_EQ(store_->Entries(), (Entries{{{"VeskOrvane", "password:alice"}, "p1"},
                                        {{"VeskOrvane (staging)", "password:alice"}, "p2"}}));
  // " ALICE " is matched after trimming and without case.
  EXPECT_EQ(test.LoadAccount(" ALICE ").Password, "p2");
  EXPECT_EQ(test.AccountCards(), (std::vector<AccountCard>{{"alice", "staging"}}));
}

// Three kinds of store failure each reach the player inside the same sentence.
TEST_F(AccountsTest, SaveFailuresReachThePlayer) {
  auto a = make();
  // 3000 bytes is over the store's 2560-byte limit.
  EXPECT_EQ(a.SaveCreds("alice", std::string(3000, 'x')),
            "Signed in, but your login could not be saved: data passed to Set was too big");
  store_->Block();
  EXPECT_EQ(a.SaveCreds("alice", "pw"),
            "Signed in, but your login could not be saved: keyring did not answer in time");
  store_->Unblock();
  // Nothing was remembered: the password never reached the store.
  EXPECT_TRUE(prefs::Accounts("production").empty());
  store_->FailSets(Error::New("no credential store is available (Secret Service: no bus)"));
  EXPECT_EQ(a.SaveCreds("alice", "pw"),
            "Signed in, but your login could not be saved: no credential store is available (Secret "
            "Service: no bus)");
}

// A blocked store costs the password but not the name or the list, and both loads return well
// within five seconds.
TEST_F(AccountsTest, HangingStoreGivesNoPassword) {
  auto a = make();
  ASSERT_EQ(a.SaveCreds("alice", "pw"), "");
  store_->Block();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(a.LoadCreds(), (SavedCreds{"alice", "", {"alice"}}));
  EXPECT_EQ(a.LoadAccount("alice"), (SavedCreds{"alice", "", {"alice"}}));
  // One store read at a 200 ms deadline per load stays far below this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  store_->Unblock();
}

TEST_F(AccountsTest, LoadAccountMatchesTrimmedWithoutCase) {
  auto a = make();
  ASSERT_EQ(a.SaveCreds("Bob", "b"), "");
  ASSERT_EQ(a.SaveCreds("Alice", "a"), "");
  // The list is returned as the preferences give it; here Alice comes before Bob, though Bob was
  // saved first.
  EXPECT_EQ(a.LoadAccount("  bob "), (SavedCreds{"Bob", "b", {"Alice", "Bob"}}));
  EXPECT_EQ(a.LoadAccount("carol"), (SavedCreds{"", "", {"Alice", "Bob"}}));
}

// The older pair's name " Alice" has a leading space, yet only forgetting alice removes the pair;
// forgetting bob leaves it.
TEST_F(AccountsTest, ForgetRemovesTheOlderPairOnlyForItsAccount) {
  olderPrefs();
  ASSERT_TRUE(store_->Set("VeskOrvane", "username", " Alice"));
  ASSERT_TRUE(store_->Set("VeskOrvane", "password", "old"));
  auto a = make();
  ASSERT_EQ(a.SaveCreds("bob", "b"), "");
  ASSERT_EQ(a.SaveCreds("alice", "a"), "");

  EXPECT_EQ(a.ForgetAccount("BOB"), std::vector<std::string>{"alice"});
  EXPECT_EQ(store_->Entries().count({"VeskOrvane", "username"}), 1u);
  EXPECT_EQ(store_->Entries().count({"VeskOrvane", "password:bob"}), 0u);
  // One account remains, so the environment stays remembered.
  EXPECT_TRUE(prefs::Load().Remembered["production"]);

  EXPECT_EQ(a.ForgetAccount("ALICE "), std::vector<std::string>{});
  // Forgetting alice removes its password and the older pair, leaving the store empty.
  EXPECT_TRUE(store_->Entries().empty());
  EXPECT_FALSE(prefs::Load().Remembered.contains("production"));
  EXPECT_EQ(a.LoadCreds(), SavedCreds{});

  // Forgetting what is not there still answers with the list.
  EXPECT_EQ(a.ForgetAccount("nobody"), std::vector<std::string>{});
}

// Empty input is refused before the login check runs, a wrong password is refused without saving,
// and a good pair is saved under the trimmed name.
TEST_F(AccountsTest, AddAccount) {
  auto a = make();
  EXPECT_EQ(a.AddAccount("alice", "   "), "Enter the account name and its password.");
  EXPECT_EQ(a.AddAccount("  ", "secret"), "Enter the account name and its password.");
  EXPECT_TRUE(checks_.empty());
  EXPECT_EQ(a.AddAccount("alice", "wrong"), "Unknown user or wrong password.");
  EXPECT_TRUE(store_->Entries().empty());
  EXPECT_TRUE(prefs::Accounts("production").empty());

  EXPECT_EQ(a.AddAccount("  Alice ", "secret"), "");
  EXPECT_EQ(checks_.back(), "Alice");  // the name trimmed
  EXPECT_EQ(store_->Entries(), (Entries{{{"VeskOrvane", "password:alice"}, "secret"}}));
  // The card shows the name as saved after trimming, "Alice".
  EXPECT_EQ(a.AccountCards(), (std::vector<AccountCard>{{"Alice", "production"}}));

  // A store that refuses reports through SaveCreds's sentence.
  store_->FailSets(Error::New("access denied"));
  EXPECT_EQ(a.AddAccount("alice", "secret"), "Signed in, but your login could not be saved: access denied");
}

// With the view off, AddAccount refuses before any login check and AccountCards is empty, even
// though an account is saved.
TEST_F(AccountsTest, AccountsViewSwitchedOff) {
  auto a = make();
  ASSERT_EQ(a.SaveCreds("alice", "x"), "");
  a.setAccountsEnabled([] { return false; });
  EXPECT_FALSE(a.AccountsEnabled());
  EXPECT_EQ(a.AddAccount("alice", "secret"), "the Accounts view is not enabled on this install");
  EXPECT_TRUE(a.AccountCards().empty());
  EXPECT_TRUE(checks_.empty());
}

// A replaced writer receives the environment and the name; its failure reaches the player, and the
// store stays empty.
TEST_F(AccountsTest, ReplaceablePasswordWriter) {
  auto a = make();
  std::vector<std::string> seen;
  a.setPasswordWriter([&](const config::Environment& env, const std::string& n, const std::string&) -> Status {
    seen.push_back(env.str() + "/" + n);
    return Fail("locked");
  });
  EXPECT_EQ(a.SaveCreds("alice", "pw"), "Signed in, but your login could not be saved: locked");
  EXPECT_EQ(seen, std::vector<std::string>{"production/alice"});
  EXPECT_TRUE(store_->Entries().empty());
}

}  // namespace
}  // namespace orvane::accounts
