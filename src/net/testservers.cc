/*
 * Runs loopback servers for tests, each started by its constructor and stopped by its destructor.
 * FreePort asks the kernel for a port. Nginx writes a config into a fresh prefix folder,
 * optionally makes a self-signed certificate with openssl, starts nginx through the shell and
 * polls until it answers; teardown sends stop, waits for the pid file to go and removes the
 * folder. Server runs a cpp-httplib server on its own thread. RawServer answers one connection at
 * a time on one thread with canned bytes chosen by path.
 */
#include "net/testservers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace orvane::net::testing {

namespace fs = std::filesystem;

// Returns 0 when bind or getsockname fails; another process may take the port before the caller
// binds it.
int FreePort() {
  // Bound and closed at once: the kernel hands out a fresh ephemeral port.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  // Port 0 lets the kernel choose; getsockname reads back the port it picked.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

namespace {

std::string tempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp rewrites the six X's in place, so tmpl must be writable; an unset or empty TMPDIR
  // falls back to /tmp.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvane-nginx-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Widens mkdtemp's 0700 so processes of other users can enter and read the folder.
  fs::permissions(tmpl, fs::perms(0755));
  return tmpl;
}

// The http-level access_log directives: off, or JSON lines for tests to read.
std::string accessLogDirectives(bool on, const std::string& dir) {
  if (!on) return "  access_log off;\n";
  // escape=json makes nginx escape each value so every line parses as JSON; status and bytes are
  // numbers and stay unquoted.
  return "  log_format orvane_test escape=json '{\"method\":\"$request_method\",\"uri\":\"$request_uri\","
         "\"status\":$status,\"range\":\"$http_range\",\"ifRange\":\"$http_if_range\","
         "\"ifNoneMatch\":\"$http_if_none_match\",\"acceptEncoding\":\"$http_accept_encoding\","
         "\"protocol\":\"$server_protocol\",\"bytes\":$body_bytes_sent,"
         "\"encoding\":\"$sent_http_content_encoding\"}';\n"
         "  access_log " + dir + "/logs/access.log orvane_test;\n";
}

bool waitReachable(int port) {
  // Up to 200 tries: refused connections return quickly, so about 5 s of 25 ms sleeps; if every
  // connect times out instead, about 45 s.
  for (int i = 0; i < 200; i++) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(0, 200000);
    // Any answer (even TLS garbage read as an error after connect) will do; a
    // refused connection gives Error::Connection.
    auto r = c.Get("/");
    if (r || r.error() != httplib::Error::Connection) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

}  // namespace

// tempDir throws when no folder can be made; a failed openssl or nginx start returns early,
// leaving base_ empty and ok_ false.
Nginx::Nginx(Config cfg) {
  dir_ = tempDir();
  fs::create_directories(dir_ + "/logs");
  fs::create_directories(dir_ + "/tmp");
  int port = FreePort();
  std::string listen = std::to_string(port);
  std::string tls;
  if (cfg.tls) {
    cert_ = dir_ + "/cert.pem";
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                      dir_ + "/key.pem' -out '" + cert_ + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    // Both flags go on the one listen line, so TLS and HTTP/2 share the port.
    listen += " ssl http2";
    tls = "ssl_certificate " + cert_ + "; ssl_certificate_key " + dir_ + "/key.pem;\n";
  }
  std::ofstream conf(dir_ + "/nginx.conf");
  conf << "worker_processes 1;\n"
       << "pid " << dir_ << "/nginx.pid;\n"
       << "error_log " << dir_ << "/logs/error.log;\n"
       << "user root root;\n"
       << "events { worker_connections 256; }\n"
       << "http {\n"
       << accessLogDirectives(cfg.accessLog, dir_)
       << "  client_body_temp_path " << dir_ << "/tmp; proxy_temp_path " << dir_ << "/tmp;\n"
       << "  fastcgi_temp_path " << dir_ << "/tmp; uwsgi_temp_path " << dir_ << "/tmp;\n"
       << "  scgi_temp_path " << dir_ << "/tmp;\n"
       << "  default_type application/octet-stream;\n"
       << "  keepalive_requests 100000;\n"
       << "  sendfile on; tcp_nopush on;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << listen << ";\n"
       << "    " << tls << "    root " << cfg.root << ";\n"
       << cfg.extra << "\n"
       << "  }\n"
       << "}\n";
  conf.close();
  // -p roots nginx in dir_; its stderr goes to logs/start.log to show why a start failed.
  std::string cmd = "nginx -q -p '" + dir_ + "' -c '" + dir_ + "/nginx.conf' 2>'" + dir_ + "/logs/start.log'";
  if (std::system(cmd.c_str()) != 0) return;
  // base_ is set only once nginx has started; the destructor sends stop only when it is non-empty.
  base_ = std::string(cfg.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  ok_ = waitReachable(port);
}

Nginx::~Nginx() {
  std::string cmd = "nginx -q -p '" + dir_ + "' -c '" + dir_ + "/nginx.conf' -s stop 2>/dev/null";
  if (!base_.empty()) (void)std::system(cmd.c_str());
  // Wait for the master to go so the folder can be removed.
  for (int i = 0; i < 100 && fs::exists(dir_ + "/nginx.pid"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

Server::Server() : srv_(std::make_unique<httplib::Server>()) {
  // Idle keep-alive connections would hold up stop() for the default 5 s.
  srv_->set_keep_alive_timeout(1);
}

Server::~Server() {
  // stop makes listen_after_bind return, so the join below can finish.
  srv_->stop();
  if (th_.joinable()) th_.join();
}

void Server::AddSlowJSON(const std::string& path, std::chrono::milliseconds delay) {
  srv_->Get(path, [delay](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(delay);
    res.set_content("{}", "application/json");
  });
}

void Server::Start() {
  // Binding before the thread starts makes port_ known when Start returns; the loop then waits
  // until the server accepts.
  port_ = srv_->bind_to_any_port("127.0.0.1");
  th_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string Server::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

RawServer::RawServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address leaves port 0, so the kernel chooses; backlog 16.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("raw server: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  th_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  // Wakes the accept below, which then fails and ends the loop.
  shutdown(fd_, SHUT_RDWR);
  th_.join();
  // Closed only after the join, so the serving thread never uses a closed descriptor.
  close(fd_);
}

std::string RawServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawServer::serve() {
  while (true) {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string req;
    char buf[4096];
    // Reads up to the blank line ending the header block; a closed or failing read stops early
    // with what arrived, and any body is ignored.
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    // "GET /path HTTP/1.1"
    std::string path;
    if (auto sp = req.find(' '); sp != std::string::npos) {
      // The text between the first two spaces: "GET /a HTTP/1.1" gives sp=3, the next space at 6,
      // length 2, so "/a". A query string stays part of the path.
      path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
    }
    auto it = answers_.find(path);
    // An unknown path gets a 404 with an empty body.
    std::string out = it != answers_.end() ? it->second
                                           : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    for (size_t off = 0; off < out.size();) {
      // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of SIGPIPE
      // ending the test process.
      ssize_t n = send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // One request per connection: keep-alive is never served.
    close(c);
  }
}

}  // namespace orvane::net::testing
