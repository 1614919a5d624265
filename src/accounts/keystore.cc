/*
 * Implements the credential stores behind keyStore: the operating system's store, which forwards
 * to the platform keyring after a size check, and an in-memory store for tests that records every
 * call under one mutex and can be held or made to refuse writes. The file also provides
 * withDeadline, which runs a store call on a detached thread and waits for its answer only up to a
 * limit.
 */
#include "accounts/keystore.h"

#include <optional>
#include <thread>

#include "platform/keyring.h"

namespace orvane::accounts {

// A reference to the platform's error, so Is(ErrNotFound) matches the errors the platform layer
// returns.
const Error& ErrNotFound = platform::ErrSecretNotFound;
const Error ErrSetDataTooBig = Error::New("data passed to Set was too big");
const Error ErrKeyringTimeout = Error::New("keyring did not answer in time");

Status checkSetSize(const std::string& service, const std::string& secret) {
  // Only the secret and the service are checked, not the user: a 2,561-byte secret fails, and so
  // does a 512-byte service, since the limit is 511.
  if (secret.size() > kMaxSecretBytes || service.size() > kMaxServiceBytes) return Fail(ErrSetDataTooBig);
  return {};
}

namespace {

class osStore : public keyStore {
 public:
  Result<std::string> Get(const std::string& service, const std::string& user) override {
    return platform::KeyringGet(service, user);
  }
  Status Set(const std::string& service, const std::string& user, const std::string& secret) override {
    // Checking before the platform call leaves any stored entry unchanged when the new secret is
    // too big.
    TRY(checkSetSize(service, secret));
    return platform::KeyringSet(service, user, secret);
  }
  Status Delete(const std::string& service, const std::string& user) override {
    return platform::KeyringDelete(service, user);
  }
};

// One answer, put once, read at most once.
struct Mailbox {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::string>> answer;  // guarded by mu
};

}  // namespace

std::shared_ptr<keyStore> osKeyring() { return std::make_shared<osStore>(); }

void MemoryStore::gate(std::unique_lock<std::mutex>& lock) {
  // The wait releases mu_ while blocked, so Unblock can take it; the call is already in calls_ by
  // then.
  cv_.wait(lock, [&] { return !blocked_; });
}

Result<std::string> MemoryStore::Get(const std::string& service, const std::string& user) {
  std::unique_lock lock(mu_);
  calls_.push_back("get " + service + " " + user);
  gate(lock);
  auto it = entries_.find({service, user});
  if (it == entries_.end()) return Fail(ErrNotFound);
  return it->second;
}

Status MemoryStore::Set(const std::string& service, const std::string& user, const std::string& secret) {
  std::unique_lock lock(mu_);
  calls_.push_back("set " + service + " " + user);
  gate(lock);
  // This comes before the size check, so a refused write reports the test's error even for
  // oversized data.
  if (failSets_) return Fail(*failSets_);
  TRY(checkSetSize(service, secret));
  entries_[{service, user}] = secret;
  return {};
}

Status MemoryStore::Delete(const std::string& service, const std::string& user) {
  std::unique_lock lock(mu_);
  calls_.push_back("delete " + service + " " + user);
  gate(lock);
  if (entries_.erase({service, user}) == 0) return Fail(ErrNotFound);
  return {};
}

void MemoryStore::Block() {
  std::lock_guard lock(mu_);
  blocked_ = true;
}

void MemoryStore::Unblock() {
  {
    std::lock_guard lock(mu_);
    blocked_ = false;
  }
  cv_.notify_all();
}

void MemoryStore::FailSets(std::optional<Error> err) {
  std::lock_guard lock(mu_);
  failSets_ = std::move(err);
}

std::vector<std::string> MemoryStore::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::map<std::pair<std::string, std::string>, std::string> MemoryStore::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

Result<std::string> withDeadline(std::function<Result<std::string>()> op, std::chrono::milliseconds limit) {
  auto box = std::make_shared<Mailbox>();
  // The thread holds its own share of the mailbox, so a late answer still has somewhere to go
  // after the caller has returned.
  std::thread([box, op = std::move(op)] {
    Result<std::string> r = op();
    {
      std::lock_guard lock(box->mu);
      box->answer = std::move(r);
    }
    box->cv.notify_all();
  }).detach();
  std::unique_lock lock(box->mu);
  // False only when no answer arrived within limit; the answer is dropped with the mailbox once
  // the thread finishes.
  if (!box->cv.wait_for(lock, limit, [&] { return box->answer.has_value(); })) {
    return Fail(ErrKeyringTimeout);
  }
  return std::move(*box->answer);
}

}  // namespace orvane::accounts
