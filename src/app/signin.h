// The engine's side of a sign-in: the machine identifiers are added to the
// player's name and password, and plain-launch environments skip the login
// service altogether.
#pragma once

#include <string>

#include "auth/auth.h"
#include "config/config.h"
#include "core/context.h"

namespace orvane::app {

// With cfg.PlainLaunch: an all-empty Session at once, no traffic. Otherwise
// HWID and MACID are computed afresh and the authenticator's answer is
// returned unchanged. username and password are passed exactly as given. The
// caller chooses the deadline (30 s for a sign-in).
Result<auth::Session> Login(const Context& ctx, const config::Config& cfg, auth::Authenticator& authn,
                            const std::string& username, const std::string& password);

}  // namespace orvane::app
