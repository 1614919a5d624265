/*
 * Runs posted calls on a pool that grows on demand up to max_ threads. Post either wakes an idle
 * worker or starts a new thread; each worker loops in work, taking calls from the front of the
 * queue until the pool is closed and the queue is empty. Join closes the pool and joins every
 * thread, so queued calls still run first.
 */
#include "shell/call_workers.h"

#include <algorithm>

namespace orvane::shell {

CallWorkers::CallWorkers(size_t threads, std::function<void()> afterEach)
    : max_(std::max<size_t>(threads, 1)), afterEach_(std::move(afterEach)) {}

CallWorkers::~CallWorkers() { Join(); }

bool CallWorkers::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> l(mu_);
  if (closed_) return false;
  queue_.push_back(std::move(call));
  // Wakes a waiting worker when the idle ones can cover the queue or the limit is reached, else
  // starts a thread. For example, with limit 3, one thread that is idle and a queue of 2, a second
  // thread starts.
  if (idle_ >= queue_.size() || threads_.size() >= max_) {
    cv_.notify_one();
  } else {
    threads_.emplace_back([this] { work(); });
  }
  return true;
}

bool CallWorkers::Busy() const {
  std::lock_guard<std::mutex> l(mu_);
  return running_ > 0 || !queue_.empty();
}

void CallWorkers::Close() {
  std::lock_guard<std::mutex> l(mu_);
  closed_ = true;
  cv_.notify_all();
}

void CallWorkers::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    cv_.notify_all();
    // No thread starts after closing: the list is final.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void CallWorkers::work() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    idle_++;
    cv_.wait(l, [this] { return !queue_.empty() || closed_; });
    idle_--;
    if (queue_.empty()) return;  // closed and nothing left
    std::function<void()> call = std::move(queue_.front());
    queue_.pop_front();
    running_++;
    l.unlock();
    call();
    call = nullptr;  // what the call captured goes before it counts as done
    l.lock();
    running_--;
    // afterEach runs without the lock and after running_ has dropped, so a Busy call from inside
    // it can report false.
    if (afterEach_) {
      l.unlock();
      afterEach_();
      l.lock();
    }
  }
}

}  // namespace orvane::shell
