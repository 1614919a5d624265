// Content encodings of JSON documents: the devserver offers zstd and gzip,
// as a web server with compression switched on for JSON does.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "core/error.h"

namespace orvane::devserver {

// The encoding to answer with for an Accept-Encoding value: "zstd" when it is
// accepted, else "gzip", else "" (identity). A coding with q=0 is refused;
// "*" accepts both.
std::string ChooseEncoding(const std::string& acceptEncoding);

// data in the given encoding ("zstd" or "gzip").
Result<std::string> Encode(const std::string& data, const std::string& encoding);

// The encoded bodies of the last few files, by (path, ETag, encoding), so a
// large manifest is compressed once per version.
class EncodedCache {
 public:
  Result<std::string> Get(const std::string& path, const std::string& etag, const std::string& encoding);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  std::mutex mu_;
  std::map<Key, std::string> bodies_;  // guarded by mu_
};

}  // namespace orvane::devserver
