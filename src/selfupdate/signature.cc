#include "selfupdate/signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/casefold.h"
#include "core/sha256.h"

namespace orvane::selfupdate {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSigBytes = 64;

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MDCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BIOFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using MDCtx = std::unique_ptr<EVP_MD_CTX, MDCtxFree>;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of exactly n hex-encoded bytes; nothing for anything else.
std::optional<std::vector<uint8_t>> unhex(std::string_view s, size_t n) {
  if (s.size() != 2 * n) return std::nullopt;
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; i++) {
    int hi = hexDigit(s[2 * i]), lo = hexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

Result<PKey> readPrivate(std::string_view pem) {
  std::unique_ptr<BIO, BIOFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Fail("selfupdate: out of memory");
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return Fail("selfupdate: not an Ed25519 private key (PEM)");
  }
  return key;
}

Result<std::string> publicHex(EVP_PKEY* key) {
  std::array<uint8_t, kKeyBytes> raw{};
  size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &len) != 1 || len != raw.size()) {
    return Fail("selfupdate: cannot read the public key");
  }
  return HexLower(raw);
}

}  // namespace

std::string Statement(std::string_view channel, std::string_view sha256) {
  return "vesk-orvane launcher release\nchannel " + std::string(channel) + "\nsha256 " +
         ToLowerASCII(sha256) + "\n";
}

std::string SetupStatement(std::string_view name, std::string_view sha256) {
  return "vesk-orvane setup program\nname " + std::string(name) + "\nsha256 " + ToLowerASCII(sha256) + "\n";
}

Status Verify(std::string_view publicKeyHex, std::string_view message, std::string_view signatureHex) {
  auto raw = unhex(publicKeyHex, kKeyBytes);
  if (!raw) return Fail("selfupdate: release key is not valid");
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()));
  if (!key) return Fail("selfupdate: release key is not valid");
  auto sig = unhex(signatureHex, kSigBytes);
  if (!sig) return Fail("selfupdate: signature is not valid hexadecimal");
  MDCtx md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Fail("selfupdate: cannot verify signatures");
  }
  const int ok = EVP_DigestVerify(md.get(), sig->data(), sig->size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (ok != 1) return Fail("selfupdate: signature does not verify");
  return {};
}

Result<std::string> Sign(std::string_view privateKeyPEM, std::string_view message) {
  PKey key = TRY(readPrivate(privateKeyPEM));
  MDCtx md(EVP_MD_CTX_new());
  std::array<uint8_t, kSigBytes> sig{};
  size_t len = sig.size();
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      len != sig.size()) {
    return Fail("selfupdate: signing failed");
  }
  return HexLower(sig);
}

Result<KeyPair> GenerateKey() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &raw) != 1) {
    return Fail("selfupdate: key generation failed");
  }
  PKey key(raw);
  std::unique_ptr<BIO, BIOFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail("selfupdate: cannot write the private key");
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  KeyPair kp;
  kp.privatePEM.assign(data, static_cast<size_t>(n));
  kp.publicHex = TRY(publicHex(key.get()));
  return kp;
}

Result<std::string> PublicKeyOf(std::string_view privateKeyPEM) {
  PKey key = TRY(readPrivate(privateKeyPEM));
  return publicHex(key.get());
}

}  // namespace orvane::selfupdate
