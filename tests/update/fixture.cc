#include "fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvane::update_test {

namespace fs = std::filesystem;

void MakeFolder(const std::string& dir, const Files& files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [p, c] : files) testutil::WriteFile(dir + "/" + p, c);
}

Store::Store() {
  testutil::WriteFile(dir_ / "store/manifest.json", "{\"version\":0,\"files\":null}");
  srv_ = std::make_unique<servicetest::DevServer>(dir_ / "store", dir_ / "state");
}

bool Store::Publish(const Files& files, int version, const std::vector<std::string>& extra) {
  std::string src = dir_ / ("src-" + std::to_string(++published_));
  MakeFolder(src, files);
  std::vector<std::string> argv = {servicetest::Program("vesk-publish"), "--src", src, "--out", dir(),
                                   "--version", std::to_string(version), "--base-url", base() + "/store"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto r = servicetest::Run(argv);
  if (r.status != 0) ADD_FAILURE() << "publish: " << r.err;
  return r.status == 0;
}

std::string Store::FilePath(const std::string& rel) {
  auto m = nlohmann::json::parse(testutil::ReadFile(dir() + "/manifest.json"));
  for (auto& f : m["files"]) {
    if (f["path"] == rel) return f["url"].get<std::string>().substr(base().size());
  }
  return "";
}

void Store::Faults(const std::string& path, const nlohmann::json& answers) {
  auto r = servicetest::PostJSON(base() + "/_control/faults",
                                 nlohmann::json({{"path", path}, {"answers", answers}}).dump());
  if (r.status != 200) ADD_FAILURE() << "faults: " << r.status << " " << r.body;
}

std::vector<nlohmann::json> Store::Log(const std::string& prefix) {
  std::vector<nlohmann::json> out;
  auto j = servicetest::Log(base());
  if (!j.is_object() || !j["requests"].is_array()) return out;
  for (auto& e : j["requests"]) {
    if (e["path"].get<std::string>().starts_with(prefix)) out.push_back(e);
  }
  return out;
}

void Store::Clear() { (void)servicetest::Fetch({.method = "POST", .url = base() + "/_control/clear", .body = ""}); }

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
