// The real vesk-devserver for the integration suites: DevServer runs it on
// ephemeral loopback ports; Store adds a store folder that vesk-publish fills,
// fault injection and the request log through the control API.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/common/spawn.h"
#include "testutil/testutil.h"

namespace orvane::servicetest {

// The devserver on 127.0.0.1 port 0 for both listeners.
class DevServer {
 public:
  DevServer(const std::string& store, const std::string& state);
  ~DevServer();  // SIGTERM, then waits
  DevServer(const DevServer&) = delete;

  bool ok() const { return child_.ok() && !http_.empty() && !https_.empty() && !ca_.empty(); }
  const std::string& http() const { return http_; }
  const std::string& https() const { return https_; }
  const std::string& ca() const { return ca_; }
  // Sends SIGTERM and gives the exit status (as from waitpid), once.
  int Stop();

 private:
  Child child_;
  std::string http_, https_, ca_;
};

// path -> content.
using Files = std::map<std::string, std::string>;
// Writes files into dir (which is emptied first).
void MakeFolder(const std::string& dir, const Files& files);

// A store (empty at first: version 0, no files) served by a DevServer.
class Store {
 public:
  Store();
  bool ok() const { return srv_->ok(); }
  // "http://127.0.0.1:PORT".
  std::string base() const { return srv_->http(); }
  // "https://127.0.0.1:PORT": the same store over TLS, signed by ca().
  std::string httpsBase() const { return srv_->https(); }
  const std::string& ca() const { return srv_->ca(); }
  std::string manifestURL() const { return base() + "/launcher/manifest.json"; }
  std::string dir() const { return dir_ / "store"; }

  // Publishes the folder src, or a folder made of files, as version (extra:
  // more vesk-publish arguments).
  bool Publish(const std::string& src, int version, const std::vector<std::string>& extra = {});
  bool Publish(const Files& files, int version, const std::vector<std::string>& extra = {});
  // The URL path ("/store/...") of a published file, from the current manifest.
  std::string FilePath(const std::string& rel);
  // Queues injected answers for a request path ("/store/files/*" for a prefix).
  void Faults(const std::string& path, const nlohmann::json& answers);
  // Requests of the log whose path starts with prefix (after Clear), oldest first.
  std::vector<nlohmann::json> Log(const std::string& prefix = "");
  // The log of prefix once it holds n requests (a request is logged when its
  // answer ends), or after 10 s.
  std::vector<nlohmann::json> LogWait(const std::string& prefix, size_t n);
  // Empties the log and the fault queues.
  void Clear();

 private:
  testutil::TempDir dir_;
  std::unique_ptr<DevServer> srv_;
  int published_ = 0;
};

}  // namespace orvane::servicetest
