// Context: cancellation with a cause, deadlines and child contexts, shared by
// every blocking or long-running operation. A context ends when it is cancelled,
// when its deadline passes, or when its parent ends; it never restarts.
// Waiters are woken by the event itself (a condition variable and callbacks),
// never by polling.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.h"

namespace orvane {

// "context canceled" and "context deadline exceeded": what Err() gives.
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends. Default-constructed contexts are Background().
  Context();
  static Context Background();

  // Whether the context has ended.
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once ended, else nothing.
  std::optional<Error> Err() const;
  // The cause given to Cancel (or Err() when none was given); nothing before end.
  std::optional<Error> Cause() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends.
  void Wait() const;
  // Blocks up to d; true when the context ended first.
  bool WaitFor(Clock::duration d) const;
  bool WaitUntil(Clock::time_point t) const;

  // Registration of a callback run once when the context ends (at once, on the
  // calling thread, when it already has). Destroying the handle unregisters; the
  // destructor waits for a callback that is running on another thread.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();
    void Reset();

    struct Impl;

   private:
    friend class Context;
    std::shared_ptr<Impl> impl_;
  };
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  struct State;

 private:
  friend class CancelContext;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// A child context that its owner can cancel. Copies of ctx() share the state.
class CancelContext {
 public:
  explicit CancelContext(const Context& parent);
  CancelContext(const Context& parent, Context::Clock::time_point deadline);
  // Cancels (with ErrCanceled as the cause) when the last owner goes.
  ~CancelContext();
  CancelContext(CancelContext&&) = default;
  CancelContext& operator=(CancelContext&&) = default;

  const Context& ctx() const { return ctx_; }
  operator const Context&() const { return ctx_; }  // NOLINT: used as a Context
  // Ends the context and its children; the first cause wins.
  void Cancel() const;
  void Cancel(const Error& cause) const;

 private:
  Context ctx_;
};

inline CancelContext WithCancel(const Context& parent) { return CancelContext(parent); }
inline CancelContext WithDeadline(const Context& parent, Context::Clock::time_point t) {
  return CancelContext(parent, t);
}
inline CancelContext WithTimeout(const Context& parent, Context::Clock::duration d) {
  return CancelContext(parent, Context::Clock::now() + d);
}

// Sleeps for d; true when the whole time passed, false when ctx ended first.
bool SleepCtx(const Context& ctx, Context::Clock::duration d);

}  // namespace orvane
