/*
 * Keeps the registry of game clients in one State shared through a shared_ptr and guarded by its
 * mutex. Reserve checks an account against both the reserved keys and the running clients, then
 * hands out a Slot that holds the same State. The Slot either gives its key back (Release) or
 * turns it into a running entry (Start). Start spawns two detached threads per client: one runs
 * the heartbeat under a cancellable context, the other waits for the process, stops the heartbeat,
 * then removes the client and reports it. Those threads keep State alive after Clients is gone.
 */
#include "app/clients.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "core/format.h"
#include "prefs/prefs.h"

namespace orvane::app {

const Error ErrAlreadyPlaying = Error::New("this account is already playing");
const Error ErrClientRunning = Error::New(
    "a game client is already running - close it first, or allow multiple game clients in Settings");

std::string accountKey(std::string_view name) { return prefs::AccountKey(name); }

nlohmann::json ToJSON(const RunningClient& c) {
  nlohmann::ordered_json j;
  j["id"] = c.ID;
  j["account"] = c.Account;
  j["authId"] = c.AuthID;
  j["pid"] = c.PID;
  j["started"] = FormatRFC3339Local(c.Started);
  return nlohmann::json(j);
}

nlohmann::json ToJSON(const std::vector<RunningClient>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : list) out.push_back(ToJSON(c));
  return out;
}

struct Slot::State {
  std::mutex mu;
  // Guarded by mu.
  int64_t next = 0;
  std::map<int64_t, RunningClient> running;
  // Holds account keys (trimmed, lower-cased), not display names, so " Alice" and "alice" collide.
  std::set<std::string> reserved;
  Clients::ChangeFn onChange;
  Clients::ExitFn onExit;
  // Held while a callback runs and while one is replaced, so that replacing
  // them (the owner going away) waits for those already running. Taken
  // before mu, never while mu is held.
  std::mutex callbackMu;
};

Clients::Clients() : s_(std::make_shared<Slot::State>()) {}
Clients::~Clients() = default;

void Clients::SetOnChange(ChangeFn f) {
  // Lock order is callbackMu then mu, as in Start's threads, so replacing a callback waits for any
  // callback already running.
  std::lock_guard running(s_->callbackMu);
  std::lock_guard lock(s_->mu);
  s_->onChange = std::move(f);
}

void Clients::SetOnExit(ExitFn f) {
  std::lock_guard running(s_->callbackMu);
  std::lock_guard lock(s_->mu);
  s_->onExit = std::move(f);
}

Result<std::shared_ptr<Slot>> Clients::Reserve(const std::string& account, bool allowMultiple) {
  const std::string key = accountKey(account);
  std::lock_guard lock(s_->mu);
  // The same account is refused whether it is reserved or running, with or without allowMultiple.
  if (s_->reserved.contains(key)) return Fail(ErrAlreadyPlaying);
  for (const auto& [id, c] : s_->running) {
    if (accountKey(c.Account) == key) return Fail(ErrAlreadyPlaying);
  }
  // Example: "alice" reserved, allowMultiple false, Reserve("bob") gives ErrClientRunning.
  if (!allowMultiple && (!s_->running.empty() || !s_->reserved.empty())) return Fail(ErrClientRunning);
  s_->reserved.insert(key);
  // The constructor is private to Clients, so make_shared cannot reach it and new is used; the
  // name keeps its case.
  return std::shared_ptr<Slot>(new Slot(s_, std::string(TrimSpace(account))));
}

void Slot::Release() {
  std::lock_guard lock(s_->mu);
  // done_ is read under mu, so a second Release, or Release after Start, leaves the reserved set
  // alone.
  if (done_) return;
  done_ = true;
  s_->reserved.erase(accountKey(account_));
}

RunningClient Slot::Start(int64_t authID, int64_t pid, std::function<Status()> wait,
                          std::function<void(const Context&)> run) {
  RunningClient rc;
  {
    std::lock_guard lock(s_->mu);
    // Reservation and running entry swap in one locked step, so Reserve never sees the account as
    // neither.
    done_ = true;
    s_->reserved.erase(accountKey(account_));
    // Pre-increment: the first client gets ID 1.
    rc.ID = ++s_->next;
    rc.Account = account_;
    rc.AuthID = authID;
    rc.PID = pid;
    rc.Started = std::chrono::system_clock::now();
    s_->running[rc.ID] = rc;
  }
  {
    // onChange is copied under mu but called with only callbackMu held, so it may call List or
    // Count, which take mu.
    std::lock_guard running(s_->callbackMu);
    Clients::ChangeFn onChange;
    {
      std::lock_guard lock(s_->mu);
      onChange = s_->onChange;
    }
    if (onChange) onChange();
  }

  // The heartbeat's own context: cancelled when the process has ended, by
  // nothing else.
  struct Run {
    CancelContext ctx{Context::Background()};
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;  // guarded by mu
  };
  auto r = std::make_shared<Run>();
  // Sets finished even when run is empty, so the waiter thread never blocks on a missing
  // heartbeat.
  std::thread([r, run = std::move(run)] {
    if (run) run(r->ctx.ctx());
    {
      std::lock_guard lock(r->mu);
      r->finished = true;
    }
    r->cv.notify_all();
  }).detach();
  // Copying s_ keeps the State alive for this thread even if the Clients object is destroyed
  // first.
  std::thread([s = s_, r, rc, wait = std::move(wait)] {
    std::optional<Error> err;
    if (wait) {
      // A failed wait becomes the error given to onExit; a clean end leaves err empty.
      if (auto st = wait(); !st) err = st.error();
    }
    // The heartbeat is cancelled only after the process ended, and the exit is reported only once
    // the heartbeat has returned.
    r->ctx.Cancel();
    {
      std::unique_lock lock(r->mu);
      r->cv.wait(lock, [&] { return r->finished; });
    }
    std::lock_guard running(s->callbackMu);
    Clients::ExitFn onExit;
    Clients::ChangeFn onChange;
    {
      std::lock_guard lock(s->mu);
      // Erased before onExit runs, so Count inside onExit no longer includes this client.
      s->running.erase(rc.ID);
      onExit = s->onExit;
      onChange = s->onChange;
    }
    if (onExit) onExit(rc, err);
    if (onChange) onChange();
  }).detach();
  // Returns at once; exit is reported later from the waiter thread.
  return rc;
}

std::vector<RunningClient> Clients::List() const {
  std::vector<RunningClient> out;
  {
    std::lock_guard lock(s_->mu);
    for (const auto& [id, c] : s_->running) out.push_back(c);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return out;
}

int Clients::Count() const {
  std::lock_guard lock(s_->mu);
  return static_cast<int>(s_->running.size());
}

// Unlike Count, reservations make the registry busy too.
bool Clients::Busy() const {
  std::lock_guard lock(s_->mu);
  return !s_->running.empty() || !s_->reserved.empty();
}

}  // namespace orvane::app
