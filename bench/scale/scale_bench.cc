// The launcher at the size of a large online game. Makes a game folder of N
// small files (bench/scale/game.h), publishes it (with vesk-publish, or with
// --direct by writing the store's layout here, hard-linking the contents),
// serves the store with nginx (the manifest gzip-compressed, with its ETag),
// installs it once with vesk, and then measures whole processes, each timed
// from fork to wait4 with its peak RSS from wait4's rusage, in turns A B A B:
//   u  no-change `vesk update` (the manifest fetched with If-None-Match and
//      parsed, every file checked against the file-hash cache) against
//      find GAME -printf '%s %T@\n'
//   v  `vesk verify` (every file read and hashed) against
//      find GAME -type f -print0 | xargs -0 sha256sum
//   i  first install (game folder and launcher cache removed before each run,
//      outside the timed span) against
//      curl --parallel --parallel-max 6 -K LIST  (every file of the manifest)
// Nothing but the measured process is started inside a timed span; the page
// cache holds the files (read once before), as it cannot be dropped here, and
// the writes of earlier runs are synced to the disk before each timed run.
//
// Usage: scale-bench [--files N] [--runs R] [--only uvi] [--direct] [--dir PARENT] [--keep]
//                    [--baseline VESK]
//   programs are taken from $ORVANE_BIN_DIR, else from this program's folder;
//   --baseline times another build of vesk in the same turns (A B A' ...) for
//   u and v, to compare two builds under the same load.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "game.h"
#include "net/testservers.h"

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

struct Run {
  double wall = 0;   // seconds
  double cpu = 0;    // user + system seconds
  long rssKiB = 0;   // peak resident set of the process (or of its largest child)
  int status = 0;    // wait status
};

// The environment of the launcher: its settings and caches under home.
std::vector<std::string> launcherEnv(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    for (const char* drop : {"HOME=", "XDG_", "ORVANE_MANIFEST_URL=", "ORVANE_GAME_DIR="}) {
      if (s.rfind(drop, 0) == 0) s.clear();
    }
    if (!s.empty()) env.push_back(s);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  return env;
}

// Runs argv with stdout to /dev/null and stderr appended to errLog; times it
// from fork to wait4.
Run runTimed(const std::vector<std::string>& argv, const std::vector<std::string>* env, const std::string& errLog) {
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  if (env) {
    for (auto& s : *env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
  }
  int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int err = ::open(errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  Run r;
  // What the run before wrote (an install writes the whole game) goes to the
  // disk now, not while this one is timed.
  ::sync();
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (env) {
      ::execve(a[0], a.data(), e.data());
    } else {
      ::execvp(a[0], a.data());
    }
    _exit(127);
  }
  rusage ru{};
  while (::wait4(pid, &r.status, 0, &ru) < 0 && errno == EINTR) {
  }
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(out);
  ::close(err);
  auto tv = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  r.cpu = tv(ru.ru_utime) + tv(ru.ru_stime);
  r.rssKiB = ru.ru_maxrss;
  return r;
}

bool succeeded(const Run& r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string loadavg() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::string ownRSS() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 6));
  }
  return "?";
}

void removeAll(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Reads every file under dir once, so that both sides of a comparison read
// from the page cache.
void warm(const fs::path& dir) {
  std::vector<char> buf(1 << 16);
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  }
}

struct Pairing {
  const char* name;
  std::vector<Run> a, b;
};

void report(const Pairing& p, const char* aName, const char* bName, int64_t files) {
  std::vector<double> aw, bw, ratio, ac, bc, arss, brss;
  for (size_t i = 0; i < p.a.size(); ++i) {
    aw.push_back(p.a[i].wall);
    bw.push_back(p.b[i].wall);
    ratio.push_back(p.a[i].wall / p.b[i].wall);
    ac.push_back(p.a[i].cpu);
    bc.push_back(p.b[i].cpu);
    arss.push_back(double(p.a[i].rssKiB) / 1024);
    brss.push_back(double(p.b[i].rssKiB) / 1024);
  }
  auto mm = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  };
  std::printf("\n[%s] %zu runs each, medians (min-max)\n", p.name, p.a.size());
  std::printf("  %-34s wall %7.3f s (%.3f-%.3f)  cpu %7.3f s  peak RSS %6.1f MiB (%.1f-%.1f)\n", aName, median(aw),
              mm(aw).first, mm(aw).second, median(ac), median(arss), mm(arss).first, mm(arss).second);
  std::printf("  %-34s wall %7.3f s (%.3f-%.3f)  cpu %7.3f s  peak RSS %6.1f MiB\n", bName, median(bw), mm(bw).first,
              mm(bw).second, median(bc), median(brss));
  std::printf("  ratio wall A/B (pair by pair): median %.2fx (%.2f-%.2f); A's RSS per file %.0f bytes\n",
              median(ratio), mm(ratio).first, mm(ratio).second, median(arss) * 1024 * 1024 / double(files));
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "scale-bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int64_t n = 100000;
  int runs = 3;
  std::string only = "uv";
  bool direct = false, keep = false;
  std::string baseline;
  fs::path parent = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--files") {
      n = std::max<int64_t>(1, std::atoll(value().c_str()));
    } else if (a == "--runs") {
      runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--only") {
      only = value();
    } else if (a == "--direct") {
      direct = true;
    } else if (a == "--dir") {
      parent = value();
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--baseline") {
      baseline = value();
    } else {
      std::fprintf(stderr,
                   "usage: scale-bench [--files N] [--runs R] [--only uvi] [--direct] [--dir PARENT] [--keep] "
                   "[--baseline VESK]\n");
      return 2;
    }
  }
  auto want = [&](char c) { return only.find(c) != std::string::npos; };
  fs::path bin = std::getenv("ORVANE_BIN_DIR") ? fs::path(std::getenv("ORVANE_BIN_DIR"))
                                               : fs::read_symlink("/proc/self/exe").parent_path();
  std::string vesk = (bin / "vesk").string(), publish = (bin / "vesk-publish").string();
  if (!fs::exists(vesk) || (!direct && !fs::exists(publish))) die("no vesk or vesk-publish in " + bin.string());

  std::mt19937_64 rng(std::random_device{}());
  fs::path root = parent / ("orvane-scale-" + std::to_string(n) + "-" + std::to_string(rng() % 1000000));
  fs::path src = root / "src", store = root / "store", game = root / "game", home = root / "home";
  std::string errLog = (root / "programs.log").string();
  fs::create_directories(store);
  std::printf("scale-bench: %lld files in %s, %d runs each, %u hardware threads, load average %s\n",
              static_cast<long long>(n), root.c_str(), runs, std::thread::hardware_concurrency(), loadavg().c_str());

  auto t0 = Clock::now();
  auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  auto made = scalebench::MakeGame(src.string(), n, 20261216, [](int64_t done) {
    if (done % 100000 == 0) std::printf("  made %lld files\n", static_cast<long long>(done));
  });
  if (!made) die(made.error().message());
  std::printf("game folder: %lld files, %.0f MiB, made in %.1f s\n", static_cast<long long>(made->files),
              double(made->bytes) / 1048576, since());

  // Compressed like a real deployment serves JSON; nginx weakens the ETag of
  // a compressed answer and still answers If-None-Match with 304.
  net::testing::Nginx nginx({.root = store.string(), .extra = "gzip on; gzip_types application/json; gzip_min_length 1000;"});
  if (!nginx.ok()) die("nginx did not start");
  std::string baseURL = nginx.base();
  t0 = Clock::now();
  if (direct) {
    auto m = scalebench::WriteStore(src.string(), n, store.string(), baseURL, 1);
    if (!m) die(m.error().message());
    std::printf("store written directly (hard links) in %.1f s\n", since());
  } else {
    Run p = runTimed({publish, "--src", src.string(), "--out", store.string(), "--version", "1", "--base-url", baseURL},
                     nullptr, errLog);
    if (!succeeded(p)) die("vesk-publish failed, see " + errLog);
    std::printf("published with vesk-publish in %.1f s (peak RSS %.0f MiB)\n", p.wall, double(p.rssKiB) / 1024);
  }
  std::printf("manifest: %.1f MiB of JSON\n", double(fs::file_size(store / "manifest.json")) / 1048576);
  removeAll(src);  // the store holds the contents now (links or copies)
  // A forked child starts with this process's resident pages, and wait4 counts
  // them in its peak: this process gives its heap back to the system and
  // stays small from here on.
  malloc_trim(0);
  std::printf("this program's own resident set: %s\n", ownRSS().c_str());

  std::string manifestURL = baseURL + "/manifest.json";
  auto env = launcherEnv(home);
  std::vector<std::string> update = {vesk, "update", "--game-dir", game.string(), "--manifest", manifestURL};
  std::vector<std::string> verify = {vesk, "verify", "--game-dir", game.string(), "--manifest", manifestURL};

  // curl's list of every file of the store's manifest, for the install reference.
  fs::path curlList = root / "curl.list", curlOut = root / "curl-out";
  if (want('i')) {
    std::ifstream mf(store / "manifest.json");
    std::ofstream list(curlList);
    std::string line;
    int64_t k = 0;
    while (std::getline(mf, line)) {
      auto at = line.find("\"url\": \"");
      if (at == std::string::npos) continue;
      std::string url = line.substr(at + 8, line.rfind('"') - at - 8);
      list << "url = \"" << url << "\"\noutput = \"" << (curlOut / std::to_string(k++)).string() << "\"\n";
    }
  }
  warm(store);

  Pairing install{"first install", {}, {}};
  int installRuns = want('i') ? runs : 1;
  for (int r = 0; r < installRuns; ++r) {
    removeAll(game);
    removeAll(home);
    Run a = runTimed(update, &env, errLog);
    if (!succeeded(a)) die("first vesk update failed, see " + errLog);
    if (!want('i')) {
      std::printf("installed with vesk update in %.1f s (peak RSS %.0f MiB)\n", a.wall, double(a.rssKiB) / 1024);
      break;
    }
    removeAll(curlOut);
    fs::create_directories(curlOut);
    Run b = runTimed({"curl", "--silent", "--fail", "--parallel", "--parallel-max", "6", "-K", curlList.string()},
                     nullptr, errLog);
    if (!succeeded(b)) die("curl failed, see " + errLog);
    install.a.push_back(a);
    install.b.push_back(b);
  }
  removeAll(curlOut);
  if (want('i')) report(install, "vesk update (first install)", "curl --parallel-max 6", n);

  // The same command with the baseline build of vesk.
  auto withBaseline = [&](std::vector<std::string> argv) {
    argv[0] = baseline;
    return argv;
  };
  if (want('u')) {
    Pairing p{"no-change update", {}, {}}, q{"no-change update, baseline build", {}, {}};
    runTimed(update, &env, errLog);  // warm-up
    for (int r = 0; r < runs; ++r) {
      Run a = runTimed(update, &env, errLog);
      if (!succeeded(a)) die("no-change vesk update failed, see " + errLog);
      Run b = runTimed({"find", game.string(), "-printf", "%s %T@\\n"}, nullptr, errLog);
      if (!succeeded(b)) die("find failed");
      p.a.push_back(a);
      p.b.push_back(b);
      if (!baseline.empty()) {
        Run c = runTimed(withBaseline(update), &env, errLog);
        if (!succeeded(c)) die("no-change update of the baseline build failed, see " + errLog);
        q.a.push_back(c);
        q.b.push_back(b);
      }
    }
    report(p, "vesk update (no change)", "find -printf '%s %T@\\n'", n);
    if (!baseline.empty()) report(q, "baseline vesk update (no change)", "find -printf '%s %T@\\n'", n);
  }
  if (want('v')) {
    Pairing p{"verify", {}, {}}, q{"verify, baseline build", {}, {}};
    std::string ref = "find '" + game.string() + "' -type f -print0 | xargs -0 sha256sum >/dev/null";
    for (int r = 0; r < runs; ++r) {
      Run a = runTimed(verify, &env, errLog);
      if (!succeeded(a)) die("vesk verify failed, see " + errLog);
      Run b = runTimed({"/bin/sh", "-c", ref}, nullptr, errLog);
      if (!succeeded(b)) die("find | xargs sha256sum failed");
      p.a.push_back(a);
      p.b.push_back(b);
      if (!baseline.empty()) {
        Run c = runTimed(withBaseline(verify), &env, errLog);
        if (!succeeded(c)) die("verify of the baseline build failed, see " + errLog);
        q.a.push_back(c);
        q.b.push_back(b);
      }
    }
    report(p, "vesk verify", "find | xargs sha256sum", n);
    if (!baseline.empty()) report(q, "baseline vesk verify", "find | xargs sha256sum", n);
  }
  std::printf("\nload average at the end: %s\n", loadavg().c_str());
  if (!keep) removeAll(root);
  return 0;
}
