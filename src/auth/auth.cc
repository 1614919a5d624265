/*
 * Implements the HTTPS login. Login checks the endpoint's scheme, builds the JSON body with
 * requestBody and posts it through the caller's client or a process-wide one, then passes a 200
 * body to decodeResponse. Each refusal is a fixed Error, and the kSentinels table links it to the
 * exact code the service sends (used by errorForCode) and to the sentence shown to the player
 * (used by Message). Transport errors come back unwrapped, so Message reports them as an
 * unreachable server.
 */
#include "auth/auth.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/errwrap.h"
#include "core/format.h"
#include "core/json.h"
#include "net/client.h"

namespace orvane::auth {

const Error ErrBadCredentials = Error::New("auth: unknown user or wrong password");
const Error ErrBanned = Error::New("auth: account banned");
const Error ErrHardwareBanned = Error::New("auth: hardware or MAC banned");
const Error ErrEmailUnverified = Error::New("auth: email not verified");
const Error ErrInvestigation = Error::New("auth: account under investigation");
const Error ErrMaintenance = Error::New("auth: server in maintenance");
const Error ErrNotAuthorized = Error::New("auth: not authorized");
const Error ErrServer = Error::New("auth: server error");

namespace {

// Bytes read of a refused (non-200) answer, and of a 200 answer's JSON.
constexpr int64_t kDiscardLimit = 4096;
constexpr int64_t kBodyLimit = 8192;

// One row per refusal: the fixed error, the exact service code that selects it, and the player's
// sentence.
struct Sentinel {
  const Error* err;
  std::string_view code;
  std::string_view message;
};

// In the order Message tests them.
const Sentinel kSentinels[] = {
    {&ErrBadCredentials, "bad_credentials", "Unknown user or wrong password."},
    {&ErrBanned, "banned", "This account is banned."},
    {&ErrHardwareBanned, "hardware_banned", "This machine is banned."},
    {&ErrEmailUnverified, "email_unverified", "Verify your email address before logging in."},
    {&ErrInvestigation, "investigation", "This account is under investigation."},
    {&ErrMaintenance, "maintenance", "The server is in maintenance. Please try again soon."},
    {&ErrNotAuthorized, "not_authorized", "This account is not authorized."},
    {&ErrServer, "server_error", "Server error. Please try again."},
};

net::Client& defaultClient() {
  // A function-local static is initialised once on first call, with thread-safe initialisation
  // guaranteed by the language.
  static net::Client* c = new net::Client();  // lives for the process
  return *c;
}

}  // namespace

Error errorForCode(std::string_view code) {
  for (const auto& s : kSentinels) {
    // Codes compare byte for byte, so "Banned" or "banned " fall through to the wrapped server
    // error.
    if (s.code == code) return *s.err;
  }
  // %q quotes and escapes the code: per the tests, weird"code appears as "weird\"code" in the
  // message.
  return WrapSuffix(ErrServer, Sprintf(": unexpected code %q", code));
}

std::string Message(const std::optional<Error>& err) {
  if (!err) return "";
  for (const auto& s : kSentinels) {
    // Is sees through wrapping, so a banned error wrapped twice still gets the banned sentence;
    // the first matching row wins.
    if (err->Is(*s.err)) return std::string(s.message);
  }
  // Errors outside the table, including cancellation and deadline errors, are reported as an
  // unreachable server.
  return "Could not reach the server.";
}

std::string requestBody(const Credentials& creds) {
  json::Ordered body;
  body["username"] = creds.Username;
  body["password"] = creds.Password;
  body["hwid"] = creds.HWID;
  body["macid"] = creds.MACID;
  // Invalid UTF-8 in a name or password is refused by the caller's check of
  // the dump; a mangled password must not be sent in its place.
  return body.dump();
}

Result<Session> decodeResponse(std::string_view body) {
  auto bad = [] { return Fail(WrapSuffix(ErrServer, ": bad response body")); };
  json::Json doc;
  try {
    // One value; bytes after it are ignored, a value cut short is an error.
    std::istringstream in{std::string(body)};
    in >> doc;
  } catch (const std::exception&) {
    return bad();
  }
  // Anything but an object is refused here; per the tests a literal null gets through and, having
  // no status, ends as an unexpected empty code.
  if (!json::ExpectObject(doc, "response")) return bad();
  std::string status, code, token, ticket;
  int64_t authId = 0;
  // Per the tests, a key of the wrong type fails (token 5, authId "7"), while a missing key keeps
  // its default, so {"status":"ok","token":"t1"} gives authId 0 and an empty ticket.
  if (!json::Get(doc, "status", status) || !json::Get(doc, "code", code) ||
      !json::Get(doc, "token", token) || !json::Get(doc, "authId", authId) ||
      !json::Get(doc, "storeTicket", ticket)) {
    return bad();
  }
  // Only the exact text "ok" succeeds: {"status":"OK"} with no code becomes unexpected code "".
  if (status != "ok") return Fail(errorForCode(code));
  if (token.empty()) return Fail(WrapSuffix(ErrServer, ": empty token"));
  return Session{std::move(token), authId, std::move(ticket)};
}

Result<Session> Modern::Login(const Context& ctx, const Credentials& creds) {
  // The check runs before any request is built, so nothing is sent to http, ftp, a bare host or an
  // empty endpoint.
  if (!ToLowerASCII(Endpoint).starts_with("https://")) {
    return Fail(WrapSuffix(
        ErrServer, Sprintf(": refusing to send credentials to non-HTTPS endpoint %q", Endpoint)));
  }
  net::Request req;
  req.Method = "POST";
  req.URL = Endpoint;
  try {
    req.Body = requestBody(creds);
  } catch (const std::exception& e) {
    return Fail(Sprintf("json: %s", e.what()));
  }
  req.Header.Set("Content-Type", "application/json");
  req.Header.Set("Accept", "application/json");
  net::Client& client = Client != nullptr ? *Client : defaultClient();
  auto resp = client.Do(ctx, req);
  if (!resp) return Fail(resp.error());
  // The response (and its transfer) is released on every way out below.
  std::unique_ptr<net::Response> r = std::move(*resp);
  if (r->StatusCode != 200) {
    (void)r->ReadAll(kDiscardLimit);
    return Fail(WrapSuffix(ErrServer, Sprintf(": HTTP %d", r->StatusCode)));
  }
  auto body = r->ReadAll(kBodyLimit);
  if (!body) return Fail(WrapSuffix(ErrServer, ": bad response body"));
  return decodeResponse(*body);
}

}  // namespace orvane::auth
