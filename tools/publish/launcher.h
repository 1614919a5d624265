// Publishing a launcher build for one release channel, and making the key
// pair that signs launcher releases.
//
// Layout under the output folder (the launcher-update base of an environment):
//   launcher-<channel>.json   {"version", "sha256", "url"[, "signature"]}
//   builds/<sha256>           the executables, by content
#pragma once

#include <string>

#include "core/error.h"
#include "selfupdate/selfupdate.h"

namespace orvane::publish {

struct LauncherOptions {
  std::string exe;      // the executable to publish
  std::string channel;  // "linux-amd64", ...
  std::string version;  // shown to the players; may be empty
  std::string out;      // the folder served at the launcher-update base
  std::string baseURL;  // its address
  std::string signKey;  // a private key file (PEM); empty: unsigned
};

// Stores the executable and writes the channel's document (signed when a key
// is given); gives the document written. A signed release needs an https
// base address (launchers with a release key take nothing else).
Result<selfupdate::Info> PublishLauncher(const LauncherOptions& o);

// The setup program that converts a legacy game folder, published beside the
// launcher's releases: OUT/<name> and, signed, OUT/<name>.sig (the Ed25519
// signature of selfupdate::SetupStatement, hex). A launcher built with a
// release key runs only a setup program whose signature verifies.
struct SetupOptions {
  std::string exe;                      // the setup program
  std::string out;                      // the launcher-update folder
  std::string name = "VeskOrvane-Setup";  // the published file name
  std::string signKey;                  // a private key file (PEM); empty: unsigned
};
// Gives the signature written (empty when unsigned).
Result<std::string> PublishSetup(const SetupOptions& o);

// Writes a new key pair: PREFIX.pem (the private key, mode 0600, never over
// an existing file) and PREFIX.pub (the public key as hexadecimal, for the
// build setting ORVANE_RELEASE_PUBKEY); gives the public key.
Result<std::string> KeyGen(const std::string& prefix);

}  // namespace orvane::publish
