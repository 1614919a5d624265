// vesk-harness: the launcher's shell and page for a normal browser. Reads the
// same environment as vesk-launcher; ORVANE_HARNESS_LISTEN sets the address
// (default 127.0.0.1 with a free port) and ORVANE_HARNESS_CONFIRM the label a
// question box answers with (default the confirming button);
// ORVANE_HARNESS_SCREEN the primary screen ("1920x1080@100": physical pixels
// and display scale; no screen when unset). Prints the page's
// address with the run's token first. Ends when the page quits (not while a
// game client runs), or on SIGINT/SIGTERM even then: game clients it started
// keep running, as the desktop launcher's do (a second signal ends it at once).
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/terminal.h"
#include "shell/harness.h"

int main(int argc, char** argv) {
  using namespace orvane;
  platform::IgnoreBrokenPipe();
  shell::HarnessHost host(platform::Getenv("ORVANE_HARNESS_LISTEN"));
  // Before any thread starts, so that every thread leaves the signals to it.
  platform::InterruptHandler interrupt([&host] { host.Stop(); });
  std::vector<std::string> args(argv, argv + argc);
  return shell::RunLauncher(args, host);
}
