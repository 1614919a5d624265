// Helpers of the integration suites: HTTP requests through libcurl and
// deterministic test data; with spawn.h (running the built programs) and
// devserver.h (the real vesk-devserver and a published store).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/devserver.h"
#include "tests/common/spawn.h"

namespace orvane::servicetest {

struct Response {
  int curlCode = 0;  // CURLE_OK when the transfer completed
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  double startTransfer = 0;  // seconds to the first byte
  double total = 0;          // seconds for the whole transfer
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::string caFile;  // trusted CA for https; empty = system default
  bool pathAsIs = false;
  long timeoutMs = 30000;
};
Response Fetch(const Request& r);
inline Response Get(const std::string& url, std::vector<std::string> headers = {}) {
  return Fetch({.url = url, .headers = std::move(headers)});
}
Response PostJSON(const std::string& url, const std::string& body, const std::string& caFile = "");
// The request log of the devserver at base.
nlohmann::json Log(const std::string& base);

// Deterministic pseudo-random bytes.
std::string Bytes(size_t n, uint32_t seed);

}  // namespace orvane::servicetest
