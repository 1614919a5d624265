// The registry of running game clients: one per account, several at once when
// the player allows it. A start has two stages: a sign-in reserves a Slot for
// the account, and Play turns the slot into a running client (Start) or gives
// it back (Release). Each started client gets two tasks: one waits for its
// process, one runs its heartbeat until the process has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace orvane::app {

// "this account is already playing".
extern const Error ErrAlreadyPlaying;
// "a game client is already running - close it first, or allow multiple game
// clients in Settings".
extern const Error ErrClientRunning;

// The identity of an account: trimmed of surrounding white space, lower-cased.
std::string accountKey(std::string_view name);

struct RunningClient {
  int64_t ID = 0;
  std::string Account;  // trimmed, case kept
  int64_t AuthID = 0;   // 0 in plain-launch mode
  int64_t PID = 0;
  std::chrono::system_clock::time_point Started;
};
// {"id", "account", "authId", "pid", "started" (RFC 3339, local zone)}.
nlohmann::json ToJSON(const RunningClient& c);
nlohmann::json ToJSON(const std::vector<RunningClient>& list);  // [] when empty

class Clients;

// One reservation. Used once: after Start or Release it is done and every
// further call does nothing.
class Slot {
 public:
  // Gives the reservation back.
  void Release();
  // Registers the started process and returns its record at once. wait blocks
  // until the process ends and gives how the wait ended; run (may be empty)
  // runs until its context is cancelled, which happens when wait returned.
  RunningClient Start(int64_t authID, int64_t pid, std::function<Status()> wait,
                      std::function<void(const Context&)> run);
  const std::string& account() const { return account_; }

  struct State;  // the registry's shared state

 private:
  friend class Clients;
  Slot(std::shared_ptr<State> s, std::string account) : s_(std::move(s)), account_(std::move(account)) {}
  std::shared_ptr<State> s_;
  std::string account_;
  bool done_ = false;  // guarded by the registry's mu
};

// Releases slot when there is one: safe on an absent slot.
inline void Release(const std::shared_ptr<Slot>& slot) {
  if (slot) slot->Release();
}

class Clients {
 public:
  using ChangeFn = std::function<void()>;
  using ExitFn = std::function<void(const RunningClient&, const std::optional<Error>&)>;

  Clients();
  // Tasks of clients that still run keep the shared state alive.
  ~Clients();
  Clients(const Clients&) = delete;

  // Called after a client was added to or removed from the running set, and
  // once per ended client, in that order; outside the lock. Set them before the
  // first Start.
  void SetOnChange(ChangeFn f);
  void SetOnExit(ExitFn f);

  // Reserves a slot for account. ErrAlreadyPlaying when the account holds a
  // slot or runs; without allowMultiple, ErrClientRunning when any client runs
  // or any slot is reserved.
  Result<std::shared_ptr<Slot>> Reserve(const std::string& account, bool allowMultiple);
  // The running clients by ascending ID ([] when none).
  std::vector<RunningClient> List() const;
  // Running clients (reservations not counted).
  int Count() const;
  // A client runs or a slot is reserved.
  bool Busy() const;

 private:
  std::shared_ptr<Slot::State> s_;
};

}  // namespace orvane::app
