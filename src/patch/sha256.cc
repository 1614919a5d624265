/*
 * Computes SHA-256 in steps through OpenSSL's EVP digest calls: the constructor starts a SHA-256
 * context, Update adds bytes, and HexDigest finishes the context and writes each digest byte as
 * two lower-case hex digits.
 */
#include "patch/sha256.h"

#include <openssl/evp.h>

namespace orvane::patch {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

std::string Sha256::HexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &n);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; i++) {
    // High half first: a byte 0xA7 gives 'a' from 0xA7 >> 4 = 10, then '7' from 0xA7 & 15.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

std::string SumHex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

}  // namespace orvane::patch
