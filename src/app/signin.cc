/*
 * Builds credentials with freshly computed machine identifiers and hands them to the
 * authenticator, or returns an empty session at once in plain-launch mode.
 */
#include "app/signin.h"

#include "hwid/hwid.h"

namespace orvane::app {

Result<auth::Session> Login(const Context& ctx, const config::Config& cfg, auth::Authenticator& authn,
                            const std::string& username, const std::string& password) {
  if (cfg.PlainLaunch) return auth::Session{};
  auth::Credentials creds;
  creds.Username = username;
  creds.Password = password;
  creds.HWID = hwid::HWID();
  creds.MACID = hwid::MACID();
  return authn.Login(ctx, creds);
}

}  // namespace orvane::app
