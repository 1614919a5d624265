/*
 * Terminal queries and signal and keyboard helpers for POSIX. InterruptHandler and StopHandler
 * block their signals in the calling thread and then start a thread that inherits that mask and
 * takes the signals with sigwait, so callbacks run on that thread instead of in a signal handler;
 * destructors wake the thread, join it and restore the old mask. KeyReader reads standard input
 * one byte at a time in raw mode on its own thread, which a byte on its wake pipe stops.
 */
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/terminal.h"

namespace orvane::platform {

bool StderrIsTerminal() { return isatty(2) == 1; }
bool StdoutIsTerminal() { return isatty(1) == 1; }
bool StdinIsTerminal() { return isatty(0) == 1; }

int TerminalColumns() {
  winsize ws{};
  // Uses standard error's window size; a failed ioctl or a reported width of 0 gives 80.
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
  // Blocking before the thread is created lets it inherit the mask, and sigwait takes only signals
  // that are blocked.
  pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->old);
  impl_->th = std::thread([set = impl_->set, fn = std::move(onInterrupt)] {
    int count = 0;
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == kWake) return;
      // The first SIGINT or SIGTERM calls fn; a second one of either ends the process at once with
      // status 130, without calling fn.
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

struct StopHandler::Impl {
  sigset_t set{};
  sigset_t old{};
  std::atomic<bool> ending{false};
  std::thread th;
};

StopHandler::StopHandler(std::function<void()> onStop, std::function<void()> onContinue)
    : impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGTSTP);
  sigaddset(&impl_->set, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->old);
  Impl* impl = impl_.get();
  impl_->th = std::thread([impl, onStop = std::move(onStop), onContinue = std::move(onContinue)] {
    // This thread takes no other signal: those are for the threads and
    // handlers that wait for them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    while (true) {
      int sig = 0;
      if (sigwait(&impl->set, &sig) != 0) continue;
      // The destructor sets ending before sending SIGCONT, so that wake returns here without
      // calling onContinue.
      if (impl->ending.load()) return;
      if (sig == SIGTSTP) {
        // SIGTSTP is blocked, so it stops nothing by itself; the process is stopped with SIGSTOP
        // after onStop, and the SIGCONT that resumes it comes back to this loop.
        if (onStop) onStop();
        ::kill(::getpid(), SIGSTOP);
      } else if (sig == SIGCONT) {
        if (onContinue) onContinue();
      }
    }
  });
}

StopHandler::~StopHandler() {
  impl_->ending = true;
  pthread_kill(impl_->th.native_handle(), SIGCONT);
  impl_->th.join();
  pthread_sigmask(SIG_SETMASK, &impl_->old, nullptr);
}

struct KeyReader::Impl {
  bool active = false;
  termios saved{};
  std::mutex mu;  // guards the terminal's mode changes
  int wake[2] = {-1, -1};
  std::thread th;

  void raw() {
    termios t = saved;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With VMIN 1 and VTIME 0, each read returns as soon as one byte is there.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
  }
};

KeyReader::KeyReader(std::function<void(char)> onKey) : impl_(std::make_unique<Impl>()) {
  // If stdin is not a terminal or a step fails, the reader stays inactive: no thread starts, and
  // the destructor, Suspend and Resume return at once.
  if (isatty(0) != 1 || tcgetattr(0, &impl_->saved) != 0 || ::pipe(impl_->wake) != 0) return;
  impl_->active = true;
  impl_->raw();
  Impl* impl = impl_.get();
  impl_->th = std::thread([impl, onKey = std::move(onKey)] {
    while (true) {
      pollfd fds[2] = {{0, POLLIN, 0}, {impl->wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Any event on the wake pipe ends the thread, as do error or hangup on stdin and a read of 0
      // or fewer bytes.
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (fds[0].revents & POLLIN) {
        char c = 0;
        ssize_t n = ::read(0, &c, 1);
        if (n <= 0) return;
        if (onKey) onKey(c);
      }
    }
  });
}

KeyReader::~KeyReader() {
  if (!impl_->active) return;
  // One byte on the pipe wakes poll; the saved mode is restored only after the thread has been
  // joined.
  char b = 1;
  (void)!::write(impl_->wake[1], &b, 1);
  impl_->th.join();
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  std::lock_guard lock(impl_->mu);
  tcsetattr(0, TCSANOW, &impl_->saved);
}

void KeyReader::Suspend() {
  if (!impl_->active) return;
  std::lock_guard lock(impl_->mu);
  tcsetattr(0, TCSANOW, &impl_->saved);
}

void KeyReader::Resume() {
  if (!impl_->active) return;
  std::lock_guard lock(impl_->mu);
  impl_->raw();
}

// A write to a closed pipe then fails with EPIPE instead of ending the process.
void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvane::platform
