// Logins against vesk-devserver over HTTPS (its fresh CA trusted through
// SSL_CERT_FILE): every answer and failure of the login protocol.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/signin.h"
#include "auth/auth.h"
#include "hwid/hwid.h"
#include "net/client.h"
#include "net/testservers.h"
#include "tests/common/harness.h"
#include "testutil/testutil.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace st = servicetest;

// Accounts the server reads from its state folder. Alice sets every field and bob sets only an id.
// Each "c-" account carries a refusal code that EveryRefusalCode maps to one error. c-odd's
// "Banned" differs from "banned" only in case and is expected to come back as an unexpected code,
// not as ErrBanned. The tests expect " alice " and "BOB" to find Alice and bob.
const char* kAccounts = R"({"accounts": [
  {"name": "Alice", "password": "wonder land", "authId": 1001, "storeTicket": "tk-1", "token": "tok-alice"},
  {"name": "bob", "password": "b", "authId": 1002},
  {"name": "c-banned", "password": "p", "code": "banned"},
  {"name": "c-hw", "password": "p", "code": "hardware_banned"},
  {"name": "c-mail", "password": "p", "code": "email_unverified"},
  {"name": "c-inv", "password": "p", "code": "investigation"},
  {"name": "c-maint", "password": "p", "code": "maintenance"},
  {"name": "c-auth", "password": "p", "code": "not_authorized"},
  {"name": "c-server", "password": "p", "code": "server_error"},
  {"name": "c-odd", "password": "p", "code": "Banned"}
]})";

// Each test gets its own server over two fresh temporary folders, its CA trusted for the fixture's
// lifetime, and an auth::Modern pointed at the HTTPS login path.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The accounts and an empty manifest are written before the DevServer is built from these
    // folders.
    testutil::WriteFile(state_ / "accounts.json", kAccounts);
    testutil::WriteFile(store_ / "manifest.json", "{}");
    srv_ = std::make_unique<st::DevServer>(store_.path(), state_.path());
    // On failure ASSERT_TRUE returns from SetUp, so the CA variable and the endpoint are never
    // set.
    ASSERT_TRUE(srv_->ok());
    // The certificate path is known only once the server runs. Keeping the ScopedEnv in a member
    // holds the variable for the whole test.
    ca_ = std::make_unique<testutil::ScopedEnv>("SSL_CERT_FILE", srv_->ca());
    modern_.Endpoint = srv_->https() + "/api/v1/auth/login";
    modern_.Client = &client_;
    // Starts every test from an empty request log, so requests() shows only that test's traffic.
    clear();
  }
  // Control calls go over plain http to the server's own control path, never through the login
  // client.
  void clear() { st::Fetch({.method = "POST", .url = srv_->http() + "/_control/clear", .body = ""}); }
  // Queues one answer for the login path.
  void fault(const nlohmann::json& answer) {
    // The answer is sent as a one-element list scoped to the login path, so other paths keep their
    // normal handling.
    nlohmann::json doc = {{"path", "/api/v1/auth/login"}, {"answers", {answer}}};
    auto r = st::PostJSON(srv_->http() + "/_control/faults", doc.dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The logged entries carry method, tls, accept, path, body and userAgent, which the tests
  // compare.
  nlohmann::json requests() { return st::Log(srv_->http())["requests"]; }
  Result<auth::Session> login(const std::string& user, const std::string& pw,
                              std::chrono::milliseconds limit = 30s) {
    // The deadline is the only limit on the call. TransportFailuresCannotReachTheServer passes
    // 300ms to show that a slow service is cut off at it.
    auto ctx = WithTimeout(Context(), limit);
    // The last two request fields are fixed strings here. The machine identifiers are checked
    // through app::Login in the first test.
    return modern_.Login(ctx, {user, pw, "H", "M"});
  }

  // The folders are declared before srv_, so the server is destroyed before they are removed.
  testutil::TempDir store_, state_;
  std::unique_ptr<st::DevServer> srv_;
  std::unique_ptr<testutil::ScopedEnv> ca_;
  // modern_ keeps a pointer to client_ (set in SetUp). Declared earlier, client_ is destroyed
  // after modern_.
  net::Client client_{net::APIOptions()};
  auth::Modern modern_;
};

TEST_F(LoginTest, SuccessThroughTheEngineSendsTheMachineIdentifiers) {
  config::Config cfg;
  // Goes through app::Login rather than modern_.Login, so the hwid and macid sent are this
  // machine's own.
  auto s = app::Login(Context(), cfg, modern_, " alice ", "wonder land");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Token, "tok-alice");
  EXPECT_EQ(s->AuthID, 1001);
  EXPECT_EQ(s->StoreTicket, "tk-1");

  auto log = requests();
  // Exactly one request: a successful login makes no retry or second call.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["tls"], true);
  EXPECT_EQ(log[0]["accept"], "application/json");
  // The body's keys in order, the name exactly as passed, no password in the log.
  auto body = log[0]["body"];
  // The spaces and case reach the server unchanged. Matching " alice " to Alice happens there.
  EXPECT_EQ(body["username"], " alice ");
  EXPECT_EQ(body["hwid"], hwid::HWID());
  EXPECT_EQ(body["macid"], hwid::MACID());
  EXPECT_FALSE(body.contains("password"));
  EXPECT_TRUE(std::string(log[0]["userAgent"]).starts_with("VeskOrvane-Launcher/"));

  // A random token when the account sets none; id given, no ticket.
  auto b = login("BOB", "b");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->Token.empty());
  EXPECT_EQ(b->AuthID, 1002);
  EXPECT_EQ(b->StoreTicket, "");
}

TEST_F(LoginTest, PlainLaunchNeedsNoService) {
  config::Config cfg;
  cfg.PlainLaunch = true;
  // With PlainLaunch set, app::Login returns an empty session, and the empty log shows no request
  // was made.
  auto s = app::Login(Context(), cfg, modern_, "anyone", "x");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Token, "");
  EXPECT_EQ(s->AuthID, 0);
  EXPECT_EQ(s->StoreTicket, "");
  EXPECT_TRUE(requests().empty());
}

// Each row checks three things: the error's identity through Is, its technical message, and the
// user-facing text from auth::Message.
TEST_F(LoginTest, EveryRefusalCode) {
  struct Row {
    std::string user, pw;
    const Error* err;
    std::string text, message;
  } rows[] = {
      {"alice", "wrong", &auth::ErrBadCredentials, "auth: unknown user or wrong password",
       "Unknown user or wrong password."},
      {"nobody", "p", &auth::ErrBadCredentials, "auth: unknown user or wrong password",
       "Unknown user or wrong password."},
      {"c-banned", "p", &auth::ErrBanned, "auth: account banned", "This account is banned."},
      {"c-hw", "p", &auth::ErrHardwareBanned, "auth: hardware or MAC banned", "This machine is banned."},
      {"c-mail", "p", &auth::ErrEmailUnverified, "auth: email not verified",
       "Verify your email address before logging in."},
      {"c-inv", "p", &auth::ErrInvestigation, "auth: account under investigation",
       "This account is under investigation."},
      {"c-maint", "p", &auth::ErrMaintenance, "auth: server in maintenance",
       "The server is in maintenance. Please try again soon."},
      {"c-auth", "p", &auth::ErrNotAuthorized, "auth: not authorized", "This account is not authorized."},
      {"c-server", "p", &auth::ErrServer, "auth: server error", "Server error. Please try again."},
      {"c-odd", "p", &auth::ErrServer, "auth: server error: unexpected code \"Banned\"",
       "Server error. Please try again."},
  };
  // No answers are queued, so every refusal comes from the account file. An unknown user and a
  // wrong password yield the same error.
  for (const auto& r : rows) {
    auto s = login(r.user, r.pw);
    ASSERT_FALSE(s) << r.user;
    EXPECT_TRUE(s.error().Is(*r.err)) << r.user;
    EXPECT_EQ(s.error().message(), r.text);
    EXPECT_EQ(auth::Message(s.error()), r.message);
  }
}

// The padding makes two 200 bodies of over 9000 bytes. One closes its JSON object before the
// padding and is accepted. The other holds the padding inside a field and is refused as a bad
// body.
TEST_F(LoginTest, AnswersOfTheService) {
  std::string pad(9000, 'x');
  struct Row {
    nlohmann::json answer;
    std::string err;  // empty: a session with token "t" and id 0
  } rows[] = {
      {{{"kind", "status"}, {"status", 503}, {"body", "maintenance window"}}, "auth: server error: HTTP 503"},
      {{{"kind", "status"}, {"status", 404}, {"body", std::string(100000, 'y')}}, "auth: server error: HTTP 404"},
      {{{"kind", "status"}, {"status", 200}, {"body", R"({"status":"OK","token":"t"})"}},
       "auth: server error: unexpected code \"\""},
      {{{"kind", "status"}, {"status", 200}, {"body", R"({"status":"ok","token":""})"}},
       "auth: server error: empty token"},
      {{{"kind", "status"}, {"status", 200}, {"body", R"({"status":"ok","token":"t"})"}}, ""},
      {{{"kind", "status"}, {"status", 200}, {"body", R"({"status":"ok","token":"t"} and then )" + pad}}, ""},
      {{{"kind", "status"}, {"status", 200}, {"body", R"({"status":"ok","token":"t","pad":")" + pad + "\"}"}},
       "auth: server error: bad response body"},
      {{{"kind", "status"}, {"status", 200}, {"body", "<html>busy</html>"}}, "auth: server error: bad response body"},
      {{{"kind", "status"}, {"status", 200}, {"body", ""}}, "auth: server error: bad response body"},
  };
  for (const auto& r : rows) {
    fault(r.answer);
    auto s = login("alice", "wonder land");
    if (r.err.empty()) {
      // The dump is cut to 80 characters because some answers hold up to 100000 bytes.
      ASSERT_TRUE(s) << r.answer.dump().substr(0, 80) << ": " << s.error().message();
      EXPECT_EQ(s->Token, "t");
      EXPECT_EQ(s->AuthID, 0);
      EXPECT_EQ(s->StoreTicket, "");
    } else {
      ASSERT_FALSE(s) << r.answer.dump().substr(0, 80);
      EXPECT_EQ(s.error().message(), r.err);
      // Every non-success answer of this table maps to ErrServer and one shared user message.
      EXPECT_TRUE(s.error().Is(auth::ErrServer));
      EXPECT_EQ(auth::Message(s.error()), "Server error. Please try again.");
    }
  }
}

TEST_F(LoginTest, EndpointSchemes) {
  // Plain HTTP: refused before any connection.
  modern_.Endpoint = srv_->http() + "/api/v1/auth/login";
  auto s = login("alice", "wonder land");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "auth: server error: refusing to send credentials to non-HTTPS endpoint \"" +
                                     modern_.Endpoint + "\"");
  EXPECT_TRUE(requests().empty());

  // The scheme in capitals is used.
  std::string https = srv_->https();
  modern_.Endpoint = "HTTPS" + https.substr(5) + "/api/v1/auth/login";
  auto ok = login("alice", "wonder land");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->Token, "tok-alice");
}

// A login service over https that answers with a redirect: the name and
// password go on only over https. A redirect to plain http ends the login
// before anything is sent there, and no session comes back.
TEST_F(LoginTest, ARedirectNeverTakesThePasswordToPlainHTTP) {
  // Any request that reaches this plain server is counted.
  net::testing::Server plain;
  // Atomic because the handler runs on the plain server's own threads while the test reads the
  // count.
  std::atomic<int> reached{0};
  plain.http().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    reached++;
    // A login that reached here would come back with the token "stolen".
    res.set_content(R"({"status":"ok","token":"stolen"})", "application/json");
  });
  plain.Start();
  const std::string path = "/api/v1/auth/login";
  struct Case {
    int status;
    std::string location;
    bool ok;
  };
  // The first three cases point at plain http, on the devserver or the counting server. The last
  // two stay on https. The queued answer serves only the first request, so a followed redirect
  // gets Alice's normal reply.
  for (const Case& c : std::vector<Case>{{307, srv_->http() + path, false},
                                         {308, plain.base() + path, false},
                                         {302, srv_->http() + path, false},
                                         {307, srv_->https() + path, true},
                                         {308, srv_->https() + path, true}}) {
    SCOPED_TRACE(std::to_string(c.status) + " to " + c.location);
    // Cleared per case so that the log count below covers only this redirect.
    clear();
    fault({{"kind", "status"}, {"status", c.status}, {"headers", {{"Location", c.location}}}});
    auto s = login("alice", "wonder land");
    if (c.ok) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(s->Token, "tok-alice");
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), "POST " + modern_.Endpoint + ": redirect to " + c.location +
                                         " refused: the request began over https");
      // A refused redirect is reported to the user as a reach failure, not a server error.
      EXPECT_EQ(auth::Message(s.error()), "Could not reach the server.");
    }
    // Every request the service saw came over TLS: the redirect and, when it
    // was followed, the login that it led to.
    // (A request is logged when its answer ends, which may come after the
    // client has gone.)
    size_t want = c.ok ? 2 : 1;
    auto log = requests();
    // Polls for up to 100 × 50ms = 5s, since entries may be logged only after the client has gone.
    for (int i = 0; i < 100 && log.size() < want; i++) {
      std::this_thread::sleep_for(50ms);
      log = requests();
    }
    ASSERT_EQ(log.size(), want) << log.dump();
    for (auto& r : log) EXPECT_EQ(r["tls"], true) << r.dump();
  }
  // Checked once after all cases: no case, refused or followed, sent anything to the plain server.
  EXPECT_EQ(reached.load(), 0);
}

TEST_F(LoginTest, TransportFailuresCannotReachTheServer) {
  // An untrusted certificate.
  {
    // nullopt unsets the variable inside this block only, so the devserver's fresh CA is untrusted
    // until the block ends.
    testutil::ScopedEnv noCA("SSL_CERT_FILE", std::nullopt);
    auto s = login("alice", "wonder land");
    ASSERT_FALSE(s);
    // Transport failures stay apart from ErrServer, yet share the "Could not reach" text with
    // refused redirects.
    EXPECT_FALSE(s.error().Is(auth::ErrServer)) << s.error().message();
    EXPECT_EQ(auth::Message(s.error()), "Could not reach the server.");
  }
  // A service that answers after the caller's deadline.
  fault({{"kind", "delay"}, {"ms", 3000}});
  auto t0 = std::chrono::steady_clock::now();
  auto late = login("alice", "wonder land", 300ms);
  ASSERT_FALSE(late);
  // The 2500ms bound shows the call returned near its own deadline, not after the server's delay.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  EXPECT_EQ(auth::Message(late.error()), "Could not reach the server.");
  // Nothing listens.
  modern_.Endpoint = "https://127.0.0.1:9/api/v1/auth/login";
  auto refused = login("alice", "wonder land");
  ASSERT_FALSE(refused);
  EXPECT_EQ(auth::Message(refused.error()), "Could not reach the server.");
}

}  // namespace
}  // namespace orvane
