/*
 * An HTTP client on libcurl. Header keeps name and value pairs in order and matches names without
 * regard to ASCII case. Client::Do copies the client's Options, applies the request's stall
 * timeout and default headers, and starts a Transfer sharing the client's connection pool. It
 * waits for the response headers before wrapping the transfer in a Response, which then reads the
 * body through it chunk by chunk or by streaming. APIOptions and DownloadOptions are two presets
 * of Options.
 */
#include "net/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "net/transfer.h"
#include "platform/platform.h"

#ifndef ORVANE_VERSION
// Empty when the build does not define a version; BuildVersion turns empty into "dev".
#define ORVANE_VERSION ""
#endif

namespace orvane::net {

namespace {

void globalInit() {
  static std::once_flag once;
  // call_once runs the global init once per process, however many Clients are built and even from
  // several threads at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string BuildVersion() {
  std::string v = ORVANE_VERSION;
  return v.empty() ? "dev" : v;
}

std::string UserAgent() {
  // Gives "VeskOrvane-Launcher/<version> (<os>/<arch>)", with "dev" as the version when none was
  // built in.
  return Sprintf("VeskOrvane-Launcher/%s (%s/%s)", BuildVersion(), platform::OSName(),
                 platform::ArchName());
}

// ---- Header

std::string Header::Get(std::string_view name) const {
  // Returns the first match in insertion order; an absent name and an empty value both give "", so
  // use Has to tell them apart.
  for (const auto& [k, v] : fields_) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return "";
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualFoldASCII(f.first, name); });
}

// Removes every field of that name in any case before appending, so the field moves to the end.
void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

// Duplicates are kept; Get still returns the first.
void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFoldASCII(f.first, name); });
}

// ---- Response

Response::Response(std::unique_ptr<Transfer> t) : t_(std::move(t)) {
  // Status, headers and URL are copied once, at construction.
  StatusCode = t_->status();
  Header = t_->header();
  URL = t_->url();
}

Response::~Response() = default;

// Returns at most one chunk per call, so it may fill less than buf even when more body remains.
// Consume(n) leaves the rest of the chunk for the next call. An empty buf returns 0 without
// touching the transfer.
Result<size_t> Response::Read(std::span<char> buf) {
  if (buf.empty()) return 0;
  auto chunk = TRY(t_->Next());
  size_t n = std::min(buf.size(), chunk.size());
  std::memcpy(buf.data(), chunk.data(), n);
  t_->Consume(n);
  return n;
}

Status Response::ReadTo(const std::function<Status(std::string_view)>& sink) { return t_->Stream(sink); }

// Stops at limit bytes without error, leaving the rest of the body unread, and a limit of 0 or
// less returns "" without reading. Example: limit 10 and a 25-byte chunk append and consume 10.
Result<std::string> Response::ReadAll(int64_t limit) {
  std::string out;
  while (static_cast<int64_t>(out.size()) < limit) {
    auto chunk = TRY(t_->Next());
    if (chunk.empty()) break;
    size_t n = std::min<size_t>(chunk.size(), static_cast<size_t>(limit - static_cast<int64_t>(out.size())));
    out.append(chunk.substr(0, n));
    t_->Consume(n);
  }
  return out;
}

// Drains the body by streaming it to a sink that accepts everything.
Status Response::Discard() {
  return ReadTo([](std::string_view) -> Status { return {}; });
}

// ---- Client

Client::Client(Options opts) : opts_(opts), pool_(std::make_shared<SlotPool>(opts.IdleConnTimeout)) {
  globalInit();
}

Client::~Client() = default;

Result<std::unique_ptr<Response>> Client::Do(const Context& ctx, const Request& req) {
  // Copies, so a per-request stall timeout never changes the client's own Options.
  Options opts = opts_;
  if (req.StallTimeout) opts.StallTimeout = *req.StallTimeout;
  // Copies, so the defaults added below never show in the caller's request.
  Request sent = req;
  if (opts.HeaderTransport) {
    // The header transport: every request names the launcher and takes any type
    // unless it says otherwise.
    if (!sent.Header.Has("User-Agent")) sent.Header.Set("User-Agent", UserAgent());
    if (!sent.Header.Has("Accept")) sent.Header.Set("Accept", "*/*");
  }
  auto t = std::make_unique<Transfer>(ctx, opts, pool_);
  TRY(t->Start(sent));
  // Do returns only after the headers arrive; a failure to start or to get headers returns before
  // any Response exists.
  TRY(t->AwaitHeaders());
  return std::unique_ptr<Response>(new Response(std::move(t)));
}

Result<std::unique_ptr<Response>> Client::Get(const Context& ctx, std::string url, net::Header header) {
  Request req;
  req.URL = std::move(url);
  req.Header = std::move(header);
  return Do(ctx, req);
}

// A 60 s overall timeout, a 30 s connect timeout and a 64 KiB buffer; the other fields keep their
// defaults.
Options APIOptions() {
  Options o;
  o.Timeout = std::chrono::seconds(60);
  o.ConnectTimeout = std::chrono::seconds(30);
  o.BufferSize = 64 * 1024;
  return o;
}

// Sets no overall timeout; instead it limits the wait for headers (30 s), a stalled body (60 s),
// idle pooled connections (90 s) and connecting (15 s), with a 512 KiB buffer.
Options DownloadOptions() {
  Options o;
  o.ResponseHeaderTimeout = std::chrono::seconds(30);
  o.IdleConnTimeout = std::chrono::seconds(90);
  o.ConnectTimeout = std::chrono::seconds(15);
  o.StallTimeout = std::chrono::seconds(60);
  o.BufferSize = 512 * 1024;
  return o;
}

}  // namespace orvane::net
