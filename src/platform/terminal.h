// Terminal facts and interruption for command-line programs: whether a
// standard stream is a terminal and how wide it is, a handler that turns
// Ctrl-C (and a termination request) into a callback on a thread of its own,
// and writes to a closed connection as errors instead of the end of the process.
#pragma once

#include <functional>
#include <memory>

namespace orvane::platform {

// Whether standard error (fd 2), standard output (fd 1) or standard input
// (fd 0) is a terminal.
bool StderrIsTerminal();
bool StdoutIsTerminal();
bool StdinIsTerminal();
// Columns of the terminal on standard error; 80 when unknown.
int TerminalColumns();

// While it lives, the first interrupt (Ctrl-C) or termination request runs
// onInterrupt on the handler's own thread; a second one ends the process at
// once with status 130. Create it before any other thread starts, so that
// every thread leaves these signals to the handler. The second form of
// onInterrupt learns which of the two it was.
enum class Interrupt { kInterrupt, kTerminate };
class InterruptHandler {
 public:
  explicit InterruptHandler(std::function<void()> onInterrupt);
  explicit InterruptHandler(std::function<void(Interrupt)> onInterrupt);
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// While it lives, a stop request from the terminal (Ctrl-Z, SIGTSTP) runs
// onStop on the handler's own thread and then stops the process; when the
// process continues (SIGCONT) onContinue runs there. Create it before any
// other thread starts (before an InterruptHandler too).
class StopHandler {
 public:
  StopHandler(std::function<void()> onStop, std::function<void()> onContinue);
  ~StopHandler();
  StopHandler(const StopHandler&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// While it lives and standard input is a terminal, each key pressed runs
// onKey on a thread of its own (the terminal without line editing or echo;
// its mode is given back when the object goes, and around Suspend/Resume,
// for a stop of the process). Does nothing when standard input is no terminal.
class KeyReader {
 public:
  explicit KeyReader(std::function<void(char)> onKey);
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  void Suspend();
  void Resume();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Makes a write to a pipe or connection whose reader has gone fail with an
// error instead of ending the process (POSIX: SIGPIPE ignored). For servers.
void IgnoreBrokenPipe();

}  // namespace orvane::platform
