// Streaming SHA-256 with a lower-case hexadecimal result.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvane::patch {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  void Update(std::string_view data);
  // 64 lower-case hexadecimal digits; the hasher is spent afterwards.
  std::string HexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of data in one go.
std::string SumHex(std::string_view data);

}  // namespace orvane::patch
