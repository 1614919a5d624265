/*
 * Takes a per-session lock file so that only one launcher process does the startup work. Every
 * lock taken is kept in a process-wide list, so it is held until the process ends. lockPath picks
 * the folder and attempt tries the lock once. acquire adds a retry loop, but only when the restart
 * marker is set, and it removes the marker first so processes started from this one do not inherit
 * it.
 */
#include "instance/instance.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "instance/instance_internal.h"
#include "platform/platform.h"

namespace orvane::instance {

const Error ErrAnotherRunning = Error::New("another launcher is running");

namespace {

constexpr std::string_view kLockName = "VeskOrvaneLauncher.lock";
constexpr std::chrono::milliseconds kRestartWait{15000};
constexpr std::chrono::milliseconds kRetryEvery{200};

// Locks taken by this process, held until it ends.
std::mutex heldMu;
// Moving each lock in here keeps it from being released when attempt returns.
std::vector<std::unique_ptr<platform::FileLock>> held;  // guarded by heldMu

Status attempt() {
  const std::string path = TRY(lockPath());
  auto lock = platform::FileLock::TryLock(path);
  if (!lock) {
    // A lock held elsewhere becomes ErrAnotherRunning. Any other failure passes through unchanged,
    // so callers can tell the two apart.
    if (lock.error().Is(platform::ErrLocked)) return Fail(ErrAnotherRunning);
    return Fail(lock.error());
  }
  std::lock_guard g(heldMu);
  held.push_back(std::move(*lock));
  return {};
}

}  // namespace

Result<std::string> lockPath() {
  std::string dir = platform::RuntimeDir();
  if (dir.empty()) dir = TRY(platform::CacheDir());
  TRY(MkdirAll(dir));
  return (std::filesystem::path(dir) / kLockName).string();
}

Status acquire(std::chrono::milliseconds restartWait) {
  if (!platform::LookupEnv(kRestartVar)) return attempt();
  // Started by a restart: the predecessor may still be ending.
  platform::Unsetenv(kRestartVar);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    Status st = attempt();
    // Stops on success, on any error other than ErrAnotherRunning, or once restartWait has passed.
    // For example, with 400 ms and 200 ms pauses that means about three or four attempts.
    if (st || !st.error().Is(ErrAnotherRunning) || std::chrono::steady_clock::now() - start > restartWait) {
      return st;
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

Status Acquire() { return acquire(kRestartWait); }

void MarkRestart() { platform::Setenv(kRestartVar, std::to_string(platform::Pid())); }

}  // namespace orvane::instance
