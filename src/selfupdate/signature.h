// Release signatures: Ed25519 (OpenSSL EVP) over a short statement that binds
// a launcher build's release channel and the SHA-256 of its executable. Public
// keys and signatures travel as lower-case hexadecimal; private keys as PKCS#8
// PEM files (what `openssl genpkey -algorithm ed25519` writes).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orvane::selfupdate {

// The signed text: "vesk-orvane launcher release\nchannel <channel>\nsha256
// <hash in lower case>\n".
std::string Statement(std::string_view channel, std::string_view sha256);

// The signed text of a setup program published beside the launcher's
// releases: "vesk-orvane setup program\nname <file name>\nsha256 <hash in
// lower case>\n". It is published as "<file name>.sig" (hex).
std::string SetupStatement(std::string_view name, std::string_view sha256);

// Checks signatureHex over message with the public key publicKeyHex (64 hex
// digits). Errors: "selfupdate: release key is not valid", "selfupdate:
// signature is not valid hexadecimal", "selfupdate: signature does not verify".
Status Verify(std::string_view publicKeyHex, std::string_view message, std::string_view signatureHex);

// Signs message with the private key (PEM); the signature as hex.
Result<std::string> Sign(std::string_view privateKeyPEM, std::string_view message);

struct KeyPair {
  std::string privatePEM;
  std::string publicHex;
};
// A fresh key pair.
Result<KeyPair> GenerateKey();
// The public key (hex) of a private key (PEM).
Result<std::string> PublicKeyOf(std::string_view privateKeyPEM);

}  // namespace orvane::selfupdate
