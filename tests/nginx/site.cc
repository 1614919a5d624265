/*
 * Starts nginx over a temporary store with the deploy configuration included, publishes folders
 * into that store with vesk-publish, runs vesk against it with a home of its own, and reads
 * nginx's JSON access log. The log is always read whole from the start; the mark is the count of
 * entries already seen. The constructor waits for the start-up probe's entry and then marks, so
 * `Log` and `LogWait` return only requests made after the latest `Mark`.
 */
#include "tests/nginx/site.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvane::nginx_test {

namespace fs = std::filesystem;

std::string DeployFile(const std::string& name) { return std::string(ORVANE_DEPLOY_DIR) + "/" + name; }

namespace {

net::testing::Nginx::Config config(const testutil::TempDir& dir) {
  // The store folder is made here, before nginx is started on it and before any `Publish` fills
  // it.
  fs::create_directories(dir / "store");
  return {.root = dir / "store",
          .extra = "    include " + DeployFile("orvane-store.conf") + ";\n",
          .tls = true,
          .accessLog = true};
}

}  // namespace

// `config(dir_)` works only because `dir_` is declared before `nginx_` in `Site` and so is built
// first.
Site::Site() : nginx_(config(dir_)) {
  // The start-up probe's request (plain HTTP to the TLS port) is not the
  // tests' business.
  servicetest::Eventually([&] { return !all().empty(); }, std::chrono::seconds(5));
  Mark();
}

bool Site::Publish(const Files& files, int version, const std::vector<std::string>& extra) {
  // Each publish gets a new source folder (src-1, src-2, ...), so one version's files never mix
  // with an earlier one's.
  std::string src = dir_ / ("src-" + std::to_string(++published_));
  servicetest::MakeFolder(src, files);
  std::vector<std::string> argv = {servicetest::Program("vesk-publish"),
                                   "--src",
                                   src,
                                   "--out",
                                   store(),
                                   "--version",
                                   std::to_string(version),
                                   "--base-url",
                                   base()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto r = servicetest::Run(argv);
  if (r.status != 0) ADD_FAILURE() << "publish: " << r.err;
  return r.status == 0;
}

nlohmann::json Site::Entry(const std::string& rel) const {
  auto m = nlohmann::json::parse(testutil::ReadFile(store() + "/manifest.json"));
  for (auto& f : m["files"]) {
    if (f["path"] == rel) return f;
  }
  // A null json; callers that index it get null values.
  return nullptr;
}

std::vector<std::string> Site::VeskArgv(std::vector<std::string> args) const {
  args.insert(args.begin(), servicetest::Program("vesk"));
  return args;
}

std::vector<std::string> Site::VeskEnv() const {
  // Both spellings of the no-proxy variable are set, so a proxy in the environment is not used for
  // 127.0.0.1.
  return {"XDG_CACHE_HOME=" + (dir_ / "home/cache"),
          "XDG_CONFIG_HOME=" + (dir_ / "home/config"),
          "HOME=" + (dir_ / "home"),
          "ORVANE_MANIFEST_URL=",
          "ORVANE_GAME_DIR=",
          "SSL_CERT_FILE=" + cert(),
          "NO_PROXY=127.0.0.1",
          "no_proxy=127.0.0.1"};
}

servicetest::RunResult Site::Vesk(std::vector<std::string> args) const {
  return servicetest::Run(VeskArgv(std::move(args)), "", VeskEnv());
}

servicetest::Response Site::Get(const std::string& path, std::vector<std::string> headers) const {
  return servicetest::Fetch({.url = base() + path, .headers = std::move(headers), .caFile = cert()});
}

std::vector<nlohmann::json> Site::all() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(nginx_.accessLog());
  std::string line;
  while (std::getline(in, line)) {
    // Parses without throwing; a bad line comes back as discarded instead.
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A line nginx is writing at this moment is read again next time.
    if (j.is_discarded()) break;
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<nlohmann::json> Site::Log(const std::string& prefix) const {
  auto every = all();
  std::vector<nlohmann::json> out;
  // Entries before `mark_` are skipped; with `mark_` 3 and five entries, only entries 3 and 4 are
  // checked against the prefix.
  for (size_t i = mark_; i < every.size(); i++) {
    if (every[i]["uri"].get<std::string>().starts_with(prefix)) out.push_back(every[i]);
  }
  return out;
}

std::vector<nlohmann::json> Site::LogWait(const std::string& prefix, size_t n) const {
  std::vector<nlohmann::json> out;
  servicetest::Eventually([&] {
    out = Log(prefix);
    // Polls until enough matching requests are logged; on timeout the shorter list is returned,
    // and callers check its size themselves.
    return out.size() >= n;
  });
  return out;
}

// Counts only complete lines, because `all` stops at a half-written one.
void Site::Mark() { mark_ = all().size(); }

std::string Content(const std::string& gameDir, const std::string& rel) {
  std::error_code ec;
  if (!fs::is_regular_file(gameDir + "/" + rel, ec)) return "<missing>";
  return testutil::ReadFile(gameDir + "/" + rel);
}

}  // namespace orvane::nginx_test
