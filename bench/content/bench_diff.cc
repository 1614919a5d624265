// Measures Manifest::Diff against reference tools in the same run, on sample
// folders made here with deterministic content:
//  (a) 100,000 files of 0.5-16 KiB in 1,000 folders, empty cache, against
//      find DIR -type f -print0 | xargs -0 sha256sum
//  (b) 1 GiB in files of 64-256 MiB, Diff throughput against single-core
//      openssl speed -evp sha256 -bytes 16384 -seconds 3
//  (c) the 100,000 files with a warm cache (no file read), against
//      find DIR -type f -printf '%s %T@\n'
// The page cache cannot be dropped without privileges, so every file is read
// once before the timing starts and both sides read from memory.
//
// Usage: bench_diff [--runs N] [--keep] [--dir PARENT] [--reuse ROOT] [--only abc]
//   --keep leaves the sample folders (and their manifests) in place; --reuse
//   takes them from ROOT instead of making new ones; --only picks measurements.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/sha256.h"
#include "manifest/cache.h"
#include "manifest/manifest.h"

namespace fs = std::filesystem;
using orvane::Context;
using orvane::manifest::Cache;
using orvane::manifest::Entry;
using orvane::manifest::Manifest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int64_t kMiB = 1024 * 1024;

// Deterministic bytes for file number seed.
void fill(std::string& buf, size_t n, uint64_t seed) {
  buf.resize(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    size_t k = std::min<size_t>(8, n - i);
    std::memcpy(buf.data() + i, &x, k);
  }
}

Entry writeFile(const fs::path& root, const std::string& rel, size_t size, uint64_t seed, std::string& buf) {
  fill(buf, size, seed);
  fs::path p = root / rel;
  fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f || std::fwrite(buf.data(), 1, buf.size(), f) != buf.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
  return Entry{rel, orvane::Sha256Hex(buf), int64_t(size), "http://127.0.0.1/" + rel, {}};
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system CPU seconds of this process (all threads) or of its
// waited-for children.
double cpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  auto tv = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return tv(ru.ru_utime) + tv(ru.ru_stime);
}

// CPU seconds of every timed run, per measurement.
std::vector<double> cpuA, cpuRefA, cpuB, cpuC, cpuRefC;
std::vector<double>* cpuSink = nullptr;

// Runs a shell command; its wall time in seconds.
double timeShell(const std::string& cmd) {
  double c0 = cpuSeconds(RUSAGE_CHILDREN);
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  double s = seconds(Clock::now() - t0);
  if (cpuSink) cpuSink->push_back(cpuSeconds(RUSAGE_CHILDREN) - c0);
  if (rc != 0) {
    std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());
    std::exit(1);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// read syscalls of this process so far (/proc/self/io).
long long readCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long v;
  while (io >> key >> v) {
    if (key == "syscr:") return v;
  }
  return -1;
}

// Single-core SHA-256 in bytes/s from openssl speed (16 KiB blocks). By
// default openssl divides by its CPU user time, which ignores other load on
// the machine; elapsed divides by wall-clock time, as the Diff is timed.
double opensslSpeed(bool elapsed) {
  std::string cmd = "openssl speed -evp sha256 -bytes 16384 -seconds 3";
  if (elapsed) cmd += " -elapsed";
  std::FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return 0;
  char line[512];
  double kbps = 0;
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (l.rfind("sha256", 0) == 0 || l.rfind("SHA256", 0) == 0) {
      // "sha256   1234567.89k": the last column, in 1000s of bytes per second.
      auto pos = l.find_last_of(" \t", l.find_last_not_of(" \t\nk"));
      kbps = std::atof(l.c_str() + pos + 1);
    }
  }
  pclose(p);
  return kbps * 1000;
}

void save(const Manifest& m, const fs::path& p) {
  auto text = m.Bytes();
  std::ofstream f(p, std::ios::binary);
  if (!text || !(f << *text)) {
    std::fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
}

Manifest load(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto m = orvane::manifest::Parse(text);
  if (!m) {
    std::fprintf(stderr, "cannot read %s: %s\n", p.c_str(), m.error().message().c_str());
    std::exit(1);
  }
  return *m;
}

std::string loadavg() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// One Diff; its wall time. Exits on failure or when need is not as expected.
double timeDiff(const Manifest& m, const std::string& dir, Cache* cache, size_t wantNeeded) {
  double c0 = cpuSeconds(RUSAGE_SELF);
  auto t0 = Clock::now();
  auto need = m.Diff(Context::Background(), dir, cache, nullptr);
  double s = seconds(Clock::now() - t0);
  if (cpuSink) cpuSink->push_back(cpuSeconds(RUSAGE_SELF) - c0);
  if (!need) {
    std::fprintf(stderr, "diff failed: %s\n", need.error().message().c_str());
    std::exit(1);
  }
  if (need->size() != wantNeeded) {
    std::fprintf(stderr, "diff found %zu files to install, expected %zu\n", need->size(), wantNeeded);
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int runs = 3;
  bool keep = false;
  fs::path parent = fs::temp_directory_path(), reuse;
  std::string only = "abc";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--dir" && i + 1 < argc) {
      parent = argv[++i];
    } else if (a == "--reuse" && i + 1 < argc) {
      reuse = argv[++i];
      keep = true;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_diff [--runs N] [--keep] [--dir PARENT] [--reuse ROOT] [--only abc]\n");
      return 2;
    }
  }
  std::mt19937_64 rng(std::random_device{}());
  fs::path root = reuse.empty() ? parent / ("orvane-bench-" + std::to_string(rng() % 1000000000)) : reuse;
  auto want = [&](char phase) { return only.find(phase) != std::string::npos; };
  fs::path small = root / "small", big = root / "big";
  std::printf("bench_diff: sample folders in %s, %d runs each (median), %u hardware threads\n",
              root.c_str(), runs, std::thread::hardware_concurrency());
  std::printf("load average at start: %s\n", loadavg().c_str());

  // Sample folders.
  std::string buf;
  Manifest smallM, bigM;
  int64_t smallBytes = 0, bigBytes = 0;
  auto t0 = Clock::now();
  if (!reuse.empty()) {
    smallM = load(root / "small.json");
    bigM = load(root / "big.json");
    for (const Entry& e : smallM.Files) smallBytes += e.Size;
    for (const Entry& e : bigM.Files) bigBytes += e.Size;
  } else {
    std::mt19937_64 sizes(20261215);
    std::uniform_int_distribution<size_t> smallSize(512, 16 * 1024);
    for (int d = 0; d < kFolders; ++d) {
      for (int f = 0; f < kFilesPerFolder; ++f) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "data%04d/file%03d.bin", d, f);
        size_t n = smallSize(sizes);
        smallBytes += int64_t(n);
        smallM.Files.push_back(writeFile(small, rel, n, uint64_t(d) * kFilesPerFolder + f, buf));
      }
    }
    const int64_t bigSizes[] = {256, 256, 128, 128, 64, 64, 64, 64};  // MiB, 1 GiB in all
    for (size_t i = 0; i < std::size(bigSizes); ++i) {
      char rel[64];
      std::snprintf(rel, sizeof rel, "pak/big%zu.pak", i);
      bigBytes += bigSizes[i] * kMiB;
      bigM.Files.push_back(writeFile(big, rel, size_t(bigSizes[i] * kMiB), 1000000 + i, buf));
    }
    buf.clear();
    buf.shrink_to_fit();
    std::printf("made %zu files (%.0f MiB) and %zu files (%.0f MiB) in %.1f s\n", smallM.Files.size(),
                double(smallBytes) / kMiB, bigM.Files.size(), double(bigBytes) / kMiB, seconds(Clock::now() - t0));
    save(smallM, root / "small.json");
    save(bigM, root / "big.json");
  }
  // Warm-up: every file read once so that every side reads from the page cache.
  std::printf("\n");
  timeShell("cat " + (big / "pak").string() + "/* >/dev/null && find " + small.string() +
            " -type f -print0 | xargs -0 cat >/dev/null");

  // (a) full Diff, empty cache, against sha256sum.
  std::vector<double> diffA, refA;
  if (want('a')) {
    for (int r = 0; r < runs; ++r) {
      cpuSink = &cpuRefA;
      refA.push_back(timeShell("find " + small.string() + " -type f -print0 | xargs -0 sha256sum >/dev/null"));
      Cache empty;
      cpuSink = &cpuA;
      diffA.push_back(timeDiff(smallM, small, &empty, 0));
    }
    cpuSink = nullptr;
    double a = median(diffA), ra = median(refA);
    std::printf("(a) 100,000 files, empty cache:  Diff %.3f s   find|xargs sha256sum %.3f s   speed-up %.2fx"
                "  (goal >= 4.5x)\n", a, ra, ra / a);
    std::printf("    CPU seconds: Diff %.3f   reference %.3f\n", median(cpuA), median(cpuRefA));
  }

  // (b) large files: throughput against single-core openssl speed.
  if (want('b')) {
    std::vector<double> diffB;
    cpuSink = &cpuB;
    for (int r = 0; r < runs; ++r) diffB.push_back(timeDiff(bigM, big, nullptr, 0));
    cpuSink = nullptr;
    double single = opensslSpeed(false), singleWall = opensslSpeed(true);
    double b = median(diffB);
    double bigRate = double(bigBytes) / b;
    std::printf("(b) 1 GiB in %zu files:             Diff %.3f s = %.0f MB/s   openssl speed 1 core %.0f MB/s"
                "   ratio %.2fx  (goal >= 1.6x)\n", bigM.Files.size(), b, bigRate / 1e6, single / 1e6,
                single > 0 ? bigRate / single : 0);
    std::printf("    openssl speed -elapsed (wall clock, same load as the Diff) %.0f MB/s   ratio %.2fx\n",
                singleWall / 1e6, singleWall > 0 ? bigRate / singleWall : 0);
    std::printf("    CPU seconds: Diff %.3f (%.0f%% of all cores)\n", median(cpuB), 100 * median(cpuB) / (std::thread::hardware_concurrency() * b));
  }

  // (c) warm cache against find -printf.
  if (want('c')) {
    Cache warm;
    timeDiff(smallM, small, &warm, 0);  // fills the cache
    std::vector<double> diffC, refC;
    long long readsBefore = readCalls();
    for (int r = 0; r < runs; ++r) {
      cpuSink = &cpuRefC;
      refC.push_back(timeShell("find " + small.string() + " -type f -printf '%s %T@\\n' >/dev/null"));
      cpuSink = &cpuC;
      diffC.push_back(timeDiff(smallM, small, &warm, 0));
    }
    cpuSink = nullptr;
    long long readsDuring = readCalls() - readsBefore;
    double c = median(diffC), rc = median(refC);
    std::printf("(c) 100,000 files, warm cache:   Diff %.3f s   find -printf %.3f s   ratio %.2fx  (goal <= 1.2x);"
                " read calls of this process during %d warm Diffs: %lld\n", c, rc, c / rc, runs, readsDuring);
    std::printf("    CPU seconds: Diff %.3f   reference %.3f\n", median(cpuC), median(cpuRefC));
  }
  std::printf("load average at end: %s\n", loadavg().c_str());

  if (!keep) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::printf("kept %s\n", root.c_str());
  }
  return 0;
}
