/*
 * Wraps an OpenSSL EVP digest context behind a pimpl so callers never see OpenSSL types. The
 * constructor allocates and initialises the context, and Update feeds bytes. Sum finalises and at
 * once re-initialises, so one object can hash input after input. The one-shot helpers build a
 * hasher per call, and HexLower renders any byte span as two lower-case digits per byte.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

namespace orvane {
namespace {

// The provider's SHA-256, fetched once (EVP_sha256() looks it up on every Init).
const EVP_MD* sha256MD() {
  // A function-local static, so the fetch runs once even with threads; when the fetch fails, the
  // built-in SHA-256 is used instead.
  static const EVP_MD* md = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return m ? m : EVP_sha256();
  }();
  return md;
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  // Only an allocation failure inside OpenSSL fails here; nothing sensible
  // can go on without a hasher.
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, sha256MD(), nullptr) != 1) std::abort();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t n) {
  // Zero-length updates are skipped, so a null data pointer with n of 0 is never passed on.
  if (n > 0) EVP_DigestUpdate(impl_->ctx, data, n);
}

Sha256::Digest Sha256::Sum() {
  Digest out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &n);
  // Re-initialising after finalising is what lets the next Update start a new digest.
  Reset();
  return out;
}

std::string Sha256::HexDigest() {
  Digest d = Sum();
  return HexLower(d);
}

void Sha256::Reset() { EVP_DigestInit_ex(impl_->ctx, sha256MD(), nullptr); }

Sha256::Digest Sha256Sum(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.Sum();
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

std::string HexLower(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace orvane
