#include "shell/harness.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "core/debuglog.h"
#include "core/format.h"
#include "platform/platform.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/helpers.h"

namespace orvane::shell {

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// One connected event stream.
struct Listener {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;  // guarded by mu
  bool closed = false;            // guarded by mu
};

// 128 bits from the system's cryptographic generator, as 32 hex digits.
Result<std::string> newToken() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return Fail("harness: no random token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Who may talk to the harness: requests naming it in their Host, from its own
// origin when they carry one, and, for its endpoints, with the run's token.
struct Gate {
  std::string token;
  std::vector<std::string> hosts;    // "127.0.0.1:PORT", "localhost:PORT", ... (lower case)
  std::vector<std::string> origins;  // "http://" + each of hosts

  void allow(const std::string& host, int port) {
    std::string h = lower(host) + ":" + std::to_string(port);
    if (std::find(hosts.begin(), hosts.end(), h) != hosts.end()) return;
    hosts.push_back(h);
    origins.push_back("http://" + h);
  }
  bool tokenMatches(const std::string& given) const {
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
  }
  // Why req is refused, or "" when it may pass.
  std::string refusal(const httplib::Request& req) const {
    const std::string host = lower(req.get_header_value("Host"));
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return "forbidden: unknown Host\n";
    if (req.has_header("Origin") &&
        std::find(origins.begin(), origins.end(), lower(req.get_header_value("Origin"))) == origins.end()) {
      return "forbidden: foreign Origin\n";
    }
    // The page's files are the same for everyone; the endpoints are the run's.
    if (req.path.starts_with("/_")) {
      const std::string given =
          req.has_header("X-Orvane-Token") ? req.get_header_value("X-Orvane-Token") : req.get_param_value("token");
      if (!tokenMatches(given)) return "forbidden: no valid token\n";
    }
    return "";
  }
};

}  // namespace

struct HarnessHost::Impl : Window {
  std::string listen;
  Gate gate;
  httplib::Server srv;
  App* app = nullptr;
  CancelContext life{Context::Background()};

  std::mutex mu;
  std::vector<std::shared_ptr<Listener>> listeners;  // guarded by mu
  // Number of events sent so far (guarded by mu). Every event frame carries
  // its number and every call answer the count at its end, so that the page's
  // runtime hands out an answer only after the events sent before it, as the
  // desktop window does with its one ordered channel.
  int64_t events = 0;
  // What the window was asked to do (guarded by mu).
  int minimised = 0, shown = 0, quits = 0;
  std::vector<std::string> opened;
  std::vector<Json> dialogs;
  bool closed = false;

  // Serialises closing with the start and end of Run: after it, close does
  // nothing.
  std::mutex closeMu;
  bool stopping = false;  // the run is ending or was asked to before it served (guarded by closeMu)
  bool serving = false;   // Run has passed its last check of stopping (guarded by closeMu)
  bool ended = false;     // guarded by closeMu
  std::atomic<bool> listenDone{false};  // listen_after_bind has returned
  std::thread stopper;                  // stops the server; joined by Run (guarded by closeMu)

  void print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  // --- Window.
  void Emit(const std::string& name, const Json& payload) override {
    std::lock_guard<std::mutex> l(mu);
    std::string frame = "data: " + Json{{"name", name}, {"payload", payload}, {"seq", ++events}}.dump() + "\n\n";
    for (auto& li : listeners) {
      std::lock_guard<std::mutex> ll(li->mu);
      li->queue.push_back(frame);
      li->cv.notify_all();
    }
  }
  std::string Question(const std::string& title, const std::string& message, const std::string& button) override {
    auto policy = platform::LookupEnv("ORVANE_HARNESS_CONFIRM");
    std::string label = policy ? *policy : button;
    std::lock_guard<std::mutex> l(mu);
    dialogs.push_back({{"type", "question"}, {"title", title}, {"message", message}, {"button", button},
                       {"answer", label}});
    print(Sprintf("harness: question %q -> %q", title, label));
    return label;
  }
  void Info(const std::string& title, const std::string& message) override {
    std::lock_guard<std::mutex> l(mu);
    dialogs.push_back({{"type", "info"}, {"title", title}, {"message", message}});
    print(Sprintf("harness: info %q", title));
  }
  void Minimise() override {
    std::lock_guard<std::mutex> l(mu);
    minimised++;
  }
  void Show() override {
    std::lock_guard<std::mutex> l(mu);
    shown++;
  }
  void Quit() override {
    {
      std::lock_guard<std::mutex> l(mu);
      quits++;
    }
    close();
  }
  // One primary screen as ORVANE_HARNESS_SCREEN describes it ("1920x1080@100"),
  // else none.
  std::vector<Screen> Screens() override {
    auto text = platform::LookupEnv("ORVANE_HARNESS_SCREEN");
    if (!text) return {};
    auto s = ParseScreen(*text);
    if (!s) return {};
    return {*s};
  }
  void OpenURL(const std::string& url) override {
    std::lock_guard<std::mutex> l(mu);
    opened.push_back(url);
    print(Sprintf("harness: open %q", url));
  }

  // Closes like a window: the before-close callback may keep it open.
  void close() {
    std::lock_guard<std::mutex> c(closeMu);
    if (ended || stopping) return;
    if (app != nullptr && app->BeforeClose()) return;
    end();
  }

  // Ends the run without asking the before-close callback.
  void stop() {
    std::lock_guard<std::mutex> c(closeMu);
    if (ended) return;
    end();
  }

  // Closes the event streams and stops the server (called with closeMu held).
  void end() {
    if (stopping) return;
    stopping = true;
    {
      std::lock_guard<std::mutex> l(mu);
      if (closed) return;
      closed = true;
      for (auto& li : listeners) {
        std::lock_guard<std::mutex> ll(li->mu);
        li->closed = true;
        li->cv.notify_all();
      }
    }
    // Before Run serves, it sees stopping and does not listen.
    if (!serving) return;
    // Stop from another thread: this may run on one of the server's own. The
    // server ignores a stop before it runs: wait for it to run (or to have
    // failed to).
    stopper = std::thread([this] {
      while (!srv.is_running() && !listenDone.load()) std::this_thread::sleep_for(5ms);
      srv.stop();
    });
  }

  Json windowState() {
    std::lock_guard<std::mutex> l(mu);
    return Json{{"minimised", minimised}, {"shown", shown}, {"quits", quits},
                {"opened", opened},       {"dialogs", dialogs}, {"listeners", listeners.size()}};
  }

  void routes() {
    srv.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::string why = gate.refusal(req);
      if (why.empty()) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content(why, "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    srv.Post("/_call", [this](const httplib::Request& req, httplib::Response& res) {
      Json in = Json::parse(req.body, nullptr, false);
      if (in.is_discarded() || !in.is_object() || !in.contains("name") || !in["name"].is_string()) {
        res.status = 400;
        res.set_content("bad call\n", "text/plain");
        return;
      }
      const std::string name = in["name"].get<std::string>();
      auto r = Dispatch(*app, name, in.value("args", Json::array()));
      if (!r) {
        res.status = 400;
        res.set_content(r.error().message(), "text/plain");
        return;
      }
      int64_t seq;
      {
        std::lock_guard<std::mutex> l(mu);
        seq = events;
      }
      res.set_content(Json{{"id", in.value("id", Json())}, {"result", *r}, {"seq", seq}}.dump(), "application/json");
    });
    srv.Post("/_window", [this](const httplib::Request& req, httplib::Response& res) {
      Json in = Json::parse(req.body, nullptr, false);
      std::string action = in.is_object() ? in.value("action", "") : "";
      if (action == "minimise") {
        Minimise();
      } else if (action == "quit") {
        // The page's close button: the same way as Quit.
        Quit();
      } else if (action == "openURL" && in.contains("url") && in["url"].is_string()) {
        std::string url = in["url"].get<std::string>();
        if (webAddress(url)) OpenURL(std::string(TrimSpace(url)));
      } else {
        res.status = 400;
        return;
      }
      res.set_content("{}", "application/json");
    });
    srv.Get("/_window", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(windowState().dump(), "application/json");
    });
    srv.Post("/_emit", [this](const httplib::Request& req, httplib::Response& res) {
      // For tests that drive the page with events of parts not yet built.
      Json in = Json::parse(req.body, nullptr, false);
      if (in.is_discarded() || !in.is_object() || !in.contains("name")) {
        res.status = 400;
        return;
      }
      app->emit(in["name"].get<std::string>(), in.value("payload", Json()));
      res.set_content("{}", "application/json");
    });
    srv.Get("/_events", [this](const httplib::Request&, httplib::Response& res) {
      auto li = std::make_shared<Listener>();
      {
        std::lock_guard<std::mutex> l(mu);
        // The count so far first: the stream starts after those events.
        li->queue.push_back("data: " + Json{{"seq", events}}.dump() + "\n\n");
        listeners.push_back(li);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [li](size_t, httplib::DataSink& sink) {
            std::unique_lock<std::mutex> l(li->mu);
            li->cv.wait_for(l, 1s, [&] { return !li->queue.empty() || li->closed; });
            if (li->closed) {
              sink.done();
              return true;
            }
            std::deque<std::string> out;
            out.swap(li->queue);
            l.unlock();
            if (out.empty()) out.push_back(": ping\n\n");  // finds closed connections
            for (const auto& f : out) {
              if (!sink.write(f.data(), f.size())) return false;
            }
            return true;
          },
          [this, li](bool) {
            std::lock_guard<std::mutex> l(mu);
            std::erase(listeners, li);
          });
    });
    // The page itself; registered last so that the routes above win.
    srv.Get(R"(/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      const assets::Asset* a = assets::Route(req.path, assets::kHarnessRuntime);
      if (a == nullptr) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
      }
      res.set_header("Content-Security-Policy", assets::kContentSecurityPolicy);
      // The page's address holds the token: never send it on.
      res.set_header("Referrer-Policy", "no-referrer");
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::string(a->data), std::string(a->mime));
    });
  }
};

HarnessHost::HarnessHost(std::string listen) : impl_(std::make_unique<Impl>()) { impl_->listen = std::move(listen); }
HarnessHost::~HarnessHost() = default;

void HarnessHost::RequestClose() { impl_->close(); }
void HarnessHost::Stop() { impl_->stop(); }

Status HarnessHost::Run(const WindowOptions& opts, App& app) {
  Impl& h = *impl_;
  {
    std::lock_guard<std::mutex> c(h.closeMu);
    if (h.stopping) return {};
  }
  auto token = newToken();
  if (!token) return Fail(token.error());
  h.gate.token = *token;
  h.app = &app;
  h.routes();
  std::string host = "127.0.0.1";
  int port = 0;
  if (!h.listen.empty()) {
    size_t colon = h.listen.rfind(':');
    host = h.listen.substr(0, colon);
    if (colon != std::string::npos) port = std::atoi(h.listen.c_str() + colon + 1);
    if (host.empty()) host = "127.0.0.1";
  }
  if (port == 0) {
    port = h.srv.bind_to_any_port(host);
    if (port <= 0) return Fail(Sprintf("harness: cannot listen on %s", host));
  } else if (!h.srv.bind_to_port(host, port)) {
    return Fail(Sprintf("harness: cannot listen on %s:%d", host, port));
  }
  h.gate.allow("127.0.0.1", port);
  h.gate.allow("localhost", port);
  h.gate.allow(host, port);
  h.print(Sprintf("harness: http://%s:%d/?token=%s", host, port, h.gate.token));
  h.print(Sprintf("harness: window %q %dx%d", opts.title, opts.width, opts.height));
  app.Startup(WindowContext{&h, h.life.ctx()});
  bool serve;
  {
    std::lock_guard<std::mutex> c(h.closeMu);
    serve = !h.stopping;
    h.serving = true;
  }
  if (serve) h.srv.listen_after_bind();
  h.listenDone = true;
  {
    // The server's threads have ended with it; nothing reaches the App after
    // Run.
    std::lock_guard<std::mutex> c(h.closeMu);
    h.ended = true;
    if (h.stopper.joinable()) h.stopper.join();
  }
  h.life.Cancel();
  app.Shutdown();
  return {};
}

}  // namespace orvane::shell
