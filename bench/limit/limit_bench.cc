// Holds an update of 20 MiB (640 files of 32 KiB, six transfers at once) to
// a download limit and measures, from vesk-devserver's request log, the bytes
// the server sent per 5 s window against the limit. Each request's bytes are
// spread evenly between its arrival and its answer's end; the files are small
// so that the socket buffers (which take a whole file at once) shift a window
// by at most six files, about 4 % of a window at 1 MB/s. Prints the whole
// run's rate and the highest and lowest full window, as ratios to the limit.
//
// Usage: limit-bench [RATE]   (RATE as curl's --limit-rate reads it: 1M, 500k,
// 1000000; default 5M). With LIMIT_BENCH_TRACE set it also prints the bytes
// of every second; LIMIT_BENCH_LOG=FILE writes the devserver's log of the files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ctime>

#include "app/engine.h"
#include "net/control.h"
#include "tests/common/devserver.h"
#include "tests/common/harness.h"
#include "testutil/testutil.h"

using namespace orvane;

namespace {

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
  auto rate = net::ParseRate(argc > 1 ? argv[1] : "5M");
  if (!rate) {
    std::fprintf(stderr, "limit-bench: %s\n", rate.error().message().c_str());
    return 2;
  }
  const int64_t limit = *rate;
  servicetest::Store store;
  if (!store.ok()) {
    std::fprintf(stderr, "no devserver (set ORVANE_BIN_DIR)\n");
    return 1;
  }
  servicetest::Files files;
  files["Client.exe"] = servicetest::Bytes(1000, 1);
  constexpr int kFiles = 640;
  for (int i = 0; i < kFiles; i++) files["data/f" + std::to_string(i)] = servicetest::Bytes(32 * 1024, 100 + i);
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
  // The log gives each request's arrival, end and bytes. The bytes are spread
  // evenly over that span in 10 ms steps; windows of 5 s slide by 0.1 s.
  auto log = store.LogWait("/store/files/", kFiles + 1);
  constexpr double kStep = 0.01;
  if (const char* out = std::getenv("LIMIT_BENCH_LOG")) {
    // The devserver's log of the files, one JSON object a line.
    if (FILE* f = std::fopen(out, "w")) {
      for (auto& e : log) std::fprintf(f, "%s\n", e.dump().c_str());
      std::fclose(f);
    }
  }
  struct Req {
    double start, end;
    int64_t bytes;
  };
  std::vector<Req> reqs;
  int64_t total = 0;
  for (auto& e : log) {
    double end = secondsOf(e["time"]);
    double start = e.contains("start") && !e["start"].get<std::string>().empty() ? secondsOf(e["start"]) : end;
    reqs.push_back({std::min(start, end), end, e["bytes"].get<int64_t>()});
    total += e["bytes"].get<int64_t>();
  }
  double first = reqs.front().start, last = reqs.front().end;
  for (auto& q : reqs) {
    first = std::min(first, q.start);
    last = std::max(last, q.end);
  }
  std::vector<double> perStep(static_cast<size_t>((last - first) / kStep) + 2, 0.0);
  for (auto& q : reqs) {
    auto a = static_cast<size_t>((q.start - first) / kStep);
    auto b = static_cast<size_t>((q.end - first) / kStep);
    for (size_t k = a; k <= b; k++) perStep[k] += static_cast<double>(q.bytes) / static_cast<double>(b - a + 1);
  }
  if (std::getenv("LIMIT_BENCH_TRACE") != nullptr) {
    // The bytes of every second of the run, for a look at where it lags.
    for (size_t k = 0; k < perStep.size(); k += 100) {
      double in = 0;
      for (size_t j = k; j < std::min(perStep.size(), k + 100); j++) in += perStep[j];
      std::fprintf(stderr, "%5.1f s: %.3f of the limit\n", static_cast<double>(k) * kStep,
                   in / static_cast<double>(limit));
    }
  }
  const auto win = static_cast<size_t>(5 / kStep), slide = static_cast<size_t>(0.1 / kStep);
  double hi = 0, lo = 1e18;
  for (size_t w = 0; w + win <= perStep.size(); w += slide) {
    double in = 0;
    for (size_t k = w; k < w + win; k++) in += perStep[k];
    hi = std::max(hi, in / 5);
    lo = std::min(lo, in / 5);
  }
  std::printf("limit %lld B/s: %lld bytes in %.2f s (run %.2f s): %.0f B/s = %.3f of the limit\n",
              static_cast<long long>(limit), static_cast<long long>(total), last - first, wall,
              static_cast<double>(total) / wall, static_cast<double>(total) / wall / static_cast<double>(limit));
  if (perStep.size() > win) {
    std::printf("5 s windows: highest %.3f, lowest %.3f of the limit\n",
                hi / static_cast<double>(limit), lo / static_cast<double>(limit));
  }
  return 0;
}
