/*
 * Runs a process-wide debug log. Init opens the log file once under a mutex and then raises an
 * atomic flag. Line stamps each message and writes it to that file and to standard error.
 * ResetForTest closes the file and lowers the flag. The flag is read without the lock, so a call
 * made while the log is off costs one atomic load; the file pointer is touched only under the
 * mutex.
 */
#include "core/debuglog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace orvane::debuglog {

namespace {
std::atomic<bool> g_on{false};
std::mutex g_mu;
std::FILE* g_file = nullptr;  // guarded by g_mu
}  // namespace

std::string Stamp(std::string_view message) {
  auto now = std::chrono::system_clock::now();
  // Whole microseconds since the epoch are split into seconds and a six-digit fraction: us =
  // 5000123 gives secs 5 and the text "000123".
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(us / 1000000);
  struct tm tmv;
  localtime_r(&secs, &tmv);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06lld ", tmv.tm_year + 1900,
                tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                static_cast<long long>(us % 1000000));
  std::string out = buf;
  out += message;
  return out;
}

void Init(bool enabled, const std::string& dir, long pid) {
  if (!enabled) return;
  {
    std::lock_guard l(g_mu);
    // A repeated Init returns here, so the file is opened at most once until ResetForTest.
    if (g_on.load()) return;
    namespace fs = std::filesystem;
    std::string path = (fs::path(dir.empty() ? "." : dir) / "launcher-debug.log").string();
    std::error_code ec;
    // Checked before fopen creates the file, so only a newly made log gets 0644; an existing log
    // keeps its mode.
    bool existed = fs::exists(path, ec);
    g_file = std::fopen(path.c_str(), "ab");
    if (g_file && !existed) fs::permissions(path, fs::perms(0644), fs::perm_options::replace, ec);
    // Raised even when fopen failed; the log is then on with standard error as its only output.
    g_on.store(true);
  }
  // Called after the lock is released, because Line takes g_mu itself and std::mutex is not
  // recursive.
  Line(Sprintf("=== launcher debug session start (pid %d) ===", static_cast<int64_t>(pid)));
}

bool Enabled() { return g_on.load(std::memory_order_relaxed); }

void Line(std::string_view message) {
  if (!Enabled()) return;
  // The stamp is built outside the lock so the critical section holds only the writes.
  std::string line = Stamp(message);
  line += '\n';
  // Both writes happen under the lock, so lines from different threads never interleave in either
  // output.
  std::lock_guard l(g_mu);
  if (g_file) {
    std::fwrite(line.data(), 1, line.size(), g_file);
    // Flushing each line keeps the file current with every line written so far.
    std::fflush(g_file);
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void ResetForTest() {
  std::lock_guard l(g_mu);
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
  // Lowered after closing so a later Init opens the file again.
  g_on.store(false);
}

}  // namespace orvane::debuglog
