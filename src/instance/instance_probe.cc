// Test helper: takes the instance lock and reports how it went.
//   instance_probe HOLD_MS [WAIT_MS]
// Prints one line "primary <ms> marker=<value|unset>", "secondary <ms> ..." or
// "error <ms> ... <message>" (ms: how long taking the lock took; marker: the
// restart marker afterwards), then holds the lock for HOLD_MS and prints "done".
// WAIT_MS replaces the waiting time after a restart.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "instance/instance.h"
#include "instance/instance_internal.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace orvane;
  using std::chrono::milliseconds;
  if (argc < 2) {
    std::fprintf(stderr, "usage: instance_probe HOLD_MS [WAIT_MS]\n");
    return 2;
  }
  const milliseconds hold(std::atol(argv[1]));
  const auto start = std::chrono::steady_clock::now();
  Status st = argc > 2 ? instance::acquire(milliseconds(std::atol(argv[2]))) : instance::Acquire();
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
  const auto marker = platform::LookupEnv(instance::kRestartVar);
  const std::string m = marker ? *marker : "unset";
  if (st) {
    std::printf("primary %lld marker=%s\n", static_cast<long long>(took), m.c_str());
  } else if (st.error().Is(instance::ErrAnotherRunning)) {
    std::printf("secondary %lld marker=%s %s\n", static_cast<long long>(took), m.c_str(),
                st.error().message().c_str());
  } else {
    std::printf("error %lld marker=%s %s\n", static_cast<long long>(took), m.c_str(),
                st.error().message().c_str());
  }
  std::fflush(stdout);
  std::this_thread::sleep_for(hold);
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
