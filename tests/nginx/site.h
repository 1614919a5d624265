// A published store served the way operators serve it: Debian's nginx over
// HTTPS + HTTP/2 with deploy/nginx/orvane-store.conf included as it is, the
// real vesk-publish filling the store and the real vesk updating game folders
// from it, nginx's access log telling what was asked and answered.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/testservers.h"
#include "tests/common/harness.h"
#include "testutil/testutil.h"

namespace orvane::nginx_test {

using servicetest::Files;

// The deploy configuration files (deploy/nginx/ of the source tree).
std::string DeployFile(const std::string& name);

class Site {
 public:
  Site();
  bool ok() const { return nginx_.ok(); }
  // "https://127.0.0.1:PORT", the store at its root.
  const std::string& base() const { return nginx_.base(); }
  std::string manifestURL() const { return base() + "/manifest.json"; }
  // The served folder.
  std::string store() const { return dir_ / "store"; }
  const std::string& cert() const { return nginx_.cert(); }
  const net::testing::Nginx& nginx() const { return nginx_; }

  // Publishes a folder made of files as version (extra: more vesk-publish
  // arguments).
  bool Publish(const Files& files, int version, const std::vector<std::string>& extra = {});
  // The current manifest's record of the file rel ("url", "sha256", "size",
  // "deltas"); null when it lists no such file.
  nlohmann::json Entry(const std::string& rel) const;
  // The URL path ("/files/...") of an address in the store.
  std::string PathOf(const std::string& url) const { return url.substr(base().size()); }

  // vesk with a home of its own (settings, manifest cache), trusting the
  // site's certificate.
  std::vector<std::string> VeskArgv(std::vector<std::string> args) const;
  std::vector<std::string> VeskEnv() const;
  servicetest::RunResult Vesk(std::vector<std::string> args) const;
  // A fetch of path from the site with curl, over HTTP/2.
  servicetest::Response Get(const std::string& path, std::vector<std::string> headers = {}) const;

  // Requests logged since the last Mark() whose uri starts with prefix,
  // oldest first.
  std::vector<nlohmann::json> Log(const std::string& prefix = "") const;
  // Log(prefix) once it holds at least n requests (nginx logs a request when
  // its answer ends), or after 20 s.
  std::vector<nlohmann::json> LogWait(const std::string& prefix, size_t n) const;
  // Later Log calls see only the requests logged from now on.
  void Mark();

 private:
  std::vector<nlohmann::json> all() const;
  testutil::TempDir dir_;
  net::testing::Nginx nginx_;
  size_t mark_ = 0;
  int published_ = 0;
};

// The content of a game folder file, or "<missing>".
std::string Content(const std::string& gameDir, const std::string& rel);

}  // namespace orvane::nginx_test
