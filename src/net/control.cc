#include "net/control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/format.h"

namespace orvane::net {

namespace {
// The bucket holds at most this much of a second's worth of bytes: enough to
// carry the short gaps between files (request, digest, rename) over to the
// next transfer, little enough that no 5 s stays more than 10 % over.
constexpr double kBurstSeconds = 0.5;
}  // namespace

TransferControl::Registration& TransferControl::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Reset();
    c_ = o.c_;
    id_ = o.id_;
    o.c_ = nullptr;
  }
  return *this;
}

void TransferControl::Registration::Reset() {
  if (c_ == nullptr) return;
  std::lock_guard lock(c_->mu_);
  c_->watchers_.erase(id_);
  c_ = nullptr;
}

TransferControl::Registration TransferControl::Watch(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  int64_t id = nextId_++;
  watchers_.emplace(id, std::move(wake));
  return Registration(this, id);
}

void TransferControl::wakeAll() {
  for (auto& [id, wake] : watchers_) wake();
  resumed_.notify_all();
}

Status TransferControl::HoldWhilePaused(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (!paused_) return {};
  }
  // A cancel ends the wait too: its hook wakes this waiter. The hook is
  // registered and removed outside mu_ (it may run at once, and removing it
  // waits for a run in progress, which takes mu_).
  auto hook = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    resumed_.notify_all();
  });
  {
    std::unique_lock lock(mu_);
    resumed_.wait(lock, [&] { return !paused_ || ctx.Done(); });
    if (!paused_) return {};
  }
  return Fail(*ctx.Err());
}

void TransferControl::SetLimit(int64_t bytesPerSecond) {
  std::lock_guard lock(mu_);
  limit_ = std::max<int64_t>(bytesPerSecond, 0);
  tokens_ = static_cast<double>(limit_) * kBurstSeconds;
  last_ = Clock::now();
  wakeAll();
}

int64_t TransferControl::Limit() const {
  std::lock_guard lock(mu_);
  return limit_;
}

void TransferControl::Pause() {
  std::lock_guard lock(mu_);
  paused_ = true;
  wakeAll();
}

void TransferControl::Resume() {
  std::lock_guard lock(mu_);
  if (!paused_) return;
  paused_ = false;
  // What was not used while paused is not saved up for a burst.
  tokens_ = std::min(tokens_, static_cast<double>(limit_) * kBurstSeconds);
  last_ = Clock::now();
  wakeAll();
}

bool TransferControl::Paused() const {
  std::lock_guard lock(mu_);
  return paused_;
}

void TransferControl::refill(Clock::time_point now) {
  if (limit_ <= 0) return;
  if (now > last_) {
    double secs = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(tokens_ + secs * static_cast<double>(limit_), static_cast<double>(limit_) * kBurstSeconds);
    last_ = now;
  }
}

TransferControl::Clock::duration TransferControl::Wait(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (paused_) return Clock::duration::max();
  if (limit_ <= 0) return Clock::duration::zero();
  refill(now);
  if (tokens_ > 0) return Clock::duration::zero();
  double secs = -tokens_ / static_cast<double>(limit_);
  return std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs)),
                                   std::chrono::milliseconds(1));
}

void TransferControl::Took(size_t n, Clock::time_point now) {
  std::lock_guard lock(mu_);
  taken_ += static_cast<int64_t>(n);
  if (limit_ <= 0) return;
  refill(now);
  tokens_ -= static_cast<double>(n);
}

int64_t TransferControl::Taken() const {
  std::lock_guard lock(mu_);
  return taken_;
}

Result<int64_t> ParseRate(std::string_view text) {
  std::string t(TrimSpace(text));
  auto bad = [&] {
    return Fail(Errorf("invalid download limit %q: give bytes per second above zero, like 500k, 5M or 1G", std::string(text)));
  };
  if (t.empty()) return bad();
  double mult = 1;
  switch (t.back()) {
    case 'k':
    case 'K':
      mult = 1024.0;
      break;
    case 'm':
    case 'M':
      mult = 1024.0 * 1024;
      break;
    case 'g':
    case 'G':
      mult = 1024.0 * 1024 * 1024;
      break;
    default:
      break;
  }
  if (mult != 1) t.pop_back();
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
      std::count(t.begin(), t.end(), '.') > 1 || t == ".") {
    return bad();
  }
  double v = std::strtod(t.c_str(), nullptr) * mult;
  if (!(v >= 1) || v > static_cast<double>(std::numeric_limits<int64_t>::max() / 2)) return bad();
  return static_cast<int64_t>(v);
}

}  // namespace orvane::net
