// vesk-harness: the launcher's shell and page for a normal browser. Reads the
// same environment as vesk-launcher; ORVANE_HARNESS_LISTEN sets the address
// (default 127.0.0.1 with a free port) and ORVANE_HARNESS_CONFIRM the label a
// question box answers with (default the confirming button). Ends when the
// page quits, or on SIGINT/SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "shell/harness.h"

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  orvane::shell::HarnessHost host(orvane::platform::Getenv("ORVANE_HARNESS_LISTEN"));
  std::thread([&] {
    int sig = 0;
    sigwait(&set, &sig);
    host.RequestClose();
  }).detach();
  std::vector<std::string> args(argv, argv + argc);
  return orvane::shell::RunLauncher(args, host);
}
