/*
 * Creates a P-256 key for a self-signed CA and another for a localhost server certificate signed
 * by that CA, then writes both certificates and the server key as PEM files. MakeCerts drives the
 * order: the CA must exist before the server certificate, because makeCert reads the issuer's name
 * and key identifier from it. The helpers share no state. OpenSSL failures become errors through
 * sslError, which reads the calling thread's OpenSSL error queue.
 */
#include "devserver/certs.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <filesystem>

#include "core/file.h"

namespace orvane::devserver {
namespace {

Error sslError(std::string_view step) {
  // Takes the oldest queued OpenSSL error; when the queue is empty the message stays "unknown
  // error".
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return Error::New(std::string(step) + ": " + buf);
}

std::unique_ptr<EVP_PKEY, PKeyFree> newKey() {
  return std::unique_ptr<EVP_PKEY, PKeyFree>(EVP_EC_gen("P-256"));
}

bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both set so that "hash" can read the subject's public key and
  // "keyid:always" can copy the issuer's key identifier. The created extension is copied into the
  // certificate, so the local one is freed either way.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for subject cn with key, signed by issuer/issuerKey (itself
// when issuer is null), valid from an hour ago for 30 days.
Result<std::unique_ptr<X509, X509Free>> makeCert(const char* cn, EVP_PKEY* key, X509* issuer,
                                                  EVP_PKEY* issuerKey, bool isCA) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) return Fail(sslError("new certificate"));
  // The version field counts from zero, so 2 is X.509 v3, which the extensions below need.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit serial a positive ASN.1 integer.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back lets a client whose clock runs somewhat behind still accept the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  // The public key is set before the extensions, because the subject key identifier is hashed from
  // it.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vesk-devserver"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // With no issuer the certificate names itself as issuer and is signed with issuerKey; MakeCerts
  // passes the CA's own key for both in that case.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (isCA) {
    ok = addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    // The alternative names cover both loopback addresses and localhost. "keyid:always" makes the
    // extension fail unless the CA carries the subject key identifier added in the CA branch.
    ok = addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExt(cert.get(), signer, NID_subject_alt_name,
                "IP:127.0.0.1,IP:::1,DNS:localhost") &&
         addExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return Fail(sslError("certificate extension"));
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return Fail(sslError("sign certificate"));
  return cert;
}

template <class F>
Result<std::string> toPEM(F write) {
  // A memory BIO collects the PEM text. Its buffer belongs to the BIO, so the text is copied into
  // the returned string before the BIO is freed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || !write(bio.get())) return Fail(sslError("write PEM"));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

Result<Certs> MakeCerts(const std::string& dir) {
  TRY(MkdirAll(dir));
  auto caKey = newKey();
  auto key = newKey();
  if (!caKey || !key) return Fail(sslError("generate key"));
  Certs c;
  // The CA is self-signed with caKey. The server certificate is then signed by caKey and names
  // c.ca as issuer, so these two calls must run in this order.
  c.ca = TRY(makeCert("vesk-devserver local CA", caKey.get(), nullptr, caKey.get(), true));
  c.server = TRY(makeCert("localhost", key.get(), c.ca.get(), caKey.get(), false));
  // key is moved only after its last use in makeCert.
  c.serverKey = std::move(key);

  std::string caPEM = TRY(toPEM([&](BIO* b) { return PEM_write_bio_X509(b, c.ca.get()) == 1; }));
  std::string certPEM =
      TRY(toPEM([&](BIO* b) { return PEM_write_bio_X509(b, c.server.get()) == 1; }));
  std::string keyPEM = TRY(toPEM([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, c.serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
           1;
  }));
  c.caPath = (std::filesystem::path(dir) / "ca.pem").string();
  TRY(WriteFileAtomic(c.caPath, caPEM, "ca.pem.*.tmp"));
  // server.pem holds the server certificate followed by the CA, so one file carries the chain.
  // Each file is written through a temporary name matching the given pattern.
  TRY(WriteFileAtomic((std::filesystem::path(dir) / "server.pem").string(), certPEM + caPEM,
                      "server.pem.*.tmp"));
  // Only the private key file gets mode 0600.
  TRY(WriteFileAtomic((std::filesystem::path(dir) / "server-key.pem").string(), keyPEM,
                      "server-key.pem.*.tmp", std::filesystem::perms(0600)));
  return c;
}

}  // namespace orvane::devserver
