#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/terminal.h"

namespace orvane::platform {

bool StderrIsTerminal() { return isatty(2) == 1; }
bool StdoutIsTerminal() { return isatty(1) == 1; }
bool StdinIsTerminal() { return isatty(0) == 1; }

int TerminalColumns() {
  winsize ws{};
  if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

struct InterruptHandler::Impl {
  sigset_t set{};
  sigset_t old{};
  std::thread th;
};

namespace {
// SIGUSR2 wakes the waiting thread when the handler goes.
constexpr int kWake = SIGUSR2;
}  // namespace

InterruptHandler::InterruptHandler(std::function<void()> onInterrupt)
    : InterruptHandler([fn = std::move(onInterrupt)](Interrupt) {
        if (fn) fn();
      }) {}

InterruptHandler::InterruptHandler(std::function<void(Interrupt)> onInterrupt)
    : impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGINT);
  sigaddset(&impl_->set, SIGTERM);
  sigaddset(&impl_->set, kWake);
  pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->old);
  impl_->th = std::thread([set = impl_->set, fn = std::move(onInterrupt)] {
    int count = 0;
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == kWake) return;
      if (++count > 1) _exit(130);
      if (fn) fn(sig == SIGINT ? Interrupt::kInterrupt : Interrupt::kTerminate);
    }
  });
}

InterruptHandler::~InterruptHandler() {
  pthread_kill(impl_->th.native_handle(), kWake);
  impl_->th.join();
  pthread_sigmask(SIG_SETMASK, &impl_->old, nullptr);
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvane::platform
