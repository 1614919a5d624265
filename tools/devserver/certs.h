// A throw-away certificate authority and a server certificate for 127.0.0.1,
// ::1 and localhost, made at start so that clients can talk HTTPS to the
// development server by trusting the CA file (SSL_CERT_FILE).
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>

#include "core/error.h"

namespace orvane::devserver {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct Certs {
  std::unique_ptr<X509, X509Free> ca;
  std::unique_ptr<X509, X509Free> server;
  std::unique_ptr<EVP_PKEY, PKeyFree> serverKey;
  std::string caPath;  // the CA certificate in PEM, to be trusted by clients
};

// Makes the CA and the server certificate and writes, in dir, "ca.pem" (the CA
// certificate), "server.pem" (the server certificate followed by the CA) and
// "server-key.pem" (the server's private key, mode 0600).
Result<Certs> MakeCerts(const std::string& dir);

}  // namespace orvane::devserver
