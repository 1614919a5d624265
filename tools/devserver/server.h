// The development server: a published store, the game's web services and the
// test-control API, on one plain HTTP and one HTTPS listener.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "devserver/certs.h"
#include "devserver/control.h"
#include "devserver/encoding.h"
#include "devserver/files.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orvane::devserver {

struct Options {
  std::string store;
  std::string state;
  std::string listenHost = "127.0.0.1";
  int listenPort = 8090;
  std::string tlsHost = "127.0.0.1";
  int tlsPort = 8443;
};

class Server {
 public:
  explicit Server(Options opts);
  ~Server();

  // Makes the certificates, binds both listeners and prints the endpoint lines.
  Status Start();
  // Serves until Stop; returns when both listeners have ended.
  void Run();
  // Thread-safe; ends Run.
  void Stop();

 private:
  void route(httplib::Server& s, bool tls);
  Options opts_;
  Certs certs_;
  Control control_;
  ETagCache etags_;
  EncodedCache encoded_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::Server> https_;
};

}  // namespace orvane::devserver
