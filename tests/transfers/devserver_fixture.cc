#include "devserver_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "net/testservers.h"

namespace orvane::transfers_test {

Devserver::Devserver() {
  int port = net::testing::FreePort();
  std::string bin = testutil::BinDir();
  // The store starts as version 0 with no files, before any Publish.
  testutil::WriteFile(dir_ / "store/manifest.json", "{\"version\":0,\"files\":null}");
  // The server runs in the background: its output goes to the out file, which the loop below
  // polls, and its pid, taken from $!, goes to the pid file.
  std::string cmd = "'" + bin + "/vesk-devserver' --store '" + (dir_ / "store") + "' --state '" + (dir_ / "state") +
                    "' --listen 127.0.0.1:" + std::to_string(port) + " --tls-listen 127.0.0.1:0 >'" +
                    (dir_ / "out") + "' 2>&1 & echo $! >'" + (dir_ / "pid") + "'";
  // If the shell fails, base_ stays empty and ok_ stays false.
  if (std::system(cmd.c_str()) != 0) return;
  base_ = "http://127.0.0.1:" + std::to_string(port);
  // The loop tries 400 times, 25 ms apart, so it waits about 10 s for the line "http: " in the
  // server output; on timeout ok_ stays false.
  for (int i = 0; i < 400; i++) {
    std::ifstream out(dir_ / "out");
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    if (text.find("http: ") != std::string::npos) {
      ok_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The pid is read even when the server never became ready, so the destructor still stops it;
  // trailing newlines and spaces are trimmed.
  pid_ = testutil::ReadFile(dir_ / "pid");
  while (!pid_.empty() && (pid_.back() == '\n' || pid_.back() == ' ')) pid_.pop_back();
}

Devserver::~Devserver() {
  if (!pid_.empty()) {
    // The process is sent a kill, then probed with kill -0 up to 100 times, 0.05 s apart (about 5
    // s), until it is gone.
    std::string cmd = "kill " + pid_ + " 2>/dev/null; for i in $(seq 100); do kill -0 " + pid_ +
                      " 2>/dev/null || break; sleep 0.05; done";
    (void)std::system(cmd.c_str());
  }
}

bool Devserver::Publish(const std::string& src, int version, const std::string& extra) {
  // The paths are single-quoted, but extra is not, so the shell splits it into separate arguments.
  std::string cmd = "'" + testutil::BinDir() + "/vesk-publish' --src '" + src + "' --out '" + storeDir() +
                    "' --version " + std::to_string(version) + " --base-url '" + base_ + "/store' " + extra +
                    " >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

void Devserver::Faults(const std::string& path, const nlohmann::json& answers) {
  net::Request req;
  req.Method = "POST";
  req.URL = base_ + "/_control/faults";
  req.Header.Set("Content-Type", "application/json");
  req.Body = nlohmann::json({{"path", path}, {"answers", answers}}).dump();
  auto r = ctl_.Do(Context(), req);
  // A failed request or any status other than 200 aborts the whole test process.
  if (!r || (*r)->StatusCode != 200) std::abort();
  (void)(*r)->Discard();
}

std::vector<nlohmann::json> Devserver::Log() {
  auto r = ctl_.Get(Context(), base_ + "/_control/log");
  if (!r) return {};
  // The body is capped at 64 MiB; a parse failure gives a non-object, so the result is empty.
  auto body = (*r)->ReadAll(64 << 20);
  auto j = nlohmann::json::parse(body ? *body : "{}", nullptr, false);
  std::vector<nlohmann::json> out;
  if (j.is_object() && j["requests"].is_array()) {
    for (auto& e : j["requests"]) out.push_back(e);
  }
  return out;
}

std::vector<nlohmann::json> Devserver::Log(const std::string& pathPrefix) {
  std::vector<nlohmann::json> out;
  for (auto& e : Log()) {
    if (e["path"].get<std::string>().starts_with(pathPrefix)) out.push_back(e);
  }
  return out;
}

std::vector<nlohmann::json> Devserver::LogWait(const std::string& pathPrefix, size_t n) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    auto log = Log(pathPrefix);
    // When the deadline passes, the short log is returned anyway; with n of 0 it returns at once.
    if (log.size() >= n || std::chrono::steady_clock::now() > until) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Devserver::Clear() {
  // Reading the log first lets requests whose answers are ending be logged
  // before the log is emptied.
  (void)Log();
  net::Request req;
  req.Method = "POST";
  req.URL = base_ + "/_control/clear";
  auto r = ctl_.Do(Context(), req);
  if (r) (void)(*r)->Discard();
}

}  // namespace orvane::transfers_test
