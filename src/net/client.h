// HTTP client over libcurl: requests with per-request headers, bodies read as a
// stream by the caller, time-outs of the whole request, of the wait for the
// response headers and of a body that stops delivering bytes, proxies from the
// environment, verified TLS, and connections kept for reuse across requests.
//
// Every transfer runs in a curl multi handle driven by the thread that reads it;
// cancelling the Context wakes that handle, so the transfer ends at once. The
// transfer itself lives in transfer.h, its time limits in transfer_clock.h.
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
#include "net/errors.h"

namespace orvane::net {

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
  std::string Method = "GET";
  std::string URL;
  net::Header Header;
  std::string Body;  // sent as is for POST/PUT
  // Replaces the client's StallTimeout for this request (zero: none).
  std::optional<std::chrono::milliseconds> StallTimeout;
  // Offers every content encoding libcurl can decode (gzip, zstd, ...); the
  // body is read decoded. For documents, never for files read by range.
  bool Compressed = false;
};

class Transfer;
class SlotPool;
class TransferControl;

// The answer to one request. The body is read by the caller; destroying the
// response before the end abandons the transfer (its connection is closed).
class Response {
 public:
  ~Response();
  Response(const Response&) = delete;

  // The final response's status (named so beside the result type Status) and
  // its own header fields, not those of redirects or informational answers.
  int StatusCode = 0;
  net::Header Header;
  // The address that gave the final response, after any redirects.
  std::string URL;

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
  std::chrono::milliseconds Timeout{0};
  // From the end of sending the request to the first byte of the response
  // headers; zero means none.
  std::chrono::milliseconds ResponseHeaderTimeout{0};
  // Connect and TLS handshake together.
  std::chrono::milliseconds ConnectTimeout{30000};
  // Idle connections older than this are not reused.
  std::chrono::seconds IdleConnTimeout{90};
  // A transfer that delivers no byte for this long fails with ErrStalled once
  // its headers have arrived; zero means never.
  std::chrono::milliseconds StallTimeout{0};
  // The header transport: sets "User-Agent" and "Accept" when a request has none.
  bool HeaderTransport = true;
  // Receive buffer of one transfer.
  long BufferSize = 256 * 1024;
  // Consulted by every transfer before it takes body bytes: a shared
  // download limit and a pause (none: neither).
  std::shared_ptr<TransferControl> Control;
};

// Safe for concurrent use; requests share the client's idle connections.
class Client {
 public:
  explicit Client(Options opts = {});
  ~Client();
  Client(const Client&) = delete;

  const Options& options() const { return opts_; }

  // Sends the request and waits for the response headers (following up to 10
  // redirects; the response is the final one, with its own header fields).
  // A request that begins over https is redirected only to https, and one with
  // a body never to another host over http: such a redirect fails the request
  // with "redirect to <url> refused: ..." and nothing is sent to that address.
  // Transport errors read "GET <url>: <cause>". The response must not outlive
  // ctx or the client.
  Result<std::unique_ptr<Response>> Do(const Context& ctx, const Request& req);
  Result<std::unique_ptr<Response>> Get(const Context& ctx, std::string url, net::Header header = {});

 private:
  Options opts_;
  std::shared_ptr<SlotPool> pool_;
};

// The engine's two clients: the API client (60 s for a whole request) and the
// download client (30 s for response headers, 90 s idle connections, 15 s for
// connect and TLS, bodies that stop for 60 s fail as stalled).
Options APIOptions();
Options DownloadOptions();

}  // namespace orvane::net
