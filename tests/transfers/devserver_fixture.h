// A published store served by the real vesk-devserver on 127.0.0.1, for tests
// of the engine's transfers: publishing game folders with vesk-publish, fault
// injection and the request log through the control API.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/client.h"
#include "testutil/testutil.h"

namespace orvane::transfers_test {

class Devserver {
 public:
  Devserver();
  ~Devserver();
  Devserver(const Devserver&) = delete;

  bool ok() const { return ok_; }
  // "http://127.0.0.1:PORT".
  const std::string& base() const { return base_; }
  std::string manifestURL() const { return base_ + "/launcher/manifest.json"; }
  std::string storeDir() const { return dir_ / "store"; }

  // Publishes the folder src as version (extra: more vesk-publish arguments).
  bool Publish(const std::string& src, int version, const std::string& extra = "");
  // Queues injected answers for a request path ("/store/files/*" for a prefix).
  void Faults(const std::string& path, const nlohmann::json& answers);
  // Requests received (after Clear), oldest first.
  std::vector<nlohmann::json> Log();
  std::vector<nlohmann::json> Log(const std::string& pathPrefix);
  // The log of pathPrefix once it holds n requests (a request is logged when
  // its answer ends), or after 10 s.
  std::vector<nlohmann::json> LogWait(const std::string& pathPrefix, size_t n);
  void Clear();

 private:
  testutil::TempDir dir_;
  std::string base_;
  std::string pid_;
  bool ok_ = false;
  net::Client ctl_;
};

}  // namespace orvane::transfers_test
