// HTTP client over libcurl: requests with per-request headers, bodies read as a
// stream by the caller, time-outs of the whole request, of the wait for the
// response headers and of a body that stops delivering bytes, proxies from the
// environment, verified TLS, and connections kept for reuse across requests.
//
// Every transfer runs in a curl multi handle driven by the thread that reads it;
// cancelling the Context wakes that handle, so the transfer ends at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace orvane::net {

// "download stalled": a body delivered no byte for the client's StallTimeout.
extern const Error ErrStalled;
// "net/http: timeout awaiting response headers".
extern const Error ErrHeaderTimeout;
// "request time-out exceeded": the client's whole-request Timeout passed.
extern const Error ErrTimeout;

// "VeskOrvane-Launcher/<version> (<os>/<arch>)", sent on every request that does
// not set its own User-Agent.
std::string UserAgent();
// The launcher's build version text ("v0.4.37"), "dev" when the build has none.
std::string BuildVersion();

// Header fields in order; names compared without regard to letter case.
class Header {
 public:
  // The first value of name, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name with one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Header header;
  std::string body;  // sent as is for POST/PUT
  // Replaces the client's stall_timeout for this request (zero: none).
  std::optional<std::chrono::milliseconds> stall_timeout;
};

class Transfer;

// The answer to one request. The body is read by the caller; destroying the
// response before the end abandons the transfer (its connection is closed).
class Response {
 public:
  ~Response();
  Response(const Response&) = delete;

  int status = 0;
  Header header;

  // Reads up to buf.size() bytes; 0 at the end of the body.
  Result<size_t> Read(std::span<char> buf);
  // Hands every chunk of the body to sink until the end; stops with the first
  // error of sink or of the transfer.
  Status ReadTo(const std::function<Status(std::string_view)>& sink);
  // The body, at most limit bytes of it (the rest is not read).
  Result<std::string> ReadAll(int64_t limit);
  // Reads and throws away the rest of the body.
  Status Discard();

 private:
  friend class Client;
  explicit Response(std::unique_ptr<Transfer> t);
  std::unique_ptr<Transfer> t_;
};

struct Options {
  // Whole request, body included; zero means none.
  std::chrono::milliseconds timeout{0};
  // From the end of sending the request to the first byte of the response
  // headers; zero means none.
  std::chrono::milliseconds response_header_timeout{0};
  // Connect and TLS handshake together.
  std::chrono::milliseconds connect_timeout{30000};
  // Idle connections older than this are not reused.
  std::chrono::seconds idle_conn_timeout{90};
  // A transfer that delivers no byte for this long fails with ErrStalled once
  // its headers have arrived; zero means never.
  std::chrono::milliseconds stall_timeout{0};
  // Sets "User-Agent" and "Accept" when a request has none.
  bool header_transport = true;
  // Receive buffer of one transfer.
  long buffer_size = 256 * 1024;
};

// Safe for concurrent use; requests share the client's idle connections.
class Client {
 public:
  explicit Client(Options opts = {});
  ~Client();
  Client(const Client&) = delete;

  const Options& options() const { return opts_; }

  // Sends the request and waits for the response headers (following up to 10
  // redirects). The response must not outlive ctx or the client.
  Result<std::unique_ptr<Response>> Do(const Context& ctx, const Request& req);
  Result<std::unique_ptr<Response>> Get(const Context& ctx, std::string url, Header header = {});

  struct Pool;

 private:
  Options opts_;
  std::shared_ptr<Pool> pool_;
};

// The engine's two clients: the API client (60 s for a whole request) and the
// download client (30 s for response headers, 90 s idle connections, 15 s for
// connect and TLS, bodies that stop for 60 s fail as stalled).
Options APIOptions();
Options DownloadOptions();

}  // namespace orvane::net
