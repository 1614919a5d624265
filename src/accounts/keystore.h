// Access to the credential store: the keyStore interface, the operating
// system's store (osKeyring), an in-memory store for tests, and withDeadline,
// which bounds every store call to 5 s and drops late answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace orvane::accounts {

// "secret not found in keyring": reading or deleting a missing entry.
extern const Error& ErrNotFound;
// "data passed to Set was too big": a secret over 2,560 bytes, or a service
// name of 512 bytes or more.
extern const Error ErrSetDataTooBig;
// "keyring did not answer in time".
extern const Error ErrKeyringTimeout;

inline constexpr size_t kMaxSecretBytes = 2560;
inline constexpr size_t kMaxServiceBytes = 511;
inline constexpr std::chrono::milliseconds kKeyringDeadline{5000};

// ErrSetDataTooBig when the entry exceeds the store's limits.
Status checkSetSize(const std::string& service, const std::string& secret);

class keyStore {
 public:
  virtual ~keyStore() = default;
  virtual Result<std::string> Get(const std::string& service, const std::string& user) = 0;
  virtual Status Set(const std::string& service, const std::string& user, const std::string& secret) = 0;
  virtual Status Delete(const std::string& service, const std::string& user) = 0;
};

// The operating system's store (Secret Service on Linux), with the size limits.
std::shared_ptr<keyStore> osKeyring();

// A store in memory with the same limits and errors, for tests. A test can
// make it hang (every call waits until Unblock) or refuse writes.
class MemoryStore : public keyStore {
 public:
  Result<std::string> Get(const std::string& service, const std::string& user) override;
  Status Set(const std::string& service, const std::string& user, const std::string& secret) override;
  Status Delete(const std::string& service, const std::string& user) override;

  void Block();
  void Unblock();
  // Every Set fails with err from now on (until cleared with nullopt).
  void FailSets(std::optional<Error> err);
  // The calls made so far, as "get|set|delete service user".
  std::vector<std::string> Calls() const;
  // The entries: (service, user) -> secret.
  std::map<std::pair<std::string, std::string>, std::string> Entries() const;

 private:
  void gate(std::unique_lock<std::mutex>& lock);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  bool blocked_ = false;
  std::optional<Error> failSets_;
  std::vector<std::string> calls_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Runs op on a task of its own and waits at most limit for it. A late answer
// goes to a one-place mailbox that nobody reads any more, so the task never
// blocks; the result then is ErrKeyringTimeout.
Result<std::string> withDeadline(std::function<Result<std::string>()> op,
                                 std::chrono::milliseconds limit = kKeyringDeadline);

}  // namespace orvane::accounts
