/*
 * Keeps the development server's injected answers and request log behind one mutex, and exposes
 * them over /_control routes. Answers parsed by Fault::FromJSON are queued per path by AddFaults
 * and handed out one per request by TakeFault; FaultsJSON reports what is still queued. A request
 * calls Begin to get a sequence number and be counted in flight, then Append when it is done.
 * WaitIdle lets the log reader wait for those requests, and LogJSON returns the entries after a
 * given seq. Stop sets stopped_ and wakes every Sleep.
 */
#include "devserver/control.h"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>

#include "core/format.h"

namespace orvane::devserver {
namespace {

struct KindName {
  Fault::Kind kind;
  const char* name;
};
// Both name lookups use this table, so a kind needs one entry here to be both accepted by FromJSON
// and named by KindName.
constexpr KindName kKinds[] = {
    {Fault::Kind::kOk, "ok"},       {Fault::Kind::kStatus, "status"},
    {Fault::Kind::kPause, "pause"}, {Fault::Kind::kTrickle, "trickle"},
    {Fault::Kind::kDrop, "drop"},   {Fault::Kind::kCorrupt, "corrupt"},
    {Fault::Kind::kDelay, "delay"},  {Fault::Kind::kIgnoreRange, "ignoreRange"},
};

Result<int64_t> nonNegative(const nlohmann::json& j, const char* key, int64_t def) {
  auto it = j.find(key);
  // A missing key or an explicit null gives def. Floats, strings and negatives are refused: {"ms":
  // -5} and {"ms": 1.5} both fail.
  if (it == j.end() || it->is_null()) return def;
  if (!it->is_number_integer() || it->get<int64_t>() < 0) {
    return Fail(std::string("fault: \"") + key + "\" must be a non-negative integer");
  }
  return it->get<int64_t>();
}

}  // namespace

const char* Fault::KindName() const {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  // Reached only for a kind with no entry in kKinds.
  return "?";
}

Result<Fault> Fault::FromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return Fail("fault: each answer must be an object");
  auto kindIt = j.find("kind");
  if (kindIt == j.end() || !kindIt->is_string()) return Fail("fault: \"kind\" missing");
  Fault f;
  bool known = false;
  for (const auto& k : kKinds) {
    // The match is exact text, so "Status" is an unknown kind.
    if (*kindIt == k.name) {
      f.kind = k.kind;
      known = true;
    }
  }
  if (!known) return Fail("fault: unknown kind " + kindIt->get<std::string>());
  // Every numeric field is read for every kind, so a bad value is refused even where its kind
  // ignores it.
  f.ms = TRY(nonNegative(j, "ms", 0));
  f.after = TRY(nonNegative(j, "after", 0));
  f.at = TRY(nonNegative(j, "at", 0));
  f.count = TRY(nonNegative(j, "count", 1));
  if (f.kind == Kind::kStatus) {
    // status defaults to 0 here, so a status answer without "status" fails the 100..599 check.
    // Body and headers are optional, but a header value that is not a string is an error.
    f.status = static_cast<int>(TRY(nonNegative(j, "status", 0)));
    if (f.status < 100 || f.status > 599) return Fail("fault: \"status\" must be 100..599");
    if (auto b = j.find("body"); b != j.end() && b->is_string()) f.body = *b;
    if (auto h = j.find("headers"); h != j.end() && h->is_object()) {
      for (const auto& [k, v] : h->items()) {
        if (!v.is_string()) return Fail("fault: header values must be strings");
        f.headers[k] = v.get<std::string>();
      }
    }
  }
  // These kinds wait ms, so zero is refused: {"kind":"pause"} fails even though "ms" was simply
  // left out.
  if ((f.kind == Kind::kTrickle || f.kind == Kind::kPause || f.kind == Kind::kDelay) && f.ms == 0) {
    return Fail(std::string("fault: ") + f.KindName() + " needs \"ms\"");
  }
  return f;
}

nlohmann::json Fault::ToJSON() const {
  nlohmann::json j = {{"kind", KindName()}};
  // Only the fields that the kind uses are written.
  switch (kind) {
    case Kind::kStatus:
      j["status"] = status;
      if (!body.empty()) j["body"] = body;
      if (!headers.empty()) j["headers"] = headers;
      break;
    case Kind::kPause:
      j["after"] = after;
      j["ms"] = ms;
      break;
    case Kind::kDrop:
      j["after"] = after;
      break;
    case Kind::kCorrupt:
      j["at"] = at;
      j["count"] = count;
      break;
    case Kind::kTrickle:
    case Kind::kDelay:
      j["ms"] = ms;
      break;
    case Kind::kOk:
    case Kind::kIgnoreRange:
      break;
  }
  return j;
}

nlohmann::json LogEntry::ToJSON() const {
  nlohmann::json j = {{"seq", seq},         {"time", time},     {"start", start},   {"method", method},
                      {"path", path},       {"query", query},   {"status", status},
                      {"bytes", bytes},     {"tls", tls},       {"dropped", dropped},
                      {"fault", fault},     {"ifNoneMatch", ifNoneMatch},
                      {"userAgent", userAgent}, {"accept", accept},
                      {"cacheControl", cacheControl}, {"range", range},
                      {"acceptEncoding", acceptEncoding}, {"contentEncoding", contentEncoding}};
  // body is left out for requests whose body was not kept.
  if (!body.is_null()) j["body"] = body;
  return j;
}

void Control::AddFaults(const std::string& path, std::vector<Fault> answers) {
  std::lock_guard lock(mu_);
  // Answers are appended to any already queued for the path, so two posts for one path are
  // consumed in the order they were posted.
  auto& q = faults_[path];
  for (auto& f : answers) q.push_back(std::move(f));
}

std::optional<Fault> Control::TakeFault(const std::string& path) {
  std::lock_guard lock(mu_);
  auto take = [&](std::deque<Fault>& q) {
    Fault f = std::move(q.front());
    q.pop_front();
    return f;
  };
  // An exact key with answers left wins. An exact key whose queue is empty falls through to the
  // prefixes.
  if (auto it = faults_.find(path); it != faults_.end() && !it->second.empty()) {
    return take(it->second);
  }
  // The longest matching prefix.
  std::deque<Fault>* best = nullptr;
  size_t bestLen = 0;
  for (auto& [key, q] : faults_) {
    if (q.empty() || key.empty() || key.back() != '*') continue;
    std::string_view prefix(key.data(), key.size() - 1);
    if (path.starts_with(prefix) && (best == nullptr || prefix.size() > bestLen)) {
      best = &q;
      bestLen = prefix.size();
    }
  }
  if (best != nullptr) return take(*best);
  return std::nullopt;
}

nlohmann::json Control::FaultsJSON() const {
  std::lock_guard lock(mu_);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [path, q] : faults_) {
    // Paths whose queues are used up stay in the map and are skipped here.
    if (q.empty()) continue;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : q) list.push_back(f.ToJSON());
    out[path] = list;
  }
  return {{"faults", out}};
}

void Control::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

int64_t Control::Begin() {
  std::lock_guard lock(mu_);
  // Sequence numbers start at 1, so 0 stays free to mean a request that never called Begin.
  inFlight_++;
  return nextSeq_++;
}

void Control::Append(LogEntry e) {
  e.time = FormatRFC3339UTCMillis(std::chrono::system_clock::now());
  {
    std::lock_guard lock(mu_);
    // An entry without a seq gets the next number now and was never counted in flight. An entry
    // from Begin ends its in-flight count instead.
    if (e.seq == 0) {
      e.seq = nextSeq_++;
    } else if (inFlight_ > 0) {
      inFlight_--;
    }
    // upper_bound keeps log_ sorted by seq. A request that began earlier but finished later is
    // inserted before entries with higher numbers, so LogJSON lists requests in arrival order.
    auto at = std::upper_bound(log_.begin(), log_.end(), e.seq,
                               [](int64_t s, const LogEntry& x) { return s < x.seq; });
    log_.insert(at, std::move(e));
  }
  // Notified after the lock is released, so a woken WaitIdle can take mu_ at once.
  idleCv_.notify_all();
}

void Control::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // Returns once nothing is in flight or stopped_ is set, or at the latest after limit; a log
  // reader therefore waits at most limit.
  idleCv_.wait_for(lock, limit, [&] { return inFlight_ == 0 || stopped_; });
}

nlohmann::json Control::LogJSON(int64_t since) const {
  std::lock_guard lock(mu_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : log_) {
    if (e.seq > since) list.push_back(e.ToJSON());
  }
  return {{"requests", list}};
}

void Control::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

bool Control::Sleep(int64_t ms) const {
  std::unique_lock lock(mu_);
  // wait_for with a predicate returns the predicate's value, which is true when stopped_ was set
  // before ms passed. Negating it gives true for a full sleep. A zero or negative ms returns at
  // once.
  return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped_; });
}

void Control::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  stopCv_.notify_all();
}

bool Control::Stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

void AddControlRoutes(httplib::Server& s, Control& control) {
  s.Get("/_control/log", [&control](const httplib::Request& req, httplib::Response& res) {
    int64_t since = 0;
    // A since that is not a number reads as 0 and gives the whole log; since=5 gives entries 6 and
    // later.
    if (req.has_param("since")) since = std::atoll(req.get_param_value("since").c_str());
    // Waiting first lets requests that were answered but not yet appended reach the log. After two
    // seconds the log is returned as it is.
    control.WaitIdle(std::chrono::seconds(2));
    res.set_content(control.LogJSON(since).dump(), "application/json");
  });
  s.Delete("/_control/log", [&control](const httplib::Request&, httplib::Response& res) {
    control.ClearLog();
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  s.Get("/_control/faults", [&control](const httplib::Request&, httplib::Response& res) {
    res.set_content(control.FaultsJSON().dump(), "application/json");
  });
  s.Delete("/_control/faults", [&control](const httplib::Request&, httplib::Response& res) {
    control.ClearFaults();
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  s.Post("/_control/faults", [&control](const httplib::Request& req, httplib::Response& res) {
    auto fail = [&](const std::string& why) {
      res.status = 400;
      res.set_content(nlohmann::json({{"error", why}}).dump(), "application/json");
    };
    // Parsing without exceptions yields a discarded value on bad JSON, which fails the is_object
    // check and gets the 400 answer.
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string() ||
        !j.contains("answers") || !j["answers"].is_array()) {
      return fail(R"(want {"path": "/...", "answers": [{"kind": ...}, ...]})");
    }
    std::vector<Fault> answers;
    // Every answer is checked before any is queued, so one bad answer leaves the queues unchanged.
    for (const auto& a : j["answers"]) {
      auto f = Fault::FromJSON(a);
      if (!f) return fail(f.error().message());
      answers.push_back(std::move(*f));
    }
    // The reply is the whole queue state after the addition.
    control.AddFaults(j["path"], std::move(answers));
    res.set_content(control.FaultsJSON().dump(), "application/json");
  });
  s.Post("/_control/clear", [&control](const httplib::Request&, httplib::Response& res) {
    control.ClearFaults();
    control.ClearLog();
    res.set_content(R"({"status":"ok"})", "application/json");
  });
}

}  // namespace orvane::devserver
