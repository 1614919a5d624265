// Servers on 127.0.0.1 for tests of code that downloads: nginx serving a folder
// (optionally over TLS with HTTP/2, with extra location blocks), and a small
// in-process server whose handlers misbehave on purpose (stall, drop, delay).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace orvane::net::testing {

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// nginx serving root (its own prefix folder under a temporary folder) until the
// object goes. extra_locations is pasted into the server block.
class Nginx {
 public:
  struct Config {
    std::string root;             // folder served at "/"
    std::string extra;            // more directives inside server { }
    bool tls = false;             // HTTPS + HTTP/2 with a fresh self-signed certificate
    // Every request logged to accessLog() as one JSON object a line: method,
    // uri, status, range, ifRange, ifNoneMatch, acceptEncoding, protocol,
    // bytes (body bytes sent), encoding (Content-Encoding sent).
    bool accessLog = false;
  };
  explicit Nginx(Config cfg);
  ~Nginx();
  Nginx(const Nginx&) = delete;

  // "http://127.0.0.1:PORT" (or https); no trailing slash.
  const std::string& base() const { return base_; }
  // The certificate to trust (PEM) when tls is on.
  const std::string& cert() const { return cert_; }
  bool ok() const { return ok_; }
  // The prefix folder: nginx.conf, logs/.
  const std::string& dir() const { return dir_; }
  // The access log's path when Config.accessLog is on.
  std::string accessLog() const { return dir_ + "/logs/access.log"; }

 private:
  std::string dir_;
  std::string base_;
  std::string cert_;
  bool ok_ = false;
};

// An in-process HTTP server on 127.0.0.1 whose handlers the test writes.
class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  httplib::Server& http() { return *srv_; }
  // Adds GET path answering "{}" as JSON only after delay: a server too slow
  // for the caller's deadline.
  void AddSlowJSON(const std::string& path, std::chrono::milliseconds delay);
  // Starts listening (after the handlers are set).
  void Start();
  std::string base() const;

 private:
  std::unique_ptr<httplib::Server> srv_;
  int port_ = 0;
  std::thread th_;
};

// A server on 127.0.0.1 that answers each request with bytes written by the test,
// chosen by the request's path, exactly as given (status lines, informational
// answers, odd spacing), and then closes the connection. For what a real server
// may send that nginx and cpp-httplib do not.
class RawServer {
 public:
  // answers: path ("/a") -> the whole response, status line included.
  explicit RawServer(std::map<std::string, std::string> answers);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  std::string base() const;

 private:
  void serve();
  std::map<std::string, std::string> answers_;
  int fd_ = -1;
  int port_ = 0;
  std::thread th_;
};

}  // namespace orvane::net::testing
