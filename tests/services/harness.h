// Helpers for the tests of the local game services: running the built
// programs, a running vesk-devserver on ephemeral loopback ports, and HTTP
// requests through libcurl.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvane::servicetest {

// Runs a program to its end; gives its exit status (-1 when it did not start)
// and, when out is given, its standard output.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = "",
              const std::vector<std::string>& env = {});

// Path of a built program in <build>/bin.
std::string Program(const std::string& name);

// The devserver, started on 127.0.0.1 port 0 for both listeners.
class DevServer {
 public:
  DevServer(const std::string& store, const std::string& state);
  ~DevServer();  // SIGTERM, then waits; records the exit status
  DevServer(const DevServer&) = delete;

  bool ok() const { return pid_ > 0 && !http_.empty() && !https_.empty() && !ca_.empty(); }
  const std::string& http() const { return http_; }
  const std::string& https() const { return https_; }
  const std::string& ca() const { return ca_; }
  // Sends SIGTERM and gives the exit status (as from waitpid), once.
  int Stop();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string http_, https_, ca_;
  std::optional<int> status_;
};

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
