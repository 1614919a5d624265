/*
 * Tests the login module without a live service. It covers the code-to-error table and its player
 * sentences, the exact request JSON and the decoding of many response bodies. It also checks
 * Login's refusals, which happen either before any traffic or at a connection to loopback port 9,
 * where nothing listens.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>

#include "core/context.h"
#include "net/client.h"

namespace orvane::auth {
namespace {

TEST(ErrorForCode, KnownCodesAndMessages) {
  // Each row pairs a service code with its sentinel, that sentinel's own text and the player's
  // sentence.
  struct Row {
    std::string code;
    const Error* err;
    std::string text, message;
  } rows[] = {
      {"bad_credentials", &ErrBadCredentials, "auth: unknown user or wrong password",
       "Unknown user or wrong password."},
      {"banned", &ErrBanned, "auth: account banned", "This account is banned."},
      {"hardware_banned", &ErrHardwareBanned, "auth: hardware or MAC banned", "This machine is banned."},
      {"email_unverified", &ErrEmailUnverified, "auth: email not verified",
       "Verify your email address before logging in."},
      {"investigation", &ErrInvestigation, "auth: account under investigation",
       "This account is under investigation."},
      {"maintenance", &ErrMaintenance, "auth: server in maintenance",
       "The server is in maintenance. Please try again soon."},
      {"not_authorized", &ErrNotAuthorized, "auth: not authorized", "This account is not authorized."},
      {"server_error", &ErrServer, "auth: server error", "Server error. Please try again."},
  };
  for (const auto& r : rows) {
    Error e = errorForCode(r.code);
    EXPECT_TRUE(e.Is(*r.err)) << r.code;
    EXPECT_EQ(e.message(), r.text);
    EXPECT_EQ(Message(e), r.message);
    // Through further wrapping the sentence stays.
    EXPECT_EQ(Message(Error::Wrap("login", Error::Wrap("outer", e))), r.message);
  }
}

TEST(ErrorForCode, UnknownCodesWrapServerError) {
  // Changed case, a trailing space and an embedded quote must all miss, which shows the comparison
  // is exact.
  for (std::string code : {"", "BANNED", "Hardware_Banned", "banned ", "weird\"code"}) {
    Error e = errorForCode(code);
    EXPECT_TRUE(e.Is(ErrServer)) << code;
    EXPECT_FALSE(e.Is(ErrBanned));
    EXPECT_EQ(Message(e), "Server error. Please try again.");
  }
  EXPECT_EQ(errorForCode("").message(), "auth: server error: unexpected code \"\"");
  EXPECT_EQ(errorForCode("BANNED").message(), "auth: server error: unexpected code \"BANNED\"");
  // The quote inside the code is escaped within the quoted form.
  EXPECT_EQ(errorForCode("weird\"code").message(), "auth: server error: unexpected code \"weird\\\"code\"");
}

TEST(Message, NoErrorAndOtherErrors) {
  EXPECT_EQ(Message(std::nullopt), "");
  EXPECT_EQ(Message(Error::New("dial tcp: connection refused")), "Could not reach the server.");
  // Cancellation and deadline errors are not sentinels, so they get the unreachable sentence.
  EXPECT_EQ(Message(ErrCanceled), "Could not reach the server.");
  EXPECT_EQ(Message(ErrDeadlineExceeded), "Could not reach the server.");
}

TEST(RequestBody, FourKeysInOrderAlwaysPresent) {
  // Empty credentials still give all four keys, as empty strings, in insertion order.
  EXPECT_EQ(requestBody({}), R"({"username":"","password":"","hwid":"","macid":""})");
  // Spaces are kept as typed, and the password's quote and backslash are escaped.
  EXPECT_EQ(requestBody({" Alice ", "p\"w\\", "AB", "0A"}),
            R"({"username":" Alice ","password":"p\"w\\","hwid":"AB","macid":"0A"})");
}

TEST(DecodeResponse, Cases) {
  // Each row holds a body and either the expected error text or, when err is empty, the expected
  // session.
  struct Row {
    std::string body;
    std::string err;  // empty: a session
    Session want;
  } rows[] = {
      {R"({"status":"ok","token":"t1","authId":7,"storeTicket":"s"})", "", {"t1", 7, "s"}},
      {R"({"status":"ok","token":"t1"})", "", {"t1", 0, ""}},
      // Keys matched without regard to case, unknown keys ignored.
      {R"({"STATUS":"ok","Token":"t2","AUTHID":3,"extra":[1,2]})", "", {"t2", 3, ""}},
      // Bytes after the first value are ignored.
      {R"({"status":"ok","token":"t3"} trailing {garbage)", "", {"t3", 0, ""}},
      {R"({"status":"ok","token":""})", "auth: server error: empty token", {}},
      {R"({"status":"ok"})", "auth: server error: empty token", {}},
      {R"({"status":"OK","token":"t"})", "auth: server error: unexpected code \"\"", {}},
      {R"({"status":"error","code":"banned"})", "auth: account banned", {}},
      {R"({"status":"error","code":"Banned"})", "auth: server error: unexpected code \"Banned\"", {}},
      {R"(null)", "auth: server error: unexpected code \"\"", {}},
      {"", "auth: server error: bad response body", {}},
      {"<html>", "auth: server error: bad response body", {}},
      {R"({"status":"ok","token":"abc)", "auth: server error: bad response body", {}},
      {R"([1,2])", "auth: server error: bad response body", {}},
      {R"({"status":"ok","token":5})", "auth: server error: bad response body", {}},
      {R"({"status":"ok","token":"t","authId":"7"})", "auth: server error: bad response body", {}},
  };
  for (const auto& r : rows) {
    auto got = decodeResponse(r.body);
    if (r.err.empty()) {
      ASSERT_TRUE(got) << r.body << ": " << got.error().message();
      EXPECT_EQ(got->Token, r.want.Token);
      EXPECT_EQ(got->AuthID, r.want.AuthID);
      EXPECT_EQ(got->StoreTicket, r.want.StoreTicket);
    } else {
      ASSERT_FALSE(got) << r.body;
      EXPECT_EQ(got.error().message(), r.err) << r.body;
      // Every failing row expects either a server error or, for the one known code, the banned
      // refusal.
      EXPECT_TRUE(got.error().Is(ErrServer) || got.error().Is(ErrBanned)) << r.body;
    }
  }
}

TEST(Modern, RefusesNonHTTPSBeforeAnyTraffic) {
  // Port 9 on loopback: nothing may be sent; the refusal comes first.
  for (std::string ep : {"http://127.0.0.1:9/login", "ftp://127.0.0.1:9/", "127.0.0.1:9", ""}) {
    Modern m;
    m.Endpoint = ep;
    auto got = m.Login(Context(), {"a", "b", "", ""});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrServer));
    EXPECT_EQ(got.error().message(),
              "auth: server error: refusing to send credentials to non-HTTPS endpoint \"" + ep + "\"");
    // Because the refusal wraps ErrServer, the player sees the server-error sentence, not the
    // unreachable one.
    EXPECT_EQ(Message(got.error()), "Server error. Please try again.");
  }
}

TEST(Modern, UpperCaseSchemeIsUsedAndTransportErrorsPassThrough) {
  // Nothing listens on port 9: the HTTPS scheme in capitals gets as far as the
  // connection attempt, whose error comes back unwrapped.
  net::Client client;
  Modern m;
  m.Endpoint = "HTTPS://127.0.0.1:9/login";
  m.Client = &client;
  auto got = m.Login(Context(), {"a", "b", "", ""});
  ASSERT_FALSE(got);
  // A connection failure is not wrapped in ErrServer, unlike a refused HTTP status.
  EXPECT_FALSE(got.error().Is(ErrServer)) << got.error().message();
  EXPECT_EQ(Message(got.error()), "Could not reach the server.");
}

TEST(Modern, CancelledContextIsATransportError) {
  // The context is cancelled before Login runs, and Client is left null, so the default client is
  // the one that fails.
  CancelContext ctx(Context{});
  ctx.Cancel();
  Modern m;
  m.Endpoint = "https://127.0.0.1:9/login";
  auto got = m.Login(ctx, {"a", "b", "", ""});
  ASSERT_FALSE(got);
  EXPECT_EQ(Message(got.error()), "Could not reach the server.");
}

}  // namespace
}  // namespace orvane::auth
