/*
 * Implements contexts over a shared State. finish marks a state ended once, stores its error and
 * cause, wakes waiters and then runs the registered callbacks outside the lock. A child is linked
 * to its parent by a callback registration that ends it with the parent's error and cause.
 * Deadlines are ended by one shared timer thread that holds only weak references.
 */
#include "core/context.h"

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orvane {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::Registration::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> fn;  // guarded by mu
  bool removed = false;      // guarded by mu
  // running and runner let Reset wait for a callback in flight, without deadlocking when the
  // callback drops its own registration.
  bool running = false;      // guarded by mu
  std::thread::id runner;    // guarded by mu
  std::weak_ptr<Context::State> owner;
};

struct Context::State {
  bool never = false;  // Background: never ends
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                        // guarded by mu
  std::optional<Error> err;                 // guarded by mu
  std::optional<Error> cause;               // guarded by mu
  std::optional<Clock::time_point> deadline;
  std::list<std::shared_ptr<Registration::Impl>> callbacks;  // guarded by mu
  Registration parentReg;  // our registration on the parent, dropped with us
};

namespace {

using State = Context::State;

void runCallback(const std::shared_ptr<Context::Registration::Impl>& r) {
  std::function<void()> fn;
  {
    std::lock_guard l(r->mu);
    // fn is moved out under the lock, so a callback runs at most once, and a removed registration
    // never starts it.
    if (r->removed || !r->fn) return;
    fn = std::move(r->fn);
    r->running = true;
    r->runner = std::this_thread::get_id();
  }
  fn();
  {
    std::lock_guard l(r->mu);
    r->running = false;
  }
  r->cv.notify_all();
}

void finish(const std::shared_ptr<State>& s, const Error& err, const Error& cause) {
  std::list<std::shared_ptr<Context::Registration::Impl>> cbs;
  {
    std::lock_guard l(s->mu);
    // Only the first end counts: later cancels keep the first error and cause.
    if (s->done) return;
    s->done = true;
    s->err = err;
    s->cause = cause;
    // The list is taken under the lock and run after the lock is released, so a callback may query
    // the context or register on it.
    cbs.swap(s->callbacks);
  }
  s->cv.notify_all();
  for (auto& r : cbs) runCallback(r);
}

// One thread for all deadlines: it sleeps until the earliest one and ends that
// context. Contexts that end earlier are simply skipped when their time comes.
class Timer {
 public:
  static Timer& Get() {
    static Timer t;
    return t;
  }
  void Add(Context::Clock::time_point when, std::weak_ptr<State> s) {
    {
      std::lock_guard l(mu_);
      queue_.emplace(when, std::move(s));
      if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { loop(st); });
    }
    cv_.notify_all();
  }

 private:
  void loop(std::stop_token st) {
    std::unique_lock l(mu_);
    while (!st.stop_requested()) {
      if (queue_.empty()) {
        cv_.wait(l, st, [&] { return !queue_.empty(); });
        continue;
      }
      auto when = queue_.begin()->first;
      if (Context::Clock::now() < when) {
        // Wakes at the deadline, on a stop request, or early when a new entry earlier than the
        // current head arrives.
        cv_.wait_until(l, st, when, [&] { return !queue_.empty() && queue_.begin()->first < when; });
        continue;
      }
      auto s = queue_.begin()->second.lock();
      queue_.erase(queue_.begin());
      if (!s) continue;
      // The lock is released while the context ends, because callbacks may set new deadlines and
      // Add takes the same mutex.
      l.unlock();
      finish(s, ErrDeadlineExceeded, ErrDeadlineExceeded);
      l.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<State>> queue_;
  std::jthread thread_;  // last: joined before the fields it uses go
};

std::shared_ptr<State> backgroundState() {
  // Every default context shares this one never-ending state.
  static auto s = [] {
    auto st = std::make_shared<State>();
    st->never = true;
    return st;
  }();
  return s;
}

}  // namespace

Context::Context() : state_(backgroundState()) {}
Context Context::Background() { return Context(); }

bool Context::Done() const {
  if (state_->never) return false;
  std::lock_guard l(state_->mu);
  return state_->done;
}

std::optional<Error> Context::Err() const {
  if (state_->never) return std::nullopt;
  std::lock_guard l(state_->mu);
  return state_->err;
}

std::optional<Error> Context::Cause() const {
  if (state_->never) return std::nullopt;
  std::lock_guard l(state_->mu);
  return state_->cause;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

void Context::Wait() const {
  std::unique_lock l(state_->mu);
  state_->cv.wait(l, [&] { return state_->done; });
}

bool Context::WaitUntil(Clock::time_point t) const {
  std::unique_lock l(state_->mu);
  return state_->cv.wait_until(l, t, [&] { return state_->done; });
}

bool Context::WaitFor(Clock::duration d) const { return WaitUntil(Clock::now() + d); }

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration reg;
  if (state_->never) return reg;
  auto impl = std::make_shared<Registration::Impl>();
  impl->fn = std::move(fn);
  // owner is weak so a registration does not keep its context alive; Reset uses it to take the
  // entry back off the list.
  impl->owner = state_;
  reg.impl_ = impl;
  bool already;
  {
    std::lock_guard l(state_->mu);
    already = state_->done;
    if (!already) state_->callbacks.push_back(impl);
  }
  if (already) runCallback(impl);
  return reg;
}

Context::Registration::Registration(Registration&& o) noexcept : impl_(std::move(o.impl_)) {}
Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Reset();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
Context::Registration::~Registration() { Reset(); }

void Context::Registration::Reset() {
  if (!impl_) return;
  if (auto owner = impl_->owner.lock()) {
    std::lock_guard l(owner->mu);
    // Taking the entry off the list covers a context that has not ended yet. The removed flag
    // covers one whose finish has already taken the list.
    owner->callbacks.remove(impl_);
  }
  {
    std::unique_lock l(impl_->mu);
    impl_->removed = true;
    impl_->fn = nullptr;
    auto self = std::this_thread::get_id();
    // Waits out a callback running on another thread; a callback that resets its own registration
    // does not wait on itself.
    impl_->cv.wait(l, [&] { return !impl_->running || impl_->runner == self; });
  }
  impl_.reset();
}

CancelContext::CancelContext(const Context& parent) : ctx_(std::make_shared<Context::State>()) {
  auto& s = ctx_.state_;
  s->deadline = parent.Deadline();
  std::weak_ptr<Context::State> weak = s;
  Context p = parent;
  // The callback holds the child only weakly, so the parent does not keep it alive. It also holds
  // a copy of the parent, so the parent's error and cause can be read.
  s->parentReg = parent.OnDone([weak, p] {
    if (auto me = weak.lock()) finish(me, *p.Err(), *p.Cause());
  });
}

CancelContext::CancelContext(const Context& parent, Context::Clock::time_point deadline)
    : CancelContext(parent) {
  auto& s = ctx_.state_;
  // A deadline only ever tightens the inherited one; a deadline already past ends the context at
  // once, without the timer.
  if (!s->deadline || deadline < *s->deadline) {
    s->deadline = deadline;
    if (deadline <= Context::Clock::now()) {
      finish(s, ErrDeadlineExceeded, ErrDeadlineExceeded);
    } else {
      Timer::Get().Add(deadline, s);
    }
  }
}

CancelContext::~CancelContext() {
  // A moved-from owner has no state. Otherwise, destroying the owner ends the context even while
  // copies of ctx() remain.
  if (ctx_.state_) finish(ctx_.state_, ErrCanceled, ErrCanceled);
}

void CancelContext::Cancel() const { Cancel(ErrCanceled); }
void CancelContext::Cancel(const Error& cause) const {
  if (ctx_.state_) finish(ctx_.state_, ErrCanceled, cause);
}

bool SleepCtx(const Context& ctx, Context::Clock::duration d) {
  // A zero or negative duration does not wait and reports only whether ctx is still running.
  if (d <= Context::Clock::duration::zero()) return !ctx.Done();
  return !ctx.WaitFor(d);
}

}  // namespace orvane
