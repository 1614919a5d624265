/*
 * Starts the vesk-devserver program as a child process for the integration tests and wraps its
 * store and control API. DevServer has both listeners bind port 0 and learns the real addresses
 * and the CA from the child's stdout. Store owns a temporary folder holding an empty manifest,
 * runs vesk-publish into it and calls the /_control endpoints for faults, the request log and
 * clearing. Publish takes its base URL from the running server, so it only works once Store's
 * constructor has started it.
 */
#include "tests/common/devserver.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/common/harness.h"

namespace orvane::servicetest {

namespace fs = std::filesystem;

// Port 0 lets the OS choose free ports, and the server prints the ports it got.
DevServer::DevServer(const std::string& store, const std::string& state)
    : child_({Program("vesk-devserver"), "--store", store, "--state", state, "--listen", "127.0.0.1:0",
              "--tls-listen", "127.0.0.1:0"},
             {.out = SpawnOptions::Stream::kPipe}) {
  // If the spawn fails, the addresses stay empty and ok() gives false.
  if (!child_.ok()) return;
  // Read the first lines, with a time limit.
  std::string buf;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop ends once a "ca: " line has been seen, when 20 s have passed, or when stdout reaches
  // EOF or an error. http and https must have arrived by then for ok() to hold.
  while (ca_.empty() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{child_.outFd(), POLLIN, 0};
    // Polling in 200 ms steps lets the deadline be rechecked while the child is silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char c[4096];
    ssize_t n = read(child_.outFd(), c, sizeof c);
    if (n <= 0) break;
    buf.append(c, static_cast<size_t>(n));
    // The whole buffer is parsed again after each read, so a line split across two reads is picked
    // up on a later pass. Lines already seen just set the same value again.
    std::istringstream lines(buf);
    std::string line;
    while (std::getline(lines, line)) {
      // For a line "http: X", the address is X, everything after the six-character prefix.
      if (line.starts_with("http: ")) http_ = line.substr(6);
      if (line.starts_with("https: ")) https_ = line.substr(7);
      if (line.starts_with("ca: ")) ca_ = line.substr(4);
    }
  }
}

int DevServer::Stop() { return child_.Signal(SIGTERM); }

DevServer::~DevServer() { Stop(); }

void MakeFolder(const std::string& dir, const Files& files) {
  // Emptying the folder first means no file from an earlier call is left behind.
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [p, c] : files) testutil::WriteFile(dir + "/" + p, c);
}

Store::Store() {
  // The empty version-0 manifest is written before the server starts, so the store is valid and
  // empty from the start.
  testutil::WriteFile(dir_ / "store/manifest.json", "{\"version\":0,\"files\":null}");
  srv_ = std::make_unique<DevServer>(dir_ / "store", dir_ / "state");
}

bool Store::Publish(const std::string& src, int version, const std::vector<std::string>& extra) {
  // base-url points at /store on this same server, which is why FilePath can cut base() off the
  // URLs in the manifest.
  std::vector<std::string> argv = {Program("vesk-publish"), "--src", src, "--out", dir(),
                                   "--version", std::to_string(version), "--base-url", base() + "/store"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto r = Run(argv);
  // A failed publish is recorded as a test failure and also returned, so the caller can stop
  // early.
  if (r.status != 0) ADD_FAILURE() << "publish: " << r.err;
  return r.status == 0;
}

bool Store::Publish(const Files& files, int version, const std::vector<std::string>& extra) {
  // Each call gets a fresh src-N folder, so the sources of earlier publishes stay unchanged.
  std::string src = dir_ / ("src-" + std::to_string(++published_));
  MakeFolder(src, files);
  return Publish(src, version, extra);
}

std::string Store::FilePath(const std::string& rel) {
  auto m = nlohmann::json::parse(testutil::ReadFile(dir() + "/manifest.json"));
  for (auto& f : m["files"]) {
    // The manifest URL minus base() leaves the path on the server. For example, base() followed by
    // /store/x gives /store/x. An empty string means rel is not in the manifest.
    if (f["path"] == rel) return f["url"].get<std::string>().substr(base().size());
  }
  return "";
}

void Store::Faults(const std::string& path, const nlohmann::json& answers) {
  auto r = PostJSON(base() + "/_control/faults", nlohmann::json({{"path", path}, {"answers", answers}}).dump());
  if (r.status != 200) ADD_FAILURE() << "faults: " << r.status << " " << r.body;
}

std::vector<nlohmann::json> Store::Log(const std::string& prefix) {
  std::vector<nlohmann::json> out;
  auto j = servicetest::Log(base());
  // A log answer that is not an object, or that has no requests array, gives an empty list.
  if (!j.is_object() || !j["requests"].is_array()) return out;
  for (auto& e : j["requests"]) {
    if (e["path"].get<std::string>().starts_with(prefix)) out.push_back(e);
  }
  return out;
}

std::vector<nlohmann::json> Store::LogWait(const std::string& prefix, size_t n) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 50 ms. On timeout it returns whatever it has, so callers must still check the
  // size.
  while (true) {
    auto log = Log(prefix);
    if (log.size() >= n || std::chrono::steady_clock::now() > until) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Store::Clear() {
  // Reading the log first lets requests whose answers are ending be logged
  // before the log is emptied.
  (void)Log();
  (void)Fetch({.method = "POST", .url = base() + "/_control/clear", .body = ""});
}

}  // namespace orvane::servicetest
