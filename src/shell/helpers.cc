/*
 * Small shell utilities: a sleep step tied to a context, an empty wake hold, a progress logger
 * that drops repeats, and an http(s) address check.
 */
#include "shell/helpers.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/debuglog.h"
#include "core/format.h"

namespace orvane::shell {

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

void progressLog::operator()(const app::UpdateState& s) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Only the message is compared, so a report whose counts moved but whose message did not logs
    // nothing.
    if (last_ && *last_ == s.Message) return;
    last_ = s.Message;
  }
  dbg("update: %s (files %d/%d, %d/%d bytes)", s.Message, s.Files, s.TotalFiles, s.Bytes, s.TotalBytes);
}

bool webAddress(std::string_view url) {
  std::string_view u = TrimSpace(url);
  auto starts = [&](std::string_view p) { return u.size() > p.size() && EqualFoldASCII(u.substr(0, p.size()), p); };
  return starts("http://") || starts("https://");
}

}  // namespace orvane::shell
