// The window's workers for the page's calls: at most a fixed number of calls
// run at once on threads of the pool, the others wait in order of arrival.
// Shutting down stops taking calls, lets the waiting and running ones finish
// and joins the threads, so that no call outlives the window and the App it
// reaches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::shell {

class CallWorkers {
 public:
  // threads: the most calls that run at once (at least 1); they start as
  // calls need them. afterEach, when given, runs on the worker after each
  // call, once that call no longer counts as Busy.
  explicit CallWorkers(size_t threads, std::function<void()> afterEach = nullptr);
  // Close and Join.
  ~CallWorkers();
  CallWorkers(const CallWorkers&) = delete;
  CallWorkers& operator=(const CallWorkers&) = delete;

  // Queues a call; false (the call dropped) once Close has been called.
  bool Post(std::function<void()> call);
  // Whether a call waits or runs.
  bool Busy() const;
  // Takes no more calls; those queued still run. Any thread.
  void Close();
  // Close, then waits for every queued and running call and joins the
  // threads. Not from a call of this pool.
  void Join();

 private:
  void work();

  const size_t max_;
  const std::function<void()> afterEach_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  size_t idle_ = 0;                          // workers waiting for a call; guarded by mu_
  size_t running_ = 0;                       // calls running; guarded by mu_
  bool closed_ = false;                      // guarded by mu_
  std::vector<std::thread> threads_;         // guarded by mu_
};

}  // namespace orvane::shell
