// vesk-publish: publishes one game version into a store, or a launcher build.
//   vesk-publish --src DIR --out STORE --version N --base-url URL [--archive]
//                [--archive-part-size BYTES] [--pack ID=DIR]... [--pack-name ID=NAME]...
//                [--pack-description ID=TEXT]... [--delta-history K] [--prune]
//   vesk-publish prune --out STORE [--delta-history K]
//   vesk-publish launcher --exe FILE --channel C --version V --out DIR --base-url URL
//                [--sign-key KEYFILE]
//   vesk-publish setup --exe FILE --out DIR [--name NAME] [--sign-key KEYFILE]
//   vesk-publish keygen --out PREFIX
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "common/flags.h"
#include "publish/launcher.h"
#include "publish/publish.h"

namespace {

// Declared ahead because pruneMain uses it before its definition below.
bool parseInt(const std::string& s, int64_t& out);

// Prints the reason, then the synopsis, to stderr. Exit code 2 marks a command-line mistake, apart
// from 1 for a run that failed.
int usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "vesk-publish: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: vesk-publish --src DIR --out STORE --version N --base-url URL [--archive]\n"
               "                    [--archive-part-size BYTES] [--pack ID=DIR]... "
               "[--pack-name ID=NAME]...\n"
               "                    [--pack-description ID=TEXT]... [--delta-history K] [--prune]\n"
               "       vesk-publish prune --out STORE [--delta-history K]\n"
               "       vesk-publish launcher --exe FILE --channel C --version V --out DIR --base-url URL\n"
               "                    [--sign-key KEYFILE]\n"
               "       vesk-publish setup --exe FILE --out DIR [--name NAME] [--sign-key KEYFILE]\n"
               "       vesk-publish keygen --out PREFIX\n");
  return 2;
}

// The flags' mistakes in the words of usage().
int flagMistake(const orvane::tools::FlagError& e) {
  using orvane::tools::FlagError;
  // kBadValue falls through to the check's own message, which is already written in the words of a
  // usage line.
  switch (e.kind) {
    case FlagError::Kind::kMissingValue:
      return usage("missing value for " + e.arg);
    case FlagError::Kind::kUnknown:
      return usage("unknown flag " + e.arg);
    case FlagError::Kind::kBadValue:
      break;
  }
  return usage(e.message);
}

// vesk-publish launcher ...: the build and the channel's document.
int launcherMain(int argc, char** argv) {
  orvane::publish::LauncherOptions o;
  // Optional so that --version "" counts as given, while a missing flag is refused.
  std::optional<std::string> version;
  orvane::tools::Flags flags;
  flags.String("--exe", o.exe)
      .String("--channel", o.channel)
      .String("--version", version)
      .String("--out", o.out)
      .String("--base-url", o.baseURL)
      .String("--sign-key", o.signKey);
  if (auto r = flags.Parse(argc, argv); !r.ok()) return flagMistake(*r.error);
  if (o.exe.empty() || o.channel.empty() || !version || o.out.empty() || o.baseURL.empty()) {
    return usage("launcher: --exe, --channel, --version, --out and --base-url are required");
  }
  o.version = *version;
  auto info = orvane::publish::PublishLauncher(o);
  if (!info) {
    std::fprintf(stderr, "vesk-publish: launcher: %s\n", info.error().message().c_str());
    return 1;
  }
  // Prints the address the launchers fetch and whether a signature was attached.
  std::printf("published launcher %s for %s: %s%s\n", o.version.c_str(), o.channel.c_str(), info->URL.c_str(),
              info->Signature.empty() ? " (unsigned)" : " (signed)");
  return 0;
}

// vesk-publish setup ...: the setup program for legacy folders and its signature.
int setupMain(int argc, char** argv) {
  orvane::publish::SetupOptions o;
  orvane::tools::Flags flags;
  flags.String("--exe", o.exe).String("--out", o.out).String("--name", o.name).String("--sign-key", o.signKey);
  if (auto r = flags.Parse(argc, argv); !r.ok()) return flagMistake(*r.error);
  // --name keeps its default unless given.
  if (o.exe.empty() || o.out.empty()) return usage("setup: --exe and --out are required");
  auto sig = orvane::publish::PublishSetup(o);
  if (!sig) {
    std::fprintf(stderr, "vesk-publish: setup: %s\n", sig.error().message().c_str());
    return 1;
  }
  std::printf("published setup program %s%s\n", o.name.c_str(), sig->empty() ? " (unsigned)" : " (signed)");
  return 0;
}

// vesk-publish prune --out STORE [--delta-history K]: removes what the kept
// versions do not name.
int pruneMain(int argc, char** argv) {
  std::string out;
  // Two versions of delta history are kept unless --delta-history says otherwise; the 0..1000
  // bound matches the main command's.
  int64_t history = 2;
  orvane::tools::Flags flags;
  flags.String("--out", out).Value("--delta-history", [&](const std::string& v) -> orvane::Status {
    // parseInt wants the whole string as an integer, so "3x" or " 3" is refused.
    if (!parseInt(v, history) || history < 0 || history > 1000) return orvane::Fail("--delta-history wants a count");
    return {};
  });
  if (auto r = flags.Parse(argc, argv); !r.ok()) return flagMistake(*r.error);
  if (out.empty()) return usage("prune: --out is required");
  auto res = orvane::publish::Prune(out, static_cast<int>(history),
                                    [](const std::string& s) { std::fprintf(stderr, "vesk-publish: %s\n", s.c_str()); });
  if (!res) {
    std::fprintf(stderr, "vesk-publish: prune: %s\n", res.error().message().c_str());
    return 1;
  }
  std::printf("pruned %s: %lld files removed (%lld bytes)\n", out.c_str(), static_cast<long long>(res->removed),
              static_cast<long long>(res->bytes));
  return 0;
}

// vesk-publish keygen --out PREFIX: a release key pair.
int keygenMain(int argc, char** argv) {
  std::string out;
  orvane::tools::Flags flags;
  flags.String("--out", out);
  if (auto r = flags.Parse(argc, argv); !r.ok()) return flagMistake(*r.error);
  if (out.empty()) return usage("keygen: --out is required");
  auto pub = orvane::publish::KeyGen(out);
  if (!pub) {
    std::fprintf(stderr, "vesk-publish: keygen: %s\n", pub.error().message().c_str());
    return 1;
  }
  std::printf("private key: %s.pem (keep it out of the repository)\npublic key: %s.pub\n"
              "build with: -DORVANE_RELEASE_PUBKEY=%s\n",
              out.c_str(), out.c_str(), pub->c_str());
  return 0;
}

bool parseInt(const std::string& s, int64_t& out) {
  // from_chars takes an optional leading '-' but no '+' or spaces, and p must reach the end, so
  // any trailing text fails.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool splitPair(const std::string& s, std::string& a, std::string& b) {
  size_t eq = s.find('=');
  // The ID before '=' must not be empty, but the value may be; only the first '=' splits, so
  // "a=b=c" gives "a" and "b=c".
  if (eq == std::string::npos || eq == 0) return false;
  a = s.substr(0, eq);
  b = s.substr(eq + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Subcommands are matched only as the first argument. Their parsers get argv shifted by one, so
  // the subcommand word stands where the program name was.
  if (argc > 1 && std::string(argv[1]) == "launcher") return launcherMain(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "keygen") return keygenMain(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "setup") return setupMain(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "prune") return pruneMain(argc - 1, argv + 1);
  using orvane::Fail;
  using orvane::Status;
  using orvane::tools::FlagError;
  orvane::publish::Options o;
  bool haveVersion = false;
  // The value checks' texts are the messages of a wrong command line.
  auto number = [](const char* why, int64_t lo, int64_t hi, auto set) {
    return [=](const std::string& v) -> Status {
      int64_t n = 0;
      if (!parseInt(v, n) || n < lo || n > hi) return Fail(why);
      set(n);
      return {};
    };
  };
  // The same for ID=VALUE flags, handing both halves to set.
  auto pair = [](const char* why, auto set) {
    return [=](const std::string& v) -> Status {
      std::string k, val;
      if (!splitPair(v, k, val)) return Fail(why);
      set(k, val);
      return {};
    };
  };
  constexpr int64_t kAny = std::numeric_limits<int64_t>::max();
  orvane::tools::Flags flags({.unknownTakesValue = true});
  flags.Bool("--archive", o.archive)
      .Bool("--prune", o.prune)
      .String("--src", o.src)
      .String("--out", o.out)
      .String("--base-url", o.baseURL)
      .Value("--version", number("--version wants a number", std::numeric_limits<int64_t>::min(), kAny,
                                 [&](int64_t n) {
                                   o.version = n;
                                   haveVersion = true;
                                 }))
      .Value("--archive-part-size", number("--archive-part-size wants a positive byte count", 1, kAny,
                                           [&](int64_t n) { o.archivePartSize = n; }))
      .Value("--delta-history",
             number("--delta-history wants a count", 0, 1000, [&](int64_t n) { o.deltaHistory = static_cast<int>(n); }))
      .Value("--pack", pair("--pack wants ID=DIR", [&](const std::string& k, const std::string& v) {
               // Packs keep command-line order and repeats. Names and descriptions are maps, so a
               // repeated ID keeps its last value.
               o.packs.emplace_back(k, v);
             }))
      .Value("--pack-name",
             pair("--pack-name wants ID=NAME", [&](const std::string& k, const std::string& v) { o.packNames[k] = v; }))
      .Value("--pack-description", pair("--pack-description wants ID=TEXT", [&](const std::string& k,
                                                                               const std::string& v) {
               o.packDescriptions[k] = v;
             }));
  if (auto r = flags.Parse(argc, argv); !r.ok()) {
    switch (r.error->kind) {
      case FlagError::Kind::kMissingValue:
        return usage("missing value for " + r.error->arg);
      case FlagError::Kind::kUnknown:
        return usage("unknown flag " + r.error->arg);
      case FlagError::Kind::kBadValue:
        return usage(r.error->message);
    }
  }
  if (o.src.empty() || o.out.empty() || o.baseURL.empty() || !haveVersion) {
    return usage("--src, --out, --version and --base-url are required");
  }
  // A part size has meaning only for the archive.
  if (o.archivePartSize > 0 && !o.archive) return usage("--archive-part-size needs --archive");
  // Publish's progress notes go to stderr.
  o.note = [](const std::string& s) { std::fprintf(stderr, "vesk-publish: %s\n", s.c_str()); };
  auto m = orvane::publish::Publish(o);
  if (!m) {
    std::fprintf(stderr, "vesk-publish: %s\n", m.error().message().c_str());
    return 1;
  }
  // The summary counts the manifest's files and optional packs.
  std::printf("published version %lld: %zu files, %zu packs\n", static_cast<long long>(m->Version),
              m->Files.size(), m->Optional.size());
  return 0;
}
