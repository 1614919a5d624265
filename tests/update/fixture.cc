/*
 * Builds engines aimed at a test store and reads back their runs: packs stay off and publish
 * retries wait only 100 ms, progress messages come folded from collected reports, and file reads
 * give "<missing>" for absent files.
 */
#include "fixture.h"

#include <filesystem>

namespace orvane::update_test {

namespace fs = std::filesystem;

std::unique_ptr<app::App> Engine(const Store& s, const std::string& gameDir, const std::string& cacheDir) {
  config::Config cfg;
  cfg.ManifestURL = s.manifestURL();
  cfg.GameDir = gameDir;
  auto a = app::App::New(cfg);
  a->Manifests.CacheDir = cacheDir;
  a->PackEnabled = [](const std::string&) { return false; };
  a->PublishRetryWait = std::chrono::milliseconds(100);
  return a;
}

std::vector<std::string> Reports::messages() {
  std::lock_guard l(mu);
  std::vector<std::string> out;
  for (auto& s : all) {
    // Only a repeat of the previous message is dropped, so A, A, B, A gives A, B, A.
    if (out.empty() || out.back() != s.Message) out.push_back(s.Message);
  }
  return out;
}

std::string Content(const std::string& gameDir, const std::string& rel) {
  std::error_code ec;
  if (!fs::is_regular_file(gameDir + "/" + rel, ec)) return "<missing>";
  return testutil::ReadFile(gameDir + "/" + rel);
}

}  // namespace orvane::update_test
