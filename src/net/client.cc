#include "net/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/format.h"
#include "platform/platform.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION ""
#endif

namespace orvane::net {

const Error ErrStalled = Error::New("download stalled");
const Error ErrHeaderTimeout = Error::New("net/http: timeout awaiting response headers");
const Error ErrTimeout = Error::New("request time-out exceeded");

namespace {

using Clock = std::chrono::steady_clock;

// Bytes held for the reader before the transfer is paused.
constexpr size_t kMaxBuffered = 1 << 20;
// Idle transfer slots (multi handle + easy handle + their connections) kept.
constexpr size_t kMaxIdleSlots = 16;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string methodWord(std::string_view method) {
  // "GET" -> "Get", as the request is named in transport errors.
  std::string out = ToLowerASCII(method);
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool isLoopbackHost(std::string_view host) {
  if (EqualFoldASCII(host, "localhost") || host == "::1" || host == "[::1]") return true;
  return host.starts_with("127.");
}

}  // namespace

std::string BuildVersion() {
  std::string v = ORVANE_VERSION;
  return v.empty() ? "dev" : v;
}

std::string UserAgent() {
  return Sprintf("VeskOrvane-Launcher/%s (%s/%s)", BuildVersion(), platform::OSName(),
                 platform::ArchName());
}

// ---- Header

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return "";
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualFoldASCII(f.first, name); });
}

void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFoldASCII(f.first, name); });
}

// ---- Pool of transfer slots

struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Clock::time_point idle_since;
  Slot() {
    multi = curl_multi_init();
    easy = curl_easy_init();
  }
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
};

struct Client::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Slot>> idle;  // guarded by mu
  std::chrono::seconds max_idle{90};

  std::unique_ptr<Slot> Acquire() {
    std::vector<std::unique_ptr<Slot>> stale;
    std::unique_ptr<Slot> s;
    {
      std::lock_guard lock(mu);
      auto now = Clock::now();
      // Slots idle past the idle-connection time hold only dead weight.
      for (auto& slot : idle) {
        if (now - slot->idle_since > max_idle) stale.push_back(std::move(slot));
      }
      std::erase(idle, nullptr);
      if (!idle.empty()) {
        s = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (!s) s = std::make_unique<Slot>();
    return s;
  }

  void Release(std::unique_ptr<Slot> s) {
    s->idle_since = Clock::now();
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdleSlots) idle.push_back(std::move(s));
  }
};

// ---- Transfer: one request on its own multi handle

class Transfer {
 public:
  Transfer(const Context& ctx, const Options& opts, std::shared_ptr<Client::Pool> pool)
      : ctx_(ctx), opts_(opts), pool_(std::move(pool)) {}

  ~Transfer() {
    reg_.Reset();
    if (slot_) {
      if (added_) curl_multi_remove_handle(slot_->multi, slot_->easy);
      curl_easy_reset(slot_->easy);
      pool_->Release(std::move(slot_));
    }
    if (hdrs_) curl_slist_free_all(hdrs_);
  }

  Status Start(const Request& req) {
    slot_ = pool_->Acquire();
    if (!slot_->multi || !slot_->easy) return Fail("curl: cannot create a handle");
    method_ = req.method.empty() ? "GET" : req.method;
    if (req.stall_timeout) opts_.stall_timeout = *req.stall_timeout;
    url_ = req.url;
    CURL* e = slot_->easy;
    curl_easy_reset(e);
    errbuf_[0] = 0;
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(opts_.idle_conn_timeout.count()));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, opts_.buffer_size);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // TLS is always verified; a custom root comes from SSL_CERT_FILE.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (auto ca = platform::LookupEnv("SSL_CERT_FILE"); ca && !ca->empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, ca->c_str());
    }
    setProxy(e);

    if (method_ == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method_ == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (method_ != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, req.body.c_str());
    }

    Header h = req.header;
    if (opts_.header_transport) {
      if (!h.Has("User-Agent")) h.Set("User-Agent", UserAgent());
      if (!h.Has("Accept")) h.Set("Accept", "*/*");
    }
    for (const auto& [k, v] : h.fields()) {
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      hdrs_ = curl_slist_append(hdrs_, line.c_str());
    }
    hdrs_ = curl_slist_append(hdrs_, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs_);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

    start_ = Clock::now();
    last_byte_ = start_;
    if (curl_multi_add_handle(slot_->multi, e) != CURLM_OK) return Fail("curl: cannot start transfer");
    added_ = true;
    CURLM* m = slot_->multi;
    reg_ = ctx_.OnDone([m] { curl_multi_wakeup(m); });
    return {};
  }

  // Drives the transfer until the response headers are in.
  Status AwaitHeaders() {
    auto st = pump([this] { return headers_done_; });
    if (!st) return Wrapped(Sprintf("%s %q", methodWord(method_), url_), st.error());
    if (!headers_done_) {
      // Finished without a complete answer.
      return Fail(Errorf("%s %q: empty response", methodWord(method_), url_));
    }
    return {};
  }

  int status() const { return status_; }
  const Header& header() const { return header_; }

  // Bytes available to the reader, waiting for them when none are.
  Result<std::string_view> Next() {
    if (sticky_) return Fail(*sticky_);
    if (buffered() == 0) {
      auto st = pump([this] { return buffered() > 0; });
      if (!st) {
        sticky_ = st.error();
        return Fail(*sticky_);
      }
    }
    return std::string_view(buf_).substr(off_);
  }
  // Hands the rest of the body to sink as it arrives, without buffering it.
  Status Stream(const std::function<Status(std::string_view)>& sink) {
    if (sticky_) return Fail(*sticky_);
    if (buffered() > 0) {
      auto st = sink(std::string_view(buf_).substr(off_));
      Consume(buffered());
      if (!st) return st;
    }
    direct_ = &sink;
    auto st = pump([] { return false; });
    direct_ = nullptr;
    if (sink_err_) return Fail(*sink_err_);
    if (!st) {
      sticky_ = st.error();
      return st;
    }
    // A body larger than the buffer may wait in the buffer after a pause.
    while (buffered() > 0) {
      auto s2 = sink(std::string_view(buf_).substr(off_));
      Consume(buffered());
      if (!s2) return s2;
    }
    return {};
  }

  void Consume(size_t n) {
    off_ += n;
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
    }
  }

 private:
  size_t buffered() const { return buf_.size() - off_; }

  void setProxy(CURL* e) {
    // libcurl reads https_proxy/HTTPS_PROXY, http_proxy and no_proxy/NO_PROXY
    // itself; it leaves out the upper-case HTTP_PROXY, which the usual
    // convention honours. Loopback addresses are never proxied.
    CURLU* u = curl_url();
    std::string scheme, host;
    if (curl_url_set(u, CURLUPART_URL, url_.c_str(), 0) == CURLUE_OK) {
      char* part = nullptr;
      if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        scheme = part;
        curl_free(part);
      }
      if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = part;
        curl_free(part);
      }
    }
    curl_url_cleanup(u);
    if (isLoopbackHost(host)) {
      curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
      return;
    }
    if (EqualFoldASCII(scheme, "http") && platform::Getenv("http_proxy").empty()) {
      std::string p = platform::Getenv("HTTP_PROXY");
      if (!p.empty()) curl_easy_setopt(e, CURLOPT_PROXY, p.c_str());
    }
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Transfer*>(self_);
    std::string_view line(data, size * n);
    self->last_byte_ = Clock::now();
    if (line.starts_with("HTTP/")) {
      // A new response (after 1xx or a redirect): start over.
      self->header_ = Header();
      self->status_ = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view rest = line.substr(sp + 1);
        int code = 0;
        for (char c : rest.substr(0, 3)) {
          if (c < '0' || c > '9') {
            code = 0;
            break;
          }
          code = code * 10 + (c - '0');
        }
        self->status_ = code;
      }
      return line.size();
    }
    std::string_view t = trimOWS(line);
    if (t.empty()) {
      int s = self->status_;
      bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
                      self->header_.Has("Location");
      if (s >= 200 && !redirect) self->headers_done_ = true;
      return line.size();
    }
    auto colon = t.find(':');
    if (colon != std::string_view::npos) {
      self->header_.Add(trimOWS(t.substr(0, colon)), trimOWS(t.substr(colon + 1)));
    }
    return line.size();
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Transfer*>(self_);
    size_t len = size * n;
    self->headers_done_ = true;
    if (self->direct_ && self->buffered() == 0) {
      self->last_byte_ = Clock::now();
      auto st = (*self->direct_)(std::string_view(data, len));
      if (!st) {
        self->sink_err_ = st.error();
        return 0;  // aborts the transfer
      }
      return len;
    }
    if (self->buffered() >= kMaxBuffered) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->off_ > 0 && self->off_ == self->buf_.size()) {
      self->buf_.clear();
      self->off_ = 0;
    }
    self->buf_.append(data, len);
    self->last_byte_ = Clock::now();
    return len;
  }

  template <class Pred>
  Status pump(Pred ready) {
    CURLM* m = slot_->multi;
    while (true) {
      if (ready()) return {};
      if (finished_) {
        if (result_ != CURLE_OK) {
          std::string msg = errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(result_);
          while (!msg.empty() && msg.back() == '\n') msg.pop_back();
          return Fail(msg);
        }
        return {};
      }
      if (ctx_.Done()) return Fail(*ctx_.Err());
      auto now = Clock::now();
      std::optional<Clock::time_point> next;
      auto consider = [&](Clock::time_point t) {
        if (!next || t < *next) next = t;
      };
      if (opts_.timeout.count() > 0) {
        auto t = start_ + opts_.timeout;
        if (now >= t) return Fail(ErrTimeout);
        consider(t);
      }
      if (!headers_done_ && opts_.response_header_timeout.count() > 0) {
        curl_off_t pre = 0;
        curl_easy_getinfo(slot_->easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
        if (pre > 0) {
          auto t = start_ + std::chrono::microseconds(pre) + opts_.response_header_timeout;
          if (now >= t) return Fail(ErrHeaderTimeout);
          consider(t);
        } else {
          consider(now + std::chrono::milliseconds(100));
        }
      }
      if (paused_ && buffered() == 0) {
        paused_ = false;
        last_byte_ = now;
        curl_easy_pause(slot_->easy, CURLPAUSE_CONT);
        continue;
      }
      if (headers_done_ && !paused_ && opts_.stall_timeout.count() > 0) {
        auto t = last_byte_ + opts_.stall_timeout;
        if (now >= t) return Fail(ErrStalled);
        consider(t);
      }
      int running = 0;
      curl_multi_perform(m, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          finished_ = true;
          result_ = msg->data.result;
        }
      }
      if (ready() || finished_) continue;
      int wait_ms = 1000;
      if (next) {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count() + 1;
        wait_ms = static_cast<int>(std::clamp<int64_t>(d, 0, 1000));
      }
      curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
    }
  }

  Context ctx_;
  Options opts_;
  std::shared_ptr<Client::Pool> pool_;
  std::unique_ptr<Slot> slot_;
  bool added_ = false;
  Context::Registration reg_;
  curl_slist* hdrs_ = nullptr;
  std::string method_, url_;
  char errbuf_[CURL_ERROR_SIZE];

  int status_ = 0;
  Header header_;
  bool headers_done_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;

  std::string buf_;
  size_t off_ = 0;
  bool paused_ = false;
  Clock::time_point start_, last_byte_;
  std::optional<Error> sticky_;
  const std::function<Status(std::string_view)>* direct_ = nullptr;
  std::optional<Error> sink_err_;
};

// ---- Response

Response::Response(std::unique_ptr<Transfer> t) : t_(std::move(t)) {
  status = t_->status();
  header = t_->header();
}

Response::~Response() = default;

Result<size_t> Response::Read(std::span<char> buf) {
  if (buf.empty()) return 0;
  auto chunk = TRY(t_->Next());
  size_t n = std::min(buf.size(), chunk.size());
  std::memcpy(buf.data(), chunk.data(), n);
  t_->Consume(n);
  return n;
}

Status Response::ReadTo(const std::function<Status(std::string_view)>& sink) { return t_->Stream(sink); }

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

Status Response::Discard() {
  return ReadTo([](std::string_view) -> Status { return {}; });
}

// ---- Client

Client::Client(Options opts) : opts_(opts), pool_(std::make_shared<Pool>()) {
  globalInit();
  pool_->max_idle = opts_.idle_conn_timeout;
}

Client::~Client() = default;

Result<std::unique_ptr<Response>> Client::Do(const Context& ctx, const Request& req) {
  auto t = std::make_unique<Transfer>(ctx, opts_, pool_);
  TRY(t->Start(req));
  TRY(t->AwaitHeaders());
  return std::unique_ptr<Response>(new Response(std::move(t)));
}

Result<std::unique_ptr<Response>> Client::Get(const Context& ctx, std::string url, Header header) {
  Request req;
  req.url = std::move(url);
  req.header = std::move(header);
  return Do(ctx, req);
}

Options APIOptions() {
  Options o;
  o.timeout = std::chrono::seconds(60);
  o.connect_timeout = std::chrono::seconds(30);
  o.buffer_size = 64 * 1024;
  return o;
}

Options DownloadOptions() {
  Options o;
  o.response_header_timeout = std::chrono::seconds(30);
  o.idle_conn_timeout = std::chrono::seconds(90);
  o.connect_timeout = std::chrono::seconds(15);
  o.stall_timeout = std::chrono::seconds(60);
  o.buffer_size = 512 * 1024;
  return o;
}

}  // namespace orvane::net
