// vesk-devserver: the game's web services on loopback for tests, the demo and
// development. Usage:
//   vesk-devserver --store STORE [--listen HOST:PORT] [--tls-listen HOST:PORT] [--state DIR]
// Prints "http: URL", "https: URL" and "ca: PATH" first, then serves until
// SIGTERM or SIGINT.
#include <csignal>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/flags.h"
#include "devserver/server.h"
#include "platform/platform.h"
#include "platform/terminal.h"

namespace {

bool splitHostPort(const std::string& s, std::string& host, int& port) {
  size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = s.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string_view p(s.data() + colon + 1, s.size() - colon - 1);
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  return ec == std::errc() && end == p.data() + p.size() && port >= 0 && port <= 65535;
}

int usage() {
  std::fprintf(stderr,
               "usage: vesk-devserver --store STORE [--listen 127.0.0.1:8090] "
               "[--tls-listen 127.0.0.1:8443] [--state DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::devserver::Options opts;
  auto hostPort = [](std::string& host, int& port) {
    return [&host, &port](const std::string& v) -> orvane::Status {
      if (!splitHostPort(v, host, port)) return orvane::Fail("not HOST:PORT");
      return {};
    };
  };
  orvane::tools::Flags flags;
  flags.String("--store", opts.store)
      .String("--state", opts.state)
      .Value("--listen", hostPort(opts.listenHost, opts.listenPort))
      .Value("--tls-listen", hostPort(opts.tlsHost, opts.tlsPort));
  if (!flags.Parse(argc, argv).ok()) return usage();
  if (opts.store.empty()) return usage();
  std::error_code ec;
  opts.store = std::filesystem::absolute(opts.store, ec).string();
  if (opts.state.empty()) {
    opts.state = (std::filesystem::temp_directory_path(ec) /
                  ("vesk-devserver-" + std::to_string(orvane::platform::Pid())))
                     .string();
  }
  opts.state = std::filesystem::absolute(opts.state, ec).string();

  signal(SIGPIPE, SIG_IGN);

  orvane::devserver::Server server(opts);
  // Termination signals are taken by the handler's thread (before any other
  // thread starts), which stops the server.
  orvane::platform::InterruptHandler onStop([&server](orvane::platform::Interrupt why) {
    std::fprintf(stderr, "vesk-devserver: %s, stopping\n",
                 why == orvane::platform::Interrupt::kInterrupt ? "interrupt" : "terminated");
    server.Stop();
  });
  if (auto st = server.Start(); !st) {
    std::fprintf(stderr, "vesk-devserver: %s\n", st.error().message().c_str());
    return 1;
  }
  server.Run();
  return 0;
}
