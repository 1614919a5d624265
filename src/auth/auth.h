// The login protocol: the account name, password and machine identifiers go to
// the environment's login service as one JSON request over HTTPS; the answer is
// a Session (token, account id, store ticket) or one of the fixed refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace orvane::net {
class Client;
}

namespace orvane::auth {

// The input of one login. Password lives only in memory and in the request
// body; it is never logged.
struct Credentials {
  std::string Username;  // as typed: not trimmed or lower-cased here
  std::string Password;
  std::string HWID;   // 64 upper-case hex digits, or empty
  std::string MACID;  // first hardware address in upper-case hex, or empty
};

// The result of one login. Token is never logged (only its length).
struct Session {
  std::string Token;
  int64_t AuthID = 0;
  std::string StoreTicket;  // may be empty
};

// Refusals of the login service, recognised by identity through wrapping.
extern const Error ErrBadCredentials;   // "auth: unknown user or wrong password"
extern const Error ErrBanned;           // "auth: account banned"
extern const Error ErrHardwareBanned;   // "auth: hardware or MAC banned"
extern const Error ErrEmailUnverified;  // "auth: email not verified"
extern const Error ErrInvestigation;    // "auth: account under investigation"
extern const Error ErrMaintenance;      // "auth: server in maintenance"
extern const Error ErrNotAuthorized;    // "auth: not authorized"
extern const Error ErrServer;           // "auth: server error"

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // The caller's context carries the deadline and cancellation.
  virtual Result<Session> Login(const Context& ctx, const Credentials& creds) = 0;
};

// The HTTPS implementation: one POST of {"username","password","hwid","macid"}.
// Stateless; safe for concurrent logins.
class Modern : public Authenticator {
 public:
  // The full URL of the login service. Only https:// (any letter case) is used.
  std::string Endpoint;
  // The client to send with; null means a process-wide default client.
  net::Client* Client = nullptr;

  Result<Session> Login(const Context& ctx, const Credentials& creds) override;
};

// The refusal for a service code: the fixed error of a known code (compared
// exactly), else ErrServer wrapped as "auth: server error: unexpected code %q".
Error errorForCode(std::string_view code);

// The sentence for the player: empty for no error, the message of the first
// fixed error that err is or wraps, else "Could not reach the server.".
std::string Message(const std::optional<Error>& err);
inline std::string Message(const Error& err) { return Message(std::optional<Error>(err)); }

// The request body exactly as sent: the four keys in order, string values.
std::string requestBody(const Credentials& creds);
// Decodes one response body (already cut to its limit) into a session or an
// error, from the point where the status was 200.
Result<Session> decodeResponse(std::string_view body);

}  // namespace orvane::auth
