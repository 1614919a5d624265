// Holds an update of 20 MB (80 files of 256 KiB, six transfers at once) to a
// download limit and measures, from vesk-devserver's request log, the bytes
// the server sent per 5 s window (each request's bytes counted at its end)
// against the limit. Prints the whole run's rate, the
// highest and lowest full window, and their ratios to the limit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/engine.h"
#include <ctime>
#include "tests/common/devserver.h"
#include "testutil/testutil.h"

using namespace orvane;

namespace {

std::string pseudo(uint32_t seed, size_t n) {
  std::string s(n, 0);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// "2026-12-15T19:33:11.123Z" as seconds since the epoch.
double secondsOf(const std::string& t) {
  struct tm tm {};
  int ms = 0;
  if (std::sscanf(t.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &ms) != 7) {
    std::fprintf(stderr, "bad time %s\n", t.c_str());
    std::exit(1);
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(timegm(&tm)) + ms / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t limit = argc > 1 ? std::atoll(argv[1]) : 5000000;
  servicetest::Store store;
  if (!store.ok()) {
    std::fprintf(stderr, "no devserver (set ORVANE_BIN_DIR)\n");
    return 1;
  }
  servicetest::Files files;
  files["Client.exe"] = pseudo(1, 1000);
  for (int i = 0; i < 80; i++) files["data/f" + std::to_string(i)] = pseudo(100 + i, 256 * 1024);
  if (!store.Publish(files, 1)) return 1;
  testutil::TempDir game, cache;
  config::Config cfg;
  cfg.ManifestURL = store.manifestURL();
  cfg.GameDir = game.path();
  auto engine = app::App::New(cfg);
  engine->Manifests.CacheDir = cache.path();
  engine->PackEnabled = [](const std::string&) { return false; };
  engine->Transfers->SetLimit(limit);
  store.Clear();
  auto t0 = std::chrono::steady_clock::now();
  auto r = engine->Update(Context(), nullptr);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "update: %s\n", r.error().message().c_str());
    return 1;
  }
  // The log gives each request's end and bytes: the bytes count at the end,
  // over 5 s windows sliding by 0.1 s (files of 256 KiB end several times a
  // second at these limits, so a window is off by a file or two at most).
  auto log = store.LogWait("/store/files/", 81);
  struct Ev {
    double at;
    int64_t bytes;
  };
  std::vector<Ev> evs;
  int64_t total = 0;
  for (auto& e : log) {
    evs.push_back({secondsOf(e["time"]), e["bytes"].get<int64_t>()});
    total += e["bytes"].get<int64_t>();
  }
  std::sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.at < b.at; });
  double first = evs.front().at, last = evs.back().at;
  double hi = 0, lo = 1e18;
  for (double w = first; w + 5 <= last; w += 0.1) {
    int64_t in = 0;
    for (auto& e : evs) {
      if (e.at > w && e.at <= w + 5) in += e.bytes;
    }
    double rate = static_cast<double>(in) / 5;
    hi = std::max(hi, rate);
    lo = std::min(lo, rate);
  }
  std::printf("limit %lld B/s: %lld bytes in %.2f s (run %.2f s): %.0f B/s = %.3f of the limit\n",
              static_cast<long long>(limit), static_cast<long long>(total), last - first, wall,
              static_cast<double>(total) / wall, static_cast<double>(total) / wall / static_cast<double>(limit));
  if (hi > 0) {
    std::printf("5 s windows (bytes counted at each request's end): highest %.3f, lowest %.3f of the limit\n",
                hi / static_cast<double>(limit), lo / static_cast<double>(limit));
  }
  return 0;
}
