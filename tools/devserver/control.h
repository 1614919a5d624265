// The test-control state of the development server: injected faults per path
// (a queue of answers consumed one per request) and the log of requests, and
// the control API's routes that read and change them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace orvane::devserver {

// One injected answer.
struct Fault {
  enum class Kind { kOk, kStatus, kPause, kTrickle, kDrop, kCorrupt, kDelay, kIgnoreRange };
  Kind kind = Kind::kOk;
  int status = 0;                              // kStatus
  std::string body;                            // kStatus
  std::map<std::string, std::string> headers;  // kStatus
  int64_t after = 0;                           // kPause, kDrop: body bytes sent first
  int64_t at = 0;                              // kCorrupt: first corrupted byte
  int64_t count = 1;                           // kCorrupt: bytes corrupted
  int64_t ms = 0;                              // kPause, kTrickle, kDelay

  // Reads {"kind": ..., ...}; unknown kinds and bad values are errors.
  static Result<Fault> FromJSON(const nlohmann::json& j);
  nlohmann::json ToJSON() const;
  const char* KindName() const;
};

// One received request as the log keeps it.
struct LogEntry {
  int64_t seq = 0;  // from Control::Begin; 0 for requests that did not begin
  std::string time;   // RFC 3339, UTC, milliseconds: when the answer was sent
  std::string start;  // the same, when the request arrived (empty when unknown)
  std::string method, path, query;
  int status = 0;
  int64_t bytes = 0;  // body bytes sent
  bool tls = false;
  bool dropped = false;
  std::string fault;  // kind of the injected answer, empty when none
  std::string ifNoneMatch, userAgent, accept, cacheControl, range;
  std::string acceptEncoding, contentEncoding;  // asked for, and answered with
  nlohmann::json body;  // JSON request bodies (without any password), else null
  nlohmann::json ToJSON() const;
};

class Control {
 public:
  // Queues answers for path; a path ending in "*" matches every path that
  // begins with the text before it. Exact paths win over prefixes.
  void AddFaults(const std::string& path, std::vector<Fault> answers);
  // The next answer for path, if one is queued (and removes it).
  std::optional<Fault> TakeFault(const std::string& path);
  nlohmann::json FaultsJSON() const;
  void ClearFaults();

  // Requests between their start and their log entry; a reader of the log
  // waits for them so that an answered request is always in the log. Begin
  // gives the request's sequence number: the log is in the order requests
  // arrived, whatever the order their answers finished in.
  int64_t Begin();
  void Append(LogEntry e);
  void WaitIdle(std::chrono::milliseconds limit) const;
  // Entries with seq > since.
  nlohmann::json LogJSON(int64_t since) const;
  void ClearLog();

  // Sleeps for ms unless the server stops first; false when it stopped.
  bool Sleep(int64_t ms) const;
  void Stop();
  bool Stopped() const;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, std::deque<Fault>> faults_;
  std::vector<LogEntry> log_;
  int64_t nextSeq_ = 1;
  int64_t inFlight_ = 0;
  mutable std::condition_variable idleCv_;
  bool stopped_ = false;
  mutable std::condition_variable stopCv_;
};

// The control API on s (loopback clients only; the server's pre-routing
// handler refuses the others): POST/GET/DELETE /_control/faults, GET and
// DELETE /_control/log (?since=SEQ) and POST /_control/clear.
void AddControlRoutes(httplib::Server& s, Control& control);

}  // namespace orvane::devserver
