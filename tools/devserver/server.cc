/*
 * Runs two httplib listeners, one plain and one TLS, with identical routes for store files, state
 * documents, the login service and the control API. Each request gets a thread-local ReqState in
 * the pre-routing hook. Service handlers built by serve take the path's injected fault from
 * Control, build a Reply, and hand it to send. send either sets the body directly or streams it
 * through provide, which applies byte-level faults. The logger then turns ReqState into a LogEntry
 * for Control. Start must succeed before Run, and Stop may come from another thread.
 */
#include "devserver/server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/file.h"
#include "core/format.h"
#include "core/json.h"
#include "core/sha256.h"
#include "core/timefmt.h"

namespace fs = std::filesystem;

namespace orvane::devserver {
namespace {

// Upper bound for one provider write and for the reused read buffer.
constexpr size_t kChunk = 1 << 20;  // body bytes per write
// route runs once per listener, so each listener gets its own pool of this size.
constexpr int kThreads = 64;        // parallel connections served at once

// Per-request facts that the logger needs after the response went out. The
// handler, the body provider and the logger all run on the connection's thread.
struct ReqState {
  // Stays 0 for control API requests, since beginRequest only numbers the others.
  int64_t seq = 0;
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  // Bytes the provider actually handed to the sink; under a drop fault this is less than the
  // announced length.
  std::atomic<int64_t> bytes{0};
  // Set by send when the body is streamed, telling the logger to use bytes and dropped instead of
  // res.body.
  bool provider = false;
  std::atomic<bool> dropped{false};
  // KindName of the fault taken for this request, empty when there was none.
  std::string fault;
  // The parsed request body with top-level password keys removed; stays null for empty or non-JSON
  // bodies.
  nlohmann::json body;
  bool ignoreRange = false;  // the "ignoreRange" fault: answer as if no Range was asked
};
// Works because the pre-routing hook, handler, provider and logger run on the connection's thread;
// shared so a BodySource keeps it alive while the body streams.
thread_local std::shared_ptr<ReqState> tlState;

struct Reply {
  int status = 200;
  std::string type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When file is set, body is ignored and offset/length select the bytes, e.g. offset 100, length
  // 100 for a 206 answer.
  std::string file;  // when set, the body is length bytes of file from offset
  int64_t offset = 0;
  int64_t length = 0;
  // The body is already in a content encoding: it goes out as it is (the
  // library would otherwise compress a JSON body once more).
  bool encoded = false;
};

Reply textReply(int status, std::string text) {
  Reply r;
  r.status = status;
  r.type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

// The type stays the default application/json.
Reply jsonReply(int status, const nlohmann::ordered_json& j) {
  Reply r;
  r.status = status;
  r.body = j.dump();
  return r;
}

bool isLoopback(const std::string& addr) {
  return addr.starts_with("127.") || addr == "::1" || addr.starts_with("::ffff:127.");
}

// Taken from the raw target so the log keeps the query as sent: "/a?x=1" gives "x=1", no '?' gives
// "".
std::string queryOf(const httplib::Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// Only the suffix decides; application/json is what makes staticFile offer compression.
std::string contentTypeFor(const std::string& path) {
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".txt") || path.ends_with(".ini")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Two hex digits per byte, so 24 bytes give a 48-character string.
std::string randomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Brackets an IPv6 literal for a URL: "::1" becomes "[::1]".
std::string hostForURL(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The source of a response body, read chunk by chunk with the injected fault
// applied on the way out.
struct BodySource {
  std::string body;
  std::string file;
  // File position of the first body byte, so body position off maps to file position offset + off.
  int64_t offset = 0;
  std::optional<Fault> fault;
  // Set once the pause has happened, so the pause fault sleeps at most once per body.
  bool paused = false;
  // Opened lazily on the first chunk and kept open across calls.
  std::ifstream in;
  std::vector<char> buf;
  std::shared_ptr<ReqState> state;
  const Control* control = nullptr;
};

// Writes one chunk starting at body position off. Drop with after=100 and len=1000: chunk becomes
// 100; the next call has off=100 >= after, marks dropped and returns false, ending the connection.
// Pause with after=50: 50 bytes go out, then the next call sleeps ms once and continues normally.
bool provide(BodySource& src, size_t off, size_t len, httplib::DataSink& sink) {
  size_t chunk = std::min(len, kChunk);
  const Fault* f = src.fault ? &*src.fault : nullptr;
  auto o = static_cast<int64_t>(off);
  // Trickle sends one byte per call and sleeps after each.
  if (f != nullptr && f->kind == Fault::Kind::kTrickle) chunk = 1;
  if (f != nullptr && f->kind == Fault::Kind::kDrop) {
    if (o >= f->after) {
      src.state->dropped = true;
      return false;
    }
    chunk = std::min<size_t>(chunk, static_cast<size_t>(f->after - o));
  }
  if (f != nullptr && f->kind == Fault::Kind::kPause && !src.paused) {
    if (o >= f->after) {
      src.paused = true;
      // A false Sleep abandons the body.
      if (!src.control->Sleep(f->ms)) return false;
    } else {
      chunk = std::min<size_t>(chunk, static_cast<size_t>(f->after - o));
    }
  }
  // Sized for the remaining length up to kChunk on first use, so trickle's one-byte chunks never
  // reallocate.
  if (src.buf.size() < chunk) src.buf.resize(std::max(chunk, std::min(kChunk, len)));
  if (!src.file.empty()) {
    if (!src.in.is_open()) {
      src.in.open(src.file, std::ios::binary);
      if (!src.in) return false;
    }
    // Seeks on every call because the library passes an explicit off; with offset 500 and off 10
    // this reads file byte 510.
    src.in.seekg(src.offset + o);
    src.in.read(src.buf.data(), static_cast<std::streamsize>(chunk));
    // A short read, such as from a file that shrank, aborts the body.
    if (static_cast<size_t>(src.in.gcount()) != chunk) return false;
  } else {
    std::memcpy(src.buf.data(), src.body.data() + off, chunk);
  }
  // Positions count in the response body, not the file: at=10, count=2 flips bytes 10 and 11
  // whichever chunk they fall in.
  if (f != nullptr && f->kind == Fault::Kind::kCorrupt) {
    for (size_t i = 0; i < chunk; i++) {
      int64_t pos = o + static_cast<int64_t>(i);
      if (pos >= f->at && pos < f->at + f->count) src.buf[i] = static_cast<char>(src.buf[i] ^ 0xff);
    }
  }
  if (!sink.write(src.buf.data(), chunk)) return false;
  // Counted only after the sink accepted the bytes.
  src.state->bytes += static_cast<int64_t>(chunk);
  if (f != nullptr && f->kind == Fault::Kind::kTrickle && !src.control->Sleep(f->ms)) return false;
  return true;
}

// 304 and 204 replies carry headers only. A plain in-memory body with no byte-shaping fault uses
// set_content; a file, encoded body or shaping fault goes through a content provider.
void send(const httplib::Request& req, httplib::Response& res, Reply r, std::optional<Fault> fault,
          const Control& control) {
  res.status = r.status;
  for (auto& [k, v] : r.headers) res.set_header(k, v);
  if (r.status == 304 || r.status == 204) return;
  // Ok, delay and ignoreRange faults leave the bytes alone, so they need no provider.
  bool bodyFault = fault && fault->kind != Fault::Kind::kOk && fault->kind != Fault::Kind::kDelay &&
                   fault->kind != Fault::Kind::kIgnoreRange;
  if (r.file.empty() && !bodyFault && !r.encoded) {
    res.set_content(r.body, r.type);
    return;
  }
  auto src = std::make_shared<BodySource>();
  int64_t total = r.file.empty() ? static_cast<int64_t>(r.body.size()) : r.length;
  src->body = std::move(r.body);
  src->file = std::move(r.file);
  src->offset = r.offset;
  src->fault = std::move(fault);
  if (src->fault && src->fault->kind == Fault::Kind::kDrop && total > 0) {
    // Clamps the cut inside the body: with total 10 and after 50, after becomes 9, so nine bytes
    // go out before the drop.
    src->fault->after = std::min(src->fault->after, total - 1);  // always cut the body short
  }
  src->state = tlState;
  src->control = &control;
  if (tlState) tlState->provider = true;
  (void)req;
  res.set_content_provider(static_cast<size_t>(total), r.type,
                           [src](size_t off, size_t len, httplib::DataSink& sink) {
                             return provide(*src, off, len, sink);
                           });
}

// A copy of a JSON request body fit for the log: every "password" key removed.
nlohmann::json withoutPassword(nlohmann::json j) {
  if (!j.is_object()) return j;
  for (auto it = j.begin(); it != j.end();) {
    if (EqualFoldASCII(it.key(), "password")) {
      it = j.erase(it);
    } else {
      ++it;
    }
  }
  return j;
}

// The login service: accounts come from STATE/accounts.json, re-read on every
// request: {"accounts": [{"name", "password" (or "passwordSha256"), "authId",
// "storeTicket", "code", "token"}]} or the bare list. Names are matched after
// trimming and without regard to letter case; passwords exactly.
Reply login(const std::string& state, const httplib::Request& req) {
  // 400 when the body is not an object or either field cannot be read.
  auto in = json::Parse(req.body);
  if (!in || !in->is_object()) return textReply(400, "bad request body\n");
  std::string username, password;
  if (!json::Get(*in, "username", username) || !json::Get(*in, "password", password)) {
    return textReply(400, "bad request body\n");
  }
  nlohmann::ordered_json refused = {{"status", "error"}, {"code", "bad_credentials"}};
  auto text = ReadFile((fs::path(state) / "accounts.json").string());
  // A missing or unreadable accounts.json refuses every login, the same as a wrong password.
  if (!text) return jsonReply(200, refused);
  auto doc = json::Parse(*text);
  if (!doc) return textReply(500, "accounts.json: " + doc.error().message() + "\n");
  const nlohmann::json* list = &*doc;
  if (doc->is_object()) list = json::Find(*doc, "accounts");
  if (list == nullptr || !list->is_array()) return textReply(500, "accounts.json: no accounts list\n");
  // " Alice " and "alice" give the same key.
  std::string key = ToLowerASCII(TrimSpace(username));
  for (const auto& a : *list) {
    std::string name, pass, passSha, ticket, code, token;
    int64_t authId = 0;
    if (!json::Get(a, "name", name) || !json::Get(a, "password", pass) ||
        !json::Get(a, "passwordSha256", passSha) || !json::Get(a, "storeTicket", ticket) ||
        !json::Get(a, "code", code) || !json::Get(a, "token", token) ||
        !json::Get(a, "authId", authId)) {
      // Any record whose fields cannot all be read fails the whole login with 500, even when it is
      // not the one asked for.
      return textReply(500, "accounts.json: bad account record\n");
    }
    if (ToLowerASCII(TrimSpace(name)) != key) continue;
    bool match = false;
    // passwordSha256, when set, takes precedence: the SHA-256 hex of the given password is
    // compared with the lowered stored hex using CRYPTO_memcmp over equal lengths.
    if (!passSha.empty()) {
      auto sum = Sha256Hex(password);
      match = sum.size() == passSha.size() &&
              CRYPTO_memcmp(sum.data(), ToLowerASCII(passSha).data(), sum.size()) == 0;
    } else {
      // An empty stored password never matches.
      match = !pass.empty() && pass.size() == password.size() &&
              CRYPTO_memcmp(pass.data(), password.data(), pass.size()) == 0;
    }
    // The first record with the name decides; later records with the same name are not tried.
    if (!match) break;
    // A set code refuses the account with that code even after a correct password.
    if (!code.empty()) return jsonReply(200, {{"status", "error"}, {"code", code}});
    // Without a fixed token each login gets a fresh random one.
    if (token.empty()) token = randomHex(24);
    return jsonReply(200, {{"status", "ok"}, {"token", token}, {"authId", authId},
                           {"storeTicket", ticket}});
  }
  return jsonReply(200, refused);
}


// Before routing: every request but the control API's gets its sequence
// number; the control API answers loopback clients only.
httplib::Server::HandlerResponse beginRequest(Control& control, const httplib::Request& req,
                                              httplib::Response& res) {
  // Every request, control ones too, starts with fresh state, replacing whatever this thread held.
  tlState = std::make_shared<ReqState>();
  if (!req.path.starts_with("/_control/")) tlState->seq = control.Begin();
  // Answered here, so no handler runs; logRequest skips control paths anyway.
  if (req.path.starts_with("/_control/") && !isLoopback(req.remote_addr)) {
    res.status = 403;
    res.set_content("control API is loopback only\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// After the response went out: the request log's entry (the control API's own
// requests are not logged).
void logRequest(Control& control, bool tls, const httplib::Request& req, const httplib::Response& res) {
  if (req.path.starts_with("/_control/")) {
    tlState.reset();
    return;
  }
  LogEntry e;
  e.method = req.method;
  e.path = req.path;
  e.query = queryOf(req);
  e.status = res.status;
  e.tls = tls;
  // A streamed body reports what was written; otherwise the body size, and HEAD counts 0.
  if (tlState && tlState->provider) {
    e.bytes = tlState->bytes;
    e.dropped = tlState->dropped;
  } else if (req.method != "HEAD") {
    e.bytes = static_cast<int64_t>(res.body.size());
  }
  if (tlState) {
    e.seq = tlState->seq;
    e.start = FormatRFC3339UTCMillis(tlState->start);
    e.fault = tlState->fault;
    e.body = tlState->body;
  }
  e.ifNoneMatch = req.get_header_value("If-None-Match");
  e.userAgent = req.get_header_value("User-Agent");
  e.accept = req.get_header_value("Accept");
  e.cacheControl = req.get_header_value("Cache-Control");
  e.range = req.get_header_value("Range");
  e.acceptEncoding = req.get_header_value("Accept-Encoding");
  e.contentEncoding = res.get_header_value("Content-Encoding");
  tlState.reset();  // a request that skips routing must not reuse these facts
  control.Append(std::move(e));
}

using MakeReply = std::function<Reply(const httplib::Request&)>;

// A service's handler: every service answer goes through here, and the next
// injected fault of the path (if any) replaces or shapes the answer.
httplib::Server::Handler serve(Control& control, MakeReply make) {
  // Order matters: the body is recorded, then the fault is taken, so even a 404 answer consumes
  // and applies it.
  return [&control, make = std::move(make)](const httplib::Request& req, httplib::Response& res) {
    // Covers a handler reached without the pre-routing hook having set up state.
    if (!tlState) tlState = std::make_shared<ReqState>();
    if (!req.body.empty()) {
      auto j = nlohmann::json::parse(req.body, nullptr, false);
      if (!j.is_discarded()) tlState->body = withoutPassword(std::move(j));
    }
    std::optional<Fault> fault = control.TakeFault(req.path);
    if (fault) tlState->fault = fault->KindName();
    if (fault && fault->kind == Fault::Kind::kStatus) {
      // An injected answer goes out as given, whatever range was asked.
      const_cast<httplib::Request&>(req).ranges.clear();
      Reply r = textReply(fault->status, fault->body);
      for (auto& [k, v] : fault->headers) r.headers.emplace_back(k, v);
      // No fault is passed on: the injected body goes out plain.
      send(req, res, std::move(r), std::nullopt, control);
      return;
    }
    if (fault && fault->kind == Fault::Kind::kDelay && !control.Sleep(fault->ms)) {
      // A delay cut short by a false Sleep answers 503.
      send(req, res, textReply(503, "stopping\n"), std::nullopt, control);
      return;
    }
    // A server that does not do ranges: the whole file, 200, whatever was asked.
    tlState->ignoreRange = fault && fault->kind == Fault::Kind::kIgnoreRange;
    send(req, res, make(req), std::move(fault), control);
  };
}

// The file rel under root with its ETag, answering If-None-Match and one
// byte range.
Reply staticFile(ETagCache& etags, EncodedCache& encoded, const httplib::Request& req, const std::string& root,
                 const std::string& rel) {
  // Ranges are answered here; keep the library from applying them again.
  const_cast<httplib::Request&>(req).ranges.clear();
  // ResolveUnder refuses paths leaving root or not naming a regular file, giving 404.
  auto path = ResolveUnder(root, rel);
  if (!path) return textReply(404, "not found\n");
  auto etag = etags.Get(*path);
  if (!etag) return textReply(500, etag.error().message() + "\n");
  std::error_code ec;
  auto size = static_cast<int64_t>(fs::file_size(*path, ec));
  if (ec) return textReply(500, "stat failed\n");
  Reply r;
  r.type = contentTypeFor(*path);
  r.headers = {{"ETag", *etag}, {"Accept-Ranges", "bytes"}};
  // The 304 keeps the ETag and Accept-Ranges headers.
  if (req.has_header("If-None-Match") && ETagMatches(req.get_header_value("If-None-Match"), *etag)) {
    r.status = 304;
    return r;
  }
  // JSON documents go out compressed to a client that takes zstd or gzip,
  // unless it asks for a range; the encoded form's tag is the weak one.
  std::string range = req.get_header_value("Range");
  if (r.type.starts_with("application/json")) {
    r.headers.emplace_back("Vary", "Accept-Encoding");
    // Any Range disables compression, since ranges address the raw bytes.
    std::string enc = range.empty() ? ChooseEncoding(req.get_header_value("Accept-Encoding")) : "";
    if (!enc.empty()) {
      auto body = encoded.Get(*path, *etag, enc);
      if (!body) return textReply(500, body.error().message() + "\n");
      r.body = std::move(*body);
      r.encoded = true;
      // Headers are replaced, so Accept-Ranges is dropped and the tag becomes weak, W/"…", because
      // the encoded bytes differ from the file.
      r.headers = {{"ETag", "W/" + *etag}, {"Content-Encoding", enc}, {"Vary", "Accept-Encoding"}};
      return r;
    }
  }
  r.file = *path;
  r.length = size;
  std::string ifRange = req.get_header_value("If-Range");
  bool ignoreRange = tlState && tlState->ignoreRange;
  // An If-Range other than the strong tag, or an ignoreRange fault, sends the whole file with 200.
  if (!range.empty() && !ignoreRange && (ifRange.empty() || ifRange == *etag)) {
    ByteRange br;
    switch (ParseRange(range, size, br)) {
      case RangeResult::kOk:
        r.status = 206;
        r.offset = br.first;
        // For size 1000 and "bytes=100-199": offset 100, length 100, Content-Range "bytes
        // 100-199/1000".
        r.length = br.last - br.first + 1;
        r.headers.emplace_back("Content-Range", Sprintf("bytes %d-%d/%d", br.first, br.last, size));
        break;
      case RangeResult::kUnsatisfiable:
        // 416 with an empty body, telling the client the full size in Content-Range.
        r = textReply(416, "");
        r.headers = {{"Content-Range", Sprintf("bytes */%d", size)}, {"ETag", *etag}};
        break;
      // Several ranges or an unknown unit: the whole file, 200.
      case RangeResult::kNone:
        break;
    }
  }
  return r;
}

// A document of the state folder, read again for every request.
MakeReply stateDoc(const std::string& state, const char* name) {
  // The path is fixed when routes are built, but the file is read per request; a missing one gives
  // 404, and no-cache makes clients revalidate.
  return [path = (fs::path(state) / name).string()](const httplib::Request&) -> Reply {
    auto text = ReadFile(path);
    if (!text) return textReply(404, "not found\n");
    Reply r;
    r.body = std::move(*text);
    r.headers = {{"Cache-Control", "no-cache"}};
    return r;
  };
}

}  // namespace

Server::Server(Options opts) : opts_(std::move(opts)) {}
Server::~Server() = default;

// Order: state folders, default documents, certificates, both servers and their routes, then
// binding and the endpoint lines.
Status Server::Start() {
  TRY(MkdirAll(opts_.state));
  TRY(MkdirAll((fs::path(opts_.state) / "launcher").string()));
  struct Default {
    const char* name;
    const char* text;
  };
  const Default defaults[] = {
      {"status.json", R"({"up": true, "online": 128})"},
      {"news.json",
       R"({"headlines": [{"title": "Welcome to the development server", "url": "/news/1", "date": "2026-01-01"}], "banners": []})"},
      {"client-config.json", "{}"},
  };
  for (const auto& d : defaults) {
    std::string p = (fs::path(opts_.state) / d.name).string();
    std::error_code ec;
    // Defaults are written only when absent, so edited documents survive restarts.
    if (!fs::exists(p, ec)) TRY(WriteFileAtomic(p, d.text, std::string(d.name) + ".*.tmp"));
  }
  // The certificates must exist before the TLS server, which is built from them.
  certs_ = TRY_WRAP("make certificates", MakeCerts(opts_.state));

  http_ = std::make_unique<httplib::Server>();
  https_ = std::make_unique<httplib::SSLServer>(certs_.server.get(), certs_.serverKey.get());
  if (!https_->is_valid()) return Fail("https: cannot set up TLS");
  route(*http_, false);
  route(*https_, true);

  auto bind = [](httplib::Server& s, const std::string& host, int port) -> Result<int> {
    if (port == 0) {
      int p = s.bind_to_any_port(host);
      if (p <= 0) return Fail(Sprintf("listen %s:0: cannot bind", host));
      return p;
    }
    if (!s.bind_to_port(host, port)) return Fail(Sprintf("listen %s:%d: cannot bind", host, port));
    return port;
  };
  int httpPort = TRY(bind(*http_, opts_.listenHost, opts_.listenPort));
  int httpsPort = TRY(bind(*https_, opts_.tlsHost, opts_.tlsPort));
  std::printf("http: http://%s:%d\n", hostForURL(opts_.listenHost).c_str(), httpPort);
  std::printf("https: https://%s:%d\n", hostForURL(opts_.tlsHost).c_str(), httpsPort);
  std::printf("ca: %s\n", certs_.caPath.c_str());
  std::printf("store: %s\n", opts_.store.c_str());
  std::printf("state: %s\n", opts_.state.c_str());
  // Flushed so that a parent reading the pipe gets the lines before serving begins.
  std::fflush(stdout);
  return {};
}

void Server::Run() {
  // The jthreads join when Run's scope ends, so Run blocks until both listen_after_bind calls
  // return.
  std::jthread a([this] { http_->listen_after_bind(); });
  std::jthread b([this] { https_->listen_after_bind(); });
}

void Server::Stop() {
  // Control is stopped before the listeners; serve and provide treat a false Sleep as the end of
  // the request.
  control_.Stop();
  if (http_) http_->stop();
  if (https_) https_->stop();
}

void Server::route(httplib::Server& s, bool tls) {
  s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  s.set_keep_alive_max_count(1000);
  // Small answers go out at once instead of waiting on the peer's delayed ACK.
  s.set_tcp_nodelay(true);
  // Request bodies are capped at 1 MiB.
  s.set_payload_max_length(1 << 20);
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return beginRequest(control_, req, res);
  });
  s.set_logger([this, tls](const httplib::Request& req, const httplib::Response& res) {
    logRequest(control_, tls, req, res);
  });

  const std::string& state = opts_.state;
  // Serves one fixed store file whatever the request path.
  auto storeFile = [this](const std::string& rel) {
    return [this, rel](const httplib::Request& req) { return staticFile(etags_, encoded_, req, opts_.store, rel); };
  };
  // Routes are tried in registration order, so the fixed launcher paths must come before
  // "/launcher/(.*)".
  s.Get("/store/(.*)", serve(control_, [this](const httplib::Request& req) {
          return staticFile(etags_, encoded_, req, opts_.store, req.matches[1]);
        }));
  s.Get("/launcher/manifest.json", serve(control_, storeFile("manifest.json")));
  s.Get("/va2016/manifest.json", serve(control_, storeFile("manifest.json")));
  s.Get("/launcher/news.json", serve(control_, stateDoc(state, "news.json")));
  // Other launcher files come from STATE/launcher, which Start creates.
  s.Get("/launcher/(.*)", serve(control_, [this](const httplib::Request& req) {
          return staticFile(etags_, encoded_, req, (fs::path(opts_.state) / "launcher").string(), req.matches[1]);
        }));
  s.Get("/api/v1/status", serve(control_, stateDoc(state, "status.json")));
  s.Get("/api/v1/client-config", serve(control_, stateDoc(state, "client-config.json")));
  s.Post("/api/v1/auth/login",
         serve(control_, [this](const httplib::Request& req) { return login(opts_.state, req); }));
  // These endpoints acknowledge anything; serve still logs the request body.
  auto ok = [](const httplib::Request&) { return jsonReply(200, {{"status", "ok"}}); };
  s.Post("/api/v1/launcher/event", serve(control_, ok));
  s.Post("/api/v1/ac/beat", serve(control_, ok));

  // Control routes bypass serve, so they take no injected faults.
  AddControlRoutes(s, control_);
}

}  // namespace orvane::devserver
