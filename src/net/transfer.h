// One HTTP exchange on a libcurl easy handle: the handle's set-up, the response
// status and headers as libcurl records them, the body buffered for the reader
// (the transfer pauses while the reader is behind) or handed straight to a sink,
// and the time limits. Internal to net; callers use Client and Response.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "net/client.h"
#include "net/control.h"
#include "net/transfer_clock.h"

namespace orvane::net {

// A multi handle with its own easy handle; the easy handle keeps its
// connections between transfers.
struct Slot {
  Slot();
  ~Slot();
  Slot(const Slot&) = delete;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::chrono::steady_clock::time_point idle_since;
};

// The idle slots of one client, for reuse by its next transfers.
class SlotPool {
 public:
  explicit SlotPool(std::chrono::seconds max_idle) : max_idle_(max_idle) {}
  // An idle slot, or a new one. Slots idle longer than max_idle are dropped.
  std::unique_ptr<Slot> Acquire();
  void Release(std::unique_ptr<Slot> s);

 private:
  const std::chrono::seconds max_idle_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Slot>> idle_;  // guarded by mu_
};

// One request on its own multi handle, driven by the thread that reads it;
// cancelling the Context wakes the handle.
class Transfer {
 public:
  Transfer(const Context& ctx, const Options& opts, std::shared_ptr<SlotPool> pool);
  ~Transfer();
  Transfer(const Transfer&) = delete;

  // Sets up the easy handle for req (whose header is sent as is) and starts it.
  Status Start(const Request& req);
  // Drives the transfer until the final response's headers are in (redirects
  // followed); errors name the request.
  Status AwaitHeaders();

  int status() const { return status_; }
  const Header& header() const { return header_; }
  // The address of the final response, after every redirect.
  const std::string& url() const { return final_url_; }

  // Bytes available to the reader, waiting for them when none are; empty at the
  // end of the body. A failure sticks.
  Result<std::string_view> Next();
  // The reader took n bytes of what Next gave.
  void Consume(size_t n);
  // Hands the rest of the body to sink as it arrives, without buffering it.
  Status Stream(const std::function<Status(std::string_view)>& sink);

 private:
  size_t buffered() const { return buf_.size() - off_; }
  // scheme and host: of the request's address, lower-case.
  void setProxy(CURL* e, const std::string& scheme, const std::string& host);
  // At the end of a response's header block: whether it is the final response,
  // and if so its status and header fields; false for a redirect that is
  // refused (redirect_err_ says why).
  bool headerBlockDone();
  // Why a redirect to location (as sent, relative to the current address) may
  // not be followed, or nothing: a request that began over https goes only to
  // https, and a request with a body never to another host over http.
  std::optional<Error> checkRedirect(const std::string& location) const;
  // Takes the status and header fields of the response now in libcurl's record.
  void takeResponse();
  static size_t onHeader(char* data, size_t size, size_t n, void* self);
  static size_t onWrite(char* data, size_t size, size_t n, void* self);
  static int onSocket(void* self, curl_socket_t fd, curlsocktype purpose);
  template <class Pred>
  Status pump(Pred ready);

  Context ctx_;
  Options opts_;
  std::shared_ptr<SlotPool> pool_;
  std::unique_ptr<Slot> slot_;
  bool added_ = false;
  Context::Registration reg_;
  TransferControl::Registration ctlReg_;
  // Body bytes held back by the control (limit or pause): the handle is
  // paused until the control lets them in.
  bool held_ = false;
  int rcvbuf_ = 0;  // socket receive buffer of a limited transfer
  curl_slist* hdrs_ = nullptr;
  std::string method_, url_;
  bool began_https_ = false;
  bool has_body_ = false;
  std::optional<Error> redirect_err_;
  std::string final_url_;
  char errbuf_[CURL_ERROR_SIZE];

  int status_ = 0;
  Header header_;
  bool headers_done_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;

  std::string buf_;
  size_t off_ = 0;
  bool paused_ = false;
  TransferClock clock_;
  std::optional<Error> sticky_;
  const std::function<Status(std::string_view)>* direct_ = nullptr;
  std::optional<Error> sink_err_;
};

}  // namespace orvane::net
