/*
 * Lets the launcher holding one id's lock take in later starts. Claim takes a file lock named
 * after the socket path, and its holder calls Listen. Listen opens the socket and runs a thread
 * that receives, decodes and passes on each message. A later start sends its arguments and folder
 * as one JSON line through handOver, retrying until answered. The thread shares the listener's
 * cancel context, which the destructor cancels before joining.
 */
#include "instance/handover.h"

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/debuglog.h"
#include "core/file.h"
#include "instance/instance_internal.h"
#include "platform/localsocket.h"
#include "platform/platform.h"

namespace orvane::instance {

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The longest message read from a second start.
constexpr size_t kMessageLimit = 64 << 10;

}  // namespace

// The runtime folder comes first. Only the cache fallback is created here, and with no cache
// folder the socket goes to /tmp. Id "x" gives "<dir>/x.sock".
std::string handOverSocket(const std::string& id) {
  std::string dir = platform::RuntimeDir();
  if (dir.empty()) {
    auto cache = platform::CacheDir();
    dir = cache ? *cache + "/VeskOrvane" : "/tmp";
    (void)MkdirAll(dir);
  }
  return dir + "/" + id + ".sock";
}

std::string encodeSecondStart(const SecondStart& start) {
  return Json{{"args", start.args}, {"cwd", start.cwd}}.dump() + "\n";
}

SecondStart decodeSecondStart(const std::string& message) {
  SecondStart s;
  // Parsing without exceptions turns bad JSON into a value that fails is_object, so a damaged
  // message gives an empty SecondStart. Non-string arguments are dropped.
  Json m = Json::parse(message, nullptr, false);
  if (!m.is_object()) return s;
  if (auto a = m.find("args"); a != m.end() && a->is_array()) {
    for (const auto& v : *a) {
      if (v.is_string()) s.args.push_back(v.get<std::string>());
    }
  }
  if (auto c = m.find("cwd"); c != m.end() && c->is_string()) s.cwd = c->get<std::string>();
  return s;
}

std::string WorkingFolder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? "" : p.string();
}

Status handOver(const std::string& id, const SecondStart& start, int attempts, std::chrono::milliseconds every) {
  const std::string path = handOverSocket(id);
  const std::string msg = encodeSecondStart(start);
  // The running launcher may still be starting: try for a while.
  for (int i = 0; i < attempts; i++) {
    // Returns at the first send that works. After each failure, the last one included, it sleeps
    // for every, so HandOver sleeps 50 × 100 ms in all.
    if (platform::LocalSend(path, msg)) return {};
    std::this_thread::sleep_for(every);
  }
  return Fail("hand-over: the running launcher did not answer");
}

Status HandOver(const std::string& id, const SecondStart& start) { return handOver(id, start, 50, 100ms); }

struct SecondStartListener::Impl {
  std::string path;
  std::unique_ptr<platform::FileLock> lock;
  CancelContext life{Context::Background()};
  // Declared last: joined first, while the lock and the socket's path remain.
  std::jthread thread;
};

SecondStartListener::SecondStartListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SecondStartListener::~SecondStartListener() {
  // Cancelling first lets the thread's loop see ctx done and return, so the join can end.
  impl_->life.Cancel();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<SecondStartListener>> SecondStartListener::Claim(const std::string& id) {
  auto impl = std::make_unique<Impl>();
  impl->path = handOverSocket(id);
  auto lock = platform::FileLock::TryLock(impl->path + ".lock");
  if (!lock) {
    // A lock held elsewhere is no error: null tells the caller to hand over instead.
    if (lock.error().Is(platform::ErrLocked)) return nullptr;
    return Fail(lock.error());
  }
  impl->lock = std::move(*lock);
  return std::unique_ptr<SecondStartListener>(new SecondStartListener(std::move(impl)));
}

void SecondStartListener::Listen(std::function<void(const SecondStart&)> onStart) {
  auto listener = platform::LocalListener::Listen(impl_->path);
  if (!listener) {
    dbg("instance: cannot listen for second starts: %s", listener.error().message());
    return;
  }
  impl_->thread = std::jthread([l = std::move(*listener), ctx = impl_->life.ctx(), fn = std::move(onStart)] {
    for (;;) {
      auto msg = l->Receive(ctx, kMessageLimit);
      if (!msg) {
        // A failure after cancellation is the normal end, not a lost start.
        if (ctx.Done()) return;
        dbg("instance: second start lost: %v", msg.error());
        // A failing socket would fail again at once: wait a little.
        if (!SleepCtx(ctx, 100ms)) return;
        continue;
      }
      fn(decodeSecondStart(*msg));
    }
  });
}

}  // namespace orvane::instance
