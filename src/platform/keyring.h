// The operating system's credential store: secrets addressed by a service name
// and a user name (Linux: the Secret Service through libsecret, attributes
// "service" and "username", in the default collection). Calls may block for as
// long as the store takes; callers bound them with a deadline of their own.
#pragma once

#include <string>

#include "core/error.h"

namespace orvane::platform {

// "secret not found in keyring": Get or Delete of an entry that does not exist.
extern const Error ErrSecretNotFound;

Result<std::string> KeyringGet(const std::string& service, const std::string& user);
Status KeyringSet(const std::string& service, const std::string& user, const std::string& secret);
Status KeyringDelete(const std::string& service, const std::string& user);

}  // namespace orvane::platform
