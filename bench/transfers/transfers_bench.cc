// Compares the transfers with reference tools on the same data in one run and
// prints the ratios (ours / reference; below 1 is faster):
//   archive   Extract of a tar+zstd file   vs  zstd -dc ARCHIVE | tar -x -C DIR
//   delta     delta::Apply (read, apply, write)  vs  bspatch OLD NEW PATCH
//   download  patch::Apply, 6 workers      vs  curl --parallel --parallel-max 6
//             (served by nginx and by vesk-devserver on 127.0.0.1)
// Sizes scale with ORVANE_BENCH_SCALE (default 1; the task's full set is 4).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "core/file.h"
#include "core/sha256.h"
#include "delta/delta.h"
#include "manifest/manifest.h"
#include "net/client.h"
#include "net/testservers.h"
#include "patch/patch.h"
#include "testutil/testutil.h"

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

// Reads ORVANE_BENCH_SCALE. An unset variable, a non-numeric one (atoi gives 0) or a value below 1
// all give 1, so no workload ever shrinks to zero files.
int scale() {
  const char* s = std::getenv("ORVANE_BENCH_SCALE");
  int v = s ? std::atoi(s) : 1;
  return v < 1 ? 1 : v;
}

// Makes repeatable content from a linear congruential generator, one byte per step from the
// state's top byte. With compressible c, each 64-byte block whose index modulo c is nonzero
// becomes one repeated letter. For c=3, blocks 0, 3 and 6 are random and blocks 1, 2, 4 and 5 are
// letters, so two thirds is text. With c=0 the && short-circuits, which avoids a modulo by zero
// and makes every byte random.
std::string pseudo(uint32_t seed, size_t n, int compressible) {
  std::string s(n, 0);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    // Some text-like runs so the archive compresses about as game data does.
    s[i] = compressible && (i / 64) % compressible ? static_cast<char>('a' + (i / 64) % 26) : static_cast<char>(x >> 24);
  }
  return s;
}

// Runs cmd through the shell, and any nonzero status ends the whole benchmark with exit 1. A
// missing tool or a failed reference command therefore stops the run instead of being timed.
void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// Wall time on the steady clock, so clock adjustments during a run do not skew it.
double seconds(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Median of runs.
double median(int runs, const std::function<double()>& one) {
  std::vector<double> v;
  for (int i = 0; i < runs; i++) v.push_back(one());
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Flushes pending writes with sync, then removes and recreates dir. Each timed run therefore
// writes into an empty folder, and data left from earlier steps is flushed before timing starts.
void dropCaches(const std::string& dir) { sh("sync; rm -rf '" + dir + "'; mkdir -p '" + dir + "'"); }

// The ratio is ours over the reference: 1.2 s against 1.5 s prints 0.80.
void report(const char* name, double ours, double ref, const char* refName) {
  std::printf("%-28s ours %.3f s   %s %.3f s   ratio %.2f\n", name, ours, refName, ref, ours / ref);
  std::fflush(stdout);
}

// Builds 2000·k small files of 32 to 56 KiB (i%7 adds 0 to 6 pages of 4096 bytes) in folders d0 to
// d39, plus 5·k files of 16 MiB. It packs them once with tar and zstd level 3 on all threads, then
// times three extractions by the tools and three by Extract.
void benchArchive(const testutil::TempDir& tmp) {
  int k = scale();
  std::string src = tmp / "arch-src";
  size_t bytes = 0;
  // Maps each relative path to its byte size, the list Extract is given to check the archive
  // against.
  archive::Expected listed;  // every file, as a manifest would list it
  for (int i = 0; i < 2000 * k; i++) {
    std::string c = pseudo(i, 32 * 1024 + (i % 7) * 4096, 3);
    bytes += c.size();
    std::string rel = "d" + std::to_string(i % 40) + "/f" + std::to_string(i);
    listed[rel] = static_cast<int64_t>(c.size());
    testutil::WriteFile(src + "/" + rel, c);
  }
  for (int i = 0; i < 5 * k; i++) {
    std::string c = pseudo(100000 + i, 16 << 20, 3);
    bytes += c.size();
    std::string rel = "big/b" + std::to_string(i);
    listed[rel] = static_cast<int64_t>(c.size());
    testutil::WriteFile(src + "/" + rel, c);
  }
  std::string archive = tmp / "a.tar.zst";
  sh("tar -C '" + src + "' -cf - . | zstd -q -T0 -3 -c > '" + archive + "'");
  // 2005·k is the sum of the two loops, 2000·k + 5·k.
  std::printf("archive: %zu files, %.0f MB unpacked, %.0f MB compressed\n", static_cast<size_t>(2005 * k),
              bytes / 1e6, fs::file_size(archive) / 1e6);
  std::string out = tmp / "arch-out";
  // Emptying the output folder happens outside seconds, so only the extraction itself is timed.
  double ref = median(3, [&] {
    dropCaches(out);
    return seconds([&] { sh("zstd -dc '" + archive + "' | tar -x -C '" + out + "'"); });
  });
  double ours = median(3, [&] {
    dropCaches(out);
    return seconds([&] {
      std::ifstream in(archive, std::ios::binary);
      // The reader fills the span from the file and returns how many bytes it got. That count
      // falls below the span's size at the end of the file and is 0 after it.
      auto st = archive::Extract(Context(), [&](std::span<char> b) -> Result<size_t> {
        in.read(b.data(), static_cast<std::streamsize>(b.size()));
        return static_cast<size_t>(in.gcount());
      }, out, listed);
      if (!st) {
        std::fprintf(stderr, "extract: %s\n", st.error().message().c_str());
        std::exit(1);
      }
    });
  });
  report("archive install", ours, ref, "zstd|tar");
  // Frees the disk before the next benchmark, since TempDir holds everything until main returns.
  fs::remove_all(src);
  fs::remove_all(out);
}

// The old content is 16 MiB·k with every other 64-byte block random. The new content bumps one
// byte every 64 KiB (256 bytes at k=1) and inserts 1 MiB of random bytes at one third. bsdiff
// makes the patch once, outside timing.
void benchDelta(const testutil::TempDir& tmp) {
  int k = scale();
  std::string old = pseudo(1, static_cast<size_t>(16 << 20) * k, 2);
  std::string neu = old;
  for (size_t i = 0; i < neu.size(); i += 65536) neu[i] = static_cast<char>(neu[i] + 1);
  neu.insert(neu.size() / 3, pseudo(2, 1 << 20, 0));
  testutil::WriteFile(tmp / "old", old);
  testutil::WriteFile(tmp / "new", neu);
  sh("bsdiff '" + (tmp / "old") + "' '" + (tmp / "new") + "' '" + (tmp / "patch") + "'");
  std::printf("delta: old %.0f MB, new %.0f MB, patch %.1f MB\n", old.size() / 1e6, neu.size() / 1e6,
              fs::file_size(tmp / "patch") / 1e6);
  double ref = median(5, [&] {
    return seconds([&] { sh("bspatch '" + (tmp / "old") + "' '" + (tmp / "out1") + "' '" + (tmp / "patch") + "'"); });
  });
  // Our side reads both files, applies the patch, compares the result with the expected content
  // and writes it. Reading and writing are counted because bspatch does both too.
  double ours = median(5, [&] {
    return seconds([&] {
      auto o = ReadFile(tmp / "old");
      auto p = ReadFile(tmp / "patch");
      auto r = delta::Apply(*o, *p, static_cast<int64_t>(neu.size()));
      if (!r || *r != neu) {
        std::fprintf(stderr, "delta apply failed\n");
        std::exit(1);
      }
      (void)WriteFileAtomic(tmp / "out2", *r, ".patch-*.tmp");
    });
  });
  report("delta apply", ours, ref, "bspatch");
}

// Serves 500·k random 256 KiB files and 5·k random 20 MiB files, each with its SHA-256 and size in
// a manifest entry. The same set is downloaded first from nginx and then from the devserver.
void benchDownload(const testutil::TempDir& tmp) {
  int k = scale();
  std::string root = tmp / "www";
  std::vector<manifest::Entry> entries;
  size_t bytes = 0;
  auto add = [&](const std::string& rel, const std::string& c) {
    testutil::WriteFile(root + "/" + rel, c);
    manifest::Entry e;
    e.Path = rel;
    e.SHA256 = Sha256Hex(c);
    e.Size = static_cast<int64_t>(c.size());
    entries.push_back(e);
    bytes += c.size();
  };
  for (int i = 0; i < 500 * k; i++) add("small/f" + std::to_string(i), pseudo(i, 256 * 1024, 0));
  for (int i = 0; i < 5 * k; i++) add("large/b" + std::to_string(i), pseudo(5000 + i, 20 << 20, 0));
  std::printf("download: %zu files, %.0f MB\n", entries.size(), bytes / 1e6);

  auto run = [&](const char* name, const std::string& base) {
    // URLs are rewritten on each call because both servers share one entries list.
    for (auto& e : entries) e.URL = base + "/" + e.Path;
    std::string cfg = tmp / "curl.cfg";
    {
      std::ofstream f(cfg);
      for (auto& e : entries) f << "url = \"" << e.URL << "\"\noutput = \"" << (tmp / "curl-out/") << e.Path << "\"\n";
    }
    std::string out = tmp / "ours-out";
    double ref = median(3, [&] {
      dropCaches(tmp / "curl-out");
      return seconds([&] {
        // --fail turns an HTTP error status into a nonzero exit, which sh then treats as fatal.
        sh("curl -sS --no-progress-meter --fail --create-dirs --parallel --parallel-max 6 -K '" + cfg + "'");
      });
    });
    // Made once per server, outside the timed lambda, so the client's setup is not counted.
    net::Client client(net::DownloadOptions());
    double ours = median(3, [&] {
      dropCaches(out);
      return seconds([&] {
        patch::Options o;
        o.Client = &client;
        o.Concurrency = 6;
        auto st = patch::Apply(Context(), entries, out, o);
        if (!st) {
          std::fprintf(stderr, "download: %s\n", st.error().message().c_str());
          std::exit(1);
        }
      });
    });
    // MB/s is the total bytes over the median time: 231 MB in 0.5 s prints 462.
    std::printf("  throughput: ours %.0f MB/s, curl %.0f MB/s\n", bytes / 1e6 / ours, bytes / 1e6 / ref);
    report(name, ours, ref, "curl");
    fs::remove_all(out);
    fs::remove_all(tmp / "curl-out");
  };
  {
    // Scoped so nginx's object is destroyed before the devserver starts on the same folder.
    net::testing::Nginx nginx({root, "", false});
    if (!nginx.ok()) {
      std::fprintf(stderr, "nginx did not start\n");
      std::exit(1);
    }
    run("download (nginx)", nginx.base());
  }
  // vesk-devserver serving the same folder as its store.
  int port = net::testing::FreePort();
  std::string bin = testutil::BinDir();
  std::string pidf = tmp / "dev.pid";
  // Starts the server in the background through the shell, with its output in dev.out and its
  // process id in dev.pid for the kill below.
  sh("'" + bin + "/vesk-devserver' --store '" + root + "' --state '" + (tmp / "state") + "' --listen 127.0.0.1:" +
     std::to_string(port) + " --tls-listen 127.0.0.1:0 >'" + (tmp / "dev.out") + "' 2>&1 & echo $! > '" + pidf + "'");
  // A fixed three-second wait gives the server time to listen before curl's first timed run.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  run("download (devserver)", "http://127.0.0.1:" + std::to_string(port) + "/store");
  sh("kill $(cat '" + pidf + "')");
}

}  // namespace

// The first argument picks archive, delta or download, and no argument means all. Any other word
// runs nothing. Every benchmark shares one temporary folder.
int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "all";
  testutil::TempDir tmp;
  if (what == "archive" || what == "all") benchArchive(tmp);
  if (what == "delta" || what == "all") benchDelta(tmp);
  if (what == "download" || what == "all") benchDownload(tmp);
  return 0;
}
