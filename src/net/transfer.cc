#include "net/transfer.h"

#include <algorithm>

#include "core/format.h"
#include "platform/netinfo.h"
#include "platform/platform.h"

namespace orvane::net {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes held for the reader before the transfer is paused.
constexpr size_t kMaxBuffered = 1 << 20;
// Idle transfer slots (multi handle + easy handle + their connections) kept.
constexpr size_t kMaxIdleSlots = 16;

std::string methodWord(std::string_view method) {
  // "get" -> "GET", as the request is named in transport errors.
  std::string out(method);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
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

// libcurl follows every 3xx answer that carries a Location, not only the
// usual five.
bool isRedirectStatus(long s) { return s >= 300 && s <= 399; }

// Where an address leads: its scheme, host and port (the default port when it
// names none), and the address in full.
struct Target {
  bool ok = false;
  std::string scheme, host, port, url;
};

// url alone, or ref resolved against url as libcurl resolves a Location. Any
// scheme parses, so that a redirect to another protocol can be named.
Target parseTarget(const std::string& url, const std::string* ref = nullptr) {
  Target t;
  CURLU* u = curl_url();
  auto part = [u](CURLUPart which, unsigned flags) {
    char* p = nullptr;
    std::string out;
    if (curl_url_get(u, which, &p, flags) == CURLUE_OK) {
      out = p;
      curl_free(p);
    }
    return out;
  };
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      (ref == nullptr || curl_url_set(u, CURLUPART_URL, ref->c_str(),
                                      CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK)) {
    t.ok = true;
    t.scheme = ToLowerASCII(part(CURLUPART_SCHEME, 0));
    t.host = ToLowerASCII(part(CURLUPART_HOST, 0));
    t.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    t.url = part(CURLUPART_URL, 0);
  }
  curl_url_cleanup(u);
  return t;
}

// The scheme and host of url, lower-case (empty when it does not parse).
std::pair<std::string, std::string> schemeAndHost(const std::string& url) {
  std::pair<std::string, std::string> out;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &p, 0) == CURLUE_OK) {
      out.first = ToLowerASCII(p);
      curl_free(p);
    }
    if (curl_url_get(u, CURLUPART_HOST, &p, 0) == CURLUE_OK) {
      out.second = ToLowerASCII(p);
      curl_free(p);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

// ---- Slot and SlotPool

Slot::Slot() : multi(curl_multi_init()), easy(curl_easy_init()) {}

Slot::~Slot() {
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
}

std::unique_ptr<Slot> SlotPool::Acquire() {
  std::vector<std::unique_ptr<Slot>> stale;
  std::unique_ptr<Slot> s;
  {
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    // Slots idle past the idle-connection time hold only dead weight.
    for (auto& slot : idle_) {
      if (now - slot->idle_since > max_idle_) stale.push_back(std::move(slot));
    }
    std::erase(idle_, nullptr);
    if (!idle_.empty()) {
      s = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!s) s = std::make_unique<Slot>();
  return s;
}

void SlotPool::Release(std::unique_ptr<Slot> s) {
  s->idle_since = Clock::now();
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdleSlots) idle_.push_back(std::move(s));
}

// ---- Transfer

Transfer::Transfer(const Context& ctx, const Options& opts, std::shared_ptr<SlotPool> pool)
    : ctx_(ctx), opts_(opts), pool_(std::move(pool)) {}

Transfer::~Transfer() {
  reg_.Reset();
  ctlReg_.Reset();
  if (slot_) {
    if (added_) curl_multi_remove_handle(slot_->multi, slot_->easy);
    curl_easy_reset(slot_->easy);
    pool_->Release(std::move(slot_));
  }
  if (hdrs_) curl_slist_free_all(hdrs_);
}

Status Transfer::Start(const Request& req) {
  slot_ = pool_->Acquire();
  if (!slot_->multi || !slot_->easy) return Fail("curl: cannot create a handle");
  method_ = req.Method.empty() ? "GET" : req.Method;
  url_ = req.URL;
  CURL* e = slot_->easy;
  curl_easy_reset(e);
  errbuf_[0] = 0;
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  // A request that begins over https stays on https through every redirect;
  // headerBlockDone refuses the others with a clear error before libcurl
  // would, and this is the lock behind it.
  const std::pair<std::string, std::string> origin = schemeAndHost(url_);
  began_https_ = origin.first == "https";
  redirect_err_.reset();
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, began_https_ ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.ConnectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(opts_.IdleConnTimeout.count()));
  long bufferSize = opts_.BufferSize;
  if (opts_.Control) {
    // A limited transfer takes small chunks (a tenth of a second's worth at
    // most), and keeps a small socket buffer so the server's sending follows
    // the limit instead of filling the kernel's buffers ahead of it.
    if (int64_t limit = opts_.Control->Limit(); limit > 0) {
      bufferSize = std::clamp<long>(static_cast<long>(limit / 10), 1024L, opts_.BufferSize);
      curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocket);
      curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
      rcvbuf_ = static_cast<int>(std::clamp<int64_t>(limit / 4, 4096, 1 << 20));
    }
  }
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, bufferSize);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // TLS is always verified; a custom root comes from SSL_CERT_FILE.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auto ca = platform::LookupEnv("SSL_CERT_FILE"); ca && !ca->empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, ca->c_str());
  }
  setProxy(e, origin.first, origin.second);

  has_body_ = method_ != "GET" && method_ != "HEAD";
  if (method_ == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method_ == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (method_ != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, req.Body.c_str());
  }

  for (const auto& [k, v] : req.Header.fields()) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hdrs_ = curl_slist_append(hdrs_, line.c_str());
  }
  hdrs_ = curl_slist_append(hdrs_, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs_);
  if (req.Compressed) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

  clock_ = TransferClock({.Timeout = opts_.Timeout,
                          .ResponseHeaderTimeout = opts_.ResponseHeaderTimeout,
                          .StallTimeout = opts_.StallTimeout},
                         Clock::now());
  if (curl_multi_add_handle(slot_->multi, e) != CURLM_OK) return Fail("curl: cannot start transfer");
  added_ = true;
  CURLM* m = slot_->multi;
  reg_ = ctx_.OnDone([m] { curl_multi_wakeup(m); });
  if (opts_.Control) ctlReg_ = opts_.Control->Watch([m] { curl_multi_wakeup(m); });
  return {};
}

Status Transfer::AwaitHeaders() {
  auto st = pump([this] { return headers_done_; });
  if (!st) return Wrapped(Sprintf("%s %s", methodWord(method_), url_), st.error());
  if (!headers_done_) {
    // Finished without a complete answer.
    return Fail(Errorf("%s %s: empty response", methodWord(method_), url_));
  }
  return {};
}

Result<std::string_view> Transfer::Next() {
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

Status Transfer::Stream(const std::function<Status(std::string_view)>& sink) {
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

void Transfer::Consume(size_t n) {
  off_ += n;
  if (off_ == buf_.size()) {
    buf_.clear();
    off_ = 0;
  }
}

void Transfer::setProxy(CURL* e, const std::string& scheme, const std::string& host) {
  // libcurl reads https_proxy/HTTPS_PROXY, http_proxy and no_proxy/NO_PROXY
  // itself; it leaves out the upper-case HTTP_PROXY, which the usual
  // convention honours. Loopback addresses are never proxied.
  if (isLoopbackHost(host)) {
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    return;
  }
  if (EqualFoldASCII(scheme, "http") && platform::Getenv("http_proxy").empty()) {
    std::string p = platform::Getenv("HTTP_PROXY");
    if (!p.empty()) curl_easy_setopt(e, CURLOPT_PROXY, p.c_str());
  }
}

bool Transfer::headerBlockDone() {
  // libcurl has parsed the status line and stored the header fields of the
  // block that just ended (CURLH_HEADER: the response's own, not those of an
  // informational 1xx answer, a proxy's CONNECT or the trailers).
  CURL* e = slot_->easy;
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  curl_header* location = nullptr;
  bool redirect = isRedirectStatus(code) &&
                  curl_easy_header(e, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
  if (redirect) {
    // libcurl follows it once this block ends, unless it is refused here.
    redirect_err_ = checkRedirect(std::string(trimOWS(location->value)));
    return !redirect_err_;
  }
  // An informational answer: the final response is still to come.
  if (code >= 200) takeResponse();
  return true;
}

std::optional<Error> Transfer::checkRedirect(const std::string& location) const {
  char* cur = nullptr;
  curl_easy_getinfo(slot_->easy, CURLINFO_EFFECTIVE_URL, &cur);
  std::string from = cur != nullptr ? cur : url_;
  Target src = parseTarget(from);
  Target dst = parseTarget(from, &location);
  // One that does not resolve is left to libcurl, which fails it; over https
  // the protocol lock holds in any case.
  if (!dst.ok) return std::nullopt;
  if (began_https_ && dst.scheme != "https") {
    return Errorf("redirect to %s refused: the request began over https", dst.url);
  }
  // libcurl sends the body again on a 307 or 308; whatever the status, a
  // request with a body is never led to another host in the clear.
  bool sameOrigin = src.ok && src.scheme == dst.scheme && src.host == dst.host && src.port == dst.port;
  if (has_body_ && dst.scheme != "https" && !sameOrigin) {
    return Errorf("redirect to %s refused: a request with a body is not sent to another host over http", dst.url);
  }
  return std::nullopt;
}

void Transfer::takeResponse() {
  CURL* e = slot_->easy;
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  status_ = static_cast<int>(code);
  header_ = Header();
  // libcurl leaves the line's carriage return in an empty value; trimming makes
  // every value free of surrounding white space.
  for (curl_header* h = nullptr; (h = curl_easy_nextheader(e, CURLH_HEADER, -1, h)) != nullptr;) {
    header_.Add(trimOWS(h->name), trimOWS(h->value));
  }
  char* url = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url);
  final_url_ = url != nullptr ? url : url_;
  headers_done_ = true;
}

size_t Transfer::onHeader(char* data, size_t size, size_t n, void* self_) {
  auto* self = static_cast<Transfer*>(self_);
  std::string_view line(data, size * n);
  self->clock_.Activity(Clock::now());
  // The empty line ends a header block; the status line and the fields are
  // read from libcurl's own record of them.
  if (!line.starts_with("HTTP/") && trimOWS(line).empty() && !self->headerBlockDone()) {
    return 0;  // a refused redirect: the transfer ends with redirect_err_
  }
  return line.size();
}

int Transfer::onSocket(void* self_, curl_socket_t fd, curlsocktype purpose) {
  auto* self = static_cast<Transfer*>(self_);
  if (purpose == CURLSOCKTYPE_IPCXN && self->rcvbuf_ > 0) {
    (void)platform::SetReceiveBuffer(static_cast<int>(fd), self->rcvbuf_);
  }
  return CURL_SOCKOPT_OK;
}

size_t Transfer::onWrite(char* data, size_t size, size_t n, void* self_) {
  auto* self = static_cast<Transfer*>(self_);
  size_t len = size * n;
  if (!self->headers_done_) self->takeResponse();
  if (self->opts_.Control && len > 0) {
    // The limit and the pause: libcurl hands the same bytes again after the
    // handle is let go.
    auto now = Clock::now();
    if (self->opts_.Control->Wait(now) > Clock::duration::zero()) {
      self->held_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->opts_.Control->Took(len, now);
  }
  if (self->direct_ && self->buffered() == 0) {
    self->clock_.Activity(Clock::now());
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
  self->clock_.Activity(Clock::now());
  return len;
}

template <class Pred>
Status Transfer::pump(Pred ready) {
  CURLM* m = slot_->multi;
  while (true) {
    if (ready()) return {};
    if (finished_) {
      if (redirect_err_) return Fail(*redirect_err_);
      if (result_ != CURLE_OK) {
        std::string msg = errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(result_);
        while (!msg.empty() && msg.back() == '\n') msg.pop_back();
        return Fail(msg);
      }
      return {};
    }
    if (ctx_.Done()) return Fail(*ctx_.Err());
    auto now = Clock::now();
    if (!headers_done_) {
      curl_off_t sent = 0;
      curl_easy_getinfo(slot_->easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
      clock_.Sent(std::chrono::microseconds(sent));
    }
    // Time held back by the limit or the pause is no stall.
    auto next = clock_.Check(now, headers_done_, paused_ || held_);
    if (!next) return Fail(next.error());
    int waitMs = -1;
    if (held_) {
      auto wait = opts_.Control->Wait(now);
      if (wait == Clock::duration::zero()) {
        held_ = false;
        clock_.Activity(now);
        // May hand the held bytes over at once (and be held again).
        curl_easy_pause(slot_->easy, paused_ ? CURLPAUSE_RECV : CURLPAUSE_CONT);
        continue;
      }
      if (wait != Clock::duration::max()) {
        waitMs = static_cast<int>(std::min<int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 1000));
      }
    }
    if (paused_ && buffered() == 0) {
      // The reader has taken everything: let the body flow again.
      paused_ = false;
      clock_.Activity(now);
      curl_easy_pause(slot_->easy, CURLPAUSE_CONT);
      continue;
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
    int timeout = TransferClock::WaitMillis(*next, Clock::now());
    if (waitMs >= 0) timeout = std::min(timeout, waitMs);
    curl_multi_poll(m, nullptr, 0, timeout, nullptr);
  }
}

}  // namespace orvane::net
