// The live progress line of `vesk update` on a terminal: a bar, bytes, rate,
// files and the time left, redrawn in place on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/update_state.h"
#include "manifest/manifest.h"

namespace orvane::cli {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // The files about to be installed: their sizes give the byte counts.
  void Plan(const std::vector<manifest::Entry>& entries);
  // One report; redraws at most every 100 ms (always on a change of message).
  void Report(const app::UpdateState& s);
  // Ends the line (a line feed when something was drawn).
  void Finish();

  // The text of the line for the current state at time now, width columns.
  std::string Line(Clock::time_point now, int width) const;

 private:
  void redraw(bool force);

  mutable std::mutex mu;
  std::map<std::string, int64_t> sizes;  // guarded by mu
  app::UpdateState last;                 // guarded by mu
  int64_t bytes = 0, totalBytes = 0;     // guarded by mu
  Clock::time_point started = Clock::now(), phaseStart = Clock::now();
  Clock::time_point drawn{};
  bool any = false;
};

// "12.3 MB" style sizes with one decimal.
std::string Size(double bytes);
// "1:05" or "1:02:03".
std::string FormatClock(std::chrono::seconds s);

}  // namespace orvane::cli
