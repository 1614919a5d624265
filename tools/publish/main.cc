// vesk-publish: publishes one game version into a store.
//   vesk-publish --src DIR --out STORE --version N --base-url URL [--archive]
//                [--archive-part-size BYTES] [--pack ID=DIR]... [--pack-name ID=NAME]...
//                [--pack-description ID=TEXT]... [--delta-history K]
#include <charconv>
#include <cstdio>
#include <string>

#include "publish/publish.h"

namespace {

int usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "vesk-publish: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: vesk-publish --src DIR --out STORE --version N --base-url URL [--archive]\n"
               "                    [--archive-part-size BYTES] [--pack ID=DIR]... "
               "[--pack-name ID=NAME]...\n"
               "                    [--pack-description ID=TEXT]... [--delta-history K]\n");
  return 2;
}

bool parseInt(const std::string& s, int64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool splitPair(const std::string& s, std::string& a, std::string& b) {
  size_t eq = s.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  a = s.substr(0, eq);
  b = s.substr(eq + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::publish::Options o;
  bool haveVersion = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--archive") {
      o.archive = true;
      continue;
    }
    if (i + 1 >= argc) return usage("missing value for " + a);
    std::string v = argv[++i];
    std::string k, val;
    int64_t n = 0;
    if (a == "--src") {
      o.src = v;
    } else if (a == "--out") {
      o.out = v;
    } else if (a == "--base-url") {
      o.baseURL = v;
    } else if (a == "--version") {
      if (!parseInt(v, n)) return usage("--version wants a number");
      o.version = n;
      haveVersion = true;
    } else if (a == "--archive-part-size") {
      if (!parseInt(v, n) || n < 1) return usage("--archive-part-size wants a positive byte count");
      o.archivePartSize = n;
    } else if (a == "--delta-history") {
      if (!parseInt(v, n) || n < 0 || n > 1000) return usage("--delta-history wants a count");
      o.deltaHistory = static_cast<int>(n);
    } else if (a == "--pack") {
      if (!splitPair(v, k, val)) return usage("--pack wants ID=DIR");
      o.packs.emplace_back(k, val);
    } else if (a == "--pack-name") {
      if (!splitPair(v, k, val)) return usage("--pack-name wants ID=NAME");
      o.packNames[k] = val;
    } else if (a == "--pack-description") {
      if (!splitPair(v, k, val)) return usage("--pack-description wants ID=TEXT");
      o.packDescriptions[k] = val;
    } else {
      return usage("unknown flag " + a);
    }
  }
  if (o.src.empty() || o.out.empty() || o.baseURL.empty() || !haveVersion) {
    return usage("--src, --out, --version and --base-url are required");
  }
  if (o.archivePartSize > 0 && !o.archive) return usage("--archive-part-size needs --archive");
  o.note = [](const std::string& s) { std::fprintf(stderr, "vesk-publish: %s\n", s.c_str()); };
  auto m = orvane::publish::Publish(o);
  if (!m) {
    std::fprintf(stderr, "vesk-publish: %s\n", m.error().message().c_str());
    return 1;
  }
  std::printf("published version %lld: %zu files, %zu packs\n", static_cast<long long>(m->Version),
              m->Files.size(), m->Optional.size());
  return 0;
}
