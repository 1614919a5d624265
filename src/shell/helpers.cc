#include "shell/helpers.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/format.h"

namespace orvane::shell {

const Error ErrKeyringTimeout = Error::New("keyring did not answer in time");

Result<std::string> withDeadline(std::function<Result<std::string>()> op, std::chrono::milliseconds limit) {
  struct Mailbox {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::string>> answer;  // guarded by mu
  };
  auto box = std::make_shared<Mailbox>();
  std::thread([box, op = std::move(op)] {
    Result<std::string> r = op();
    std::lock_guard<std::mutex> l(box->mu);
    box->answer = std::move(r);
    box->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> l(box->mu);
  if (!box->cv.wait_for(l, limit, [&] { return box->answer.has_value(); })) {
    return Fail(ErrKeyringTimeout);
  }
  return std::move(*box->answer);
}

std::function<bool(std::chrono::milliseconds)> sleepCtx(const Context* ctx) {
  if (ctx == nullptr) {
    return [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
      return true;
    };
  }
  Context c = *ctx;
  return [c](std::chrono::milliseconds d) { return SleepCtx(c, d); };
}

std::function<void()> holdAwake() {
  return [] {};
}

bool webAddress(std::string_view url) {
  std::string_view u = TrimSpace(url);
  auto starts = [&](std::string_view p) { return u.size() > p.size() && EqualFoldASCII(u.substr(0, p.size()), p); };
  return starts("http://") || starts("https://");
}

}  // namespace orvane::shell
