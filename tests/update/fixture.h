// A local store served by the real vesk-devserver, game folders made of
// deterministic content, and an engine pointed at both.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/engine.h"
#include "tests/services/harness.h"
#include "testutil/testutil.h"

namespace orvane::update_test {

// path -> content.
using Files = std::map<std::string, std::string>;

// Writes files into dir (which is emptied first).
void MakeFolder(const std::string& dir, const Files& files);

class Store {
 public:
  Store();
  bool ok() const { return srv_->ok(); }
  std::string base() const { return srv_->http(); }
  std::string manifestURL() const { return base() + "/launcher/manifest.json"; }
  std::string dir() const { return dir_ / "store"; }

  // Publishes files as version (extra: more vesk-publish arguments).
  bool Publish(const Files& files, int version, const std::vector<std::string>& extra = {});
  // The URL path ("/store/...") of a published file, from the current manifest.
  std::string FilePath(const std::string& rel);
  // Queues injected answers for a request path.
  void Faults(const std::string& path, const nlohmann::json& answers);
  // Requests of the log whose path starts with prefix (after Clear).
  std::vector<nlohmann::json> Log(const std::string& prefix = "");
  void Clear();

 private:
  testutil::TempDir dir_;
  std::unique_ptr<servicetest::DevServer> srv_;
  int published_ = 0;
};

// An engine for gameDir and the store, with its manifest cache in cacheDir.
std::unique_ptr<app::App> Engine(const Store& s, const std::string& gameDir, const std::string& cacheDir);

// Collects reports from any thread.
struct Reports {
  std::mutex mu;
  std::vector<app::UpdateState> all;
  app::ProgressFunc fn() {
    return [this](const app::UpdateState& s) {
      std::lock_guard l(mu);
      all.push_back(s);
    };
  }
  // Messages with consecutive repeats folded.
  std::vector<std::string> messages();
};

// The content of a game folder file, or "<missing>".
std::string Content(const std::string& gameDir, const std::string& rel);

}  // namespace orvane::update_test
