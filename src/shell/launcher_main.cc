// vesk-launcher: the desktop launcher. No command-line options of its own; the
// arguments are passed on unchanged when it restarts itself.
#include <string>
#include <vector>

#include "shell/gtk_window.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  orvane::shell::GtkHost host(args);
  // RunLauncher ends the App after the window: Run returns once every call of
  // the page has finished.
  return orvane::shell::RunLauncher(args, host);
}
