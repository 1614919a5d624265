/*
 * Keeps secrets in the Secret Service through libsecret's synchronous password calls, which may
 * block. Each entry is addressed by the attributes "service" and "username" under one shared
 * schema. Get and Delete report a missing entry as ErrSecretNotFound. Other failures go through
 * storeError, which frees the GError and turns it into a message.
 */
#include <libsecret/secret.h>

#include "core/format.h"
#include "platform/keyring.h"

namespace orvane::platform {

const Error ErrSecretNotFound = Error::New("secret not found in keyring");

namespace {

const SecretSchema* schema() {
  // Attributes only (not the schema name) identify an entry, so entries made
  // by other tools with the same attributes are found too.
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The store's own words, led by what failed, so that a player reading
// "could not be saved: ..." learns that no credential store answered.
Error storeError(GError* err) {
  // A null error or a null message reads as "unknown error". This happens when storing fails
  // without setting a GError.
  std::string msg = err != nullptr && err->message != nullptr ? err->message : "unknown error";
  // I/O and D-Bus errors mean that no store answered, such as no Secret Service on the session
  // bus, as opposed to a store that refused.
  bool unreachable = err != nullptr && (err->domain == G_IO_ERROR || err->domain == G_DBUS_ERROR);
  // storeError takes ownership of err, so callers must not touch it afterwards.
  if (err != nullptr) g_error_free(err);
  if (unreachable) return Errorf("no credential store is available (Secret Service: %s)", msg);
  return Errorf("credential store: %s", msg);
}

}  // namespace

Result<std::string> KeyringGet(const std::string& service, const std::string& user) {
  GError* err = nullptr;
  // The attribute list ends with nullptr. A lookup that matches nothing gives null without an
  // error.
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(),
                                              "username", user.c_str(), nullptr);
  if (err != nullptr) {
    if (secret != nullptr) secret_password_free(secret);
    return Fail(storeError(err));
  }
  if (secret == nullptr) return Fail(ErrSecretNotFound);
  std::string out(secret);
  // secret_password_free clears the password's memory before freeing it.
  secret_password_free(secret);
  return out;
}

Status KeyringSet(const std::string& service, const std::string& user, const std::string& secret) {
  GError* err = nullptr;
  // The label is what the store shows for the entry: user p and service x give "Password for 'p'
  // on 'x'".
  std::string label = "Password for '" + user + "' on '" + service + "'";
  // Storing again with the same attributes updates the matching entry in the default collection.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                           nullptr, &err, "service", service.c_str(), "username",
                                           user.c_str(), nullptr);
  if (err != nullptr || !ok) return Fail(storeError(err));
  return {};
}

Status KeyringDelete(const std::string& service, const std::string& user) {
  GError* err = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(),
                                                "username", user.c_str(), nullptr);
  if (err != nullptr) return Fail(storeError(err));
  // The clear call returns false without an error when no entry matched.
  if (!removed) return Fail(ErrSecretNotFound);
  return {};
}

}  // namespace orvane::platform
