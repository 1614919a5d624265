// vesk-fakeclient: a stand-in for the game client. It appends one JSON line
// {"argv": [...], "cwd": "...", "start": "<RFC 3339 UTC>", "pid": N} to the
// file named by VESK_FAKECLIENT_LOG (else "fakeclient.log" in its working
// folder), then runs until SIGTERM (or SIGINT), until a file "fakeclient.stop"
// appears in its working folder, or for VESK_FAKECLIENT_SECONDS seconds, and
// exits with VESK_FAKECLIENT_EXIT (default 0).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "core/format.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::atomic<bool> stop{false};
  orvane::platform::InterruptHandler onStop([&stop] { stop = true; });
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);

  nlohmann::ordered_json line;
  line["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; i++) line["argv"].push_back(argv[i]);
  line["cwd"] = cwd.string();
  line["start"] = orvane::FormatRFC3339UTCMillis(std::chrono::system_clock::now());
  line["pid"] = orvane::platform::Pid();
  std::string logPath = env("VESK_FAKECLIENT_LOG") ? env("VESK_FAKECLIENT_LOG")
                                                   : (cwd / "fakeclient.log").string();
  {
    // One write of the whole line, so that several clients can share a log.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::FILE* f = std::fopen(logPath.c_str(), "a");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "vesk-fakeclient: cannot write %s\n", logPath.c_str());
      return 111;
    }
  }

  int exitCode = env("VESK_FAKECLIENT_EXIT") ? std::atoi(env("VESK_FAKECLIENT_EXIT")) : 0;
  std::optional<std::chrono::steady_clock::time_point> until;
  if (const char* s = env("VESK_FAKECLIENT_SECONDS")) {
    until = std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<int64_t>(std::atof(s) * 1000));
  }
  std::filesystem::path stopFile = cwd / "fakeclient.stop";
  while (!stop) {
    if (std::filesystem::exists(stopFile, ec)) break;
    if (until && std::chrono::steady_clock::now() >= *until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return exitCode;
}
