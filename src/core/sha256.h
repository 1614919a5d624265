// SHA-256 over OpenSSL's EVP interface (SHA-NI accelerated where the CPU has
// it): a streaming hasher, one-shot helpers and lower-case hexadecimal. This is
// the only place in the project that includes OpenSSL's digest headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t n);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // The digest of everything given since construction or the last Reset;
  // the hasher starts over afterwards, ready for the next input.
  Digest Sum();
  // Sum() as 64 lower-case hexadecimal digits.
  std::string HexDigest();
  // Forgets everything given so far.
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of data in one go, as bytes and as lower-case hexadecimal.
Sha256::Digest Sha256Sum(std::string_view data);
std::string Sha256Hex(std::string_view data);

// bytes as lower-case hexadecimal, two digits a byte.
std::string HexLower(std::span<const uint8_t> bytes);

}  // namespace orvane
