/*
 * Draws the update's single status line on standard error. Plan records the size of each planned
 * file, so "Updating" reports for finished files can add up a byte count. Report folds each engine
 * state into the counters and then asks redraw to draw. redraw throttles the drawing and renders
 * the text through Line, and Finish ends the line. The counters, the last state and the drawing
 * flags are only touched under mu.
 */
#include "progress.h"

#include <cstdio>

#include "core/format.h"
#include "platform/terminal.h"

namespace orvane::cli {

// Divides by 1024 until the unit reaches TB: 1536 gives "1.5 KB", 1023 gives "1023 B" with no
// decimal, and anything from 1024 TB up stays in TB.
std::string Size(double b) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  while (b >= 1024 && u < 4) {
    b /= 1024;
    u++;
  }
  return u == 0 ? Sprintf("%d B", static_cast<int64_t>(b)) : Sprintf("%.1f %s", b, units[u]);
}

// Zero-pads minutes and seconds by adding 100 and dropping the first digit: 3725 seconds gives
// "1:02:05", and 65 gives "1:05".
std::string FormatClock(std::chrono::seconds s) {
  int64_t t = s.count();
  if (t >= 3600) return Sprintf("%d:%s:%s", t / 3600, Sprintf("%d", t / 60 % 60 + 100).substr(1),
                                Sprintf("%d", t % 60 + 100).substr(1));
  return Sprintf("%d:%s", t / 60, Sprintf("%d", t % 60 + 100).substr(1));
}

void ProgressLine::Plan(const std::vector<manifest::Entry>& entries) {
  std::lock_guard lock(mu);
  sizes.clear();
  totalBytes = 0;
  bytes = 0;
  for (const auto& e : entries) {
    // A negative size counts as zero, so it cannot shrink the total.
    int64_t n = e.Size > 0 ? e.Size : 0;
    sizes[e.Path] = n;
    totalBytes += n;
  }
}

void ProgressLine::Report(const app::UpdateState& s) {
  bool changed = false;
  {
    std::lock_guard lock(mu);
    changed = s.Message != last.Message;
    // A new message starts a new phase, so the rate is measured over the current phase only.
    if (changed) phaseStart = ProgressLine::Clock::now();
    // "Updating" reports one finished file, and its planned size is added; a file that is not in
    // the plan adds nothing.
    if (s.Message == "Updating") {
      auto it = sizes.find(s.File);
      if (it != sizes.end()) bytes += it->second;
    } else if (s.Message == "Downloading") {
      bytes = s.Bytes;
      totalBytes = s.TotalBytes;
    } else if (s.Message.starts_with("Downloading ")) {
      bytes = 0;
      phaseStart = ProgressLine::Clock::now();
    }
    last = s;
  }
  // A new message or the final report is drawn at once, bypassing the 100 ms throttle.
  redraw(changed || s.Done);
}

std::string ProgressLine::Line(ProgressLine::Clock::time_point now, int width) const {
  std::lock_guard lock(mu);
  // A value of -1 means no bar is drawn, because neither a byte total nor a file total is known.
  double frac = -1;
  std::string stats;
  bool installing = last.Message == "Updating" || last.Message.starts_with("Downloading");
  if (installing && totalBytes > 0) {
    frac = static_cast<double>(bytes) / static_cast<double>(totalBytes);
    double secs = std::chrono::duration<double>(now - phaseStart).count();
    // For the first 0.2 s of a phase the rate stays 0, which hides the rate and the estimate
    // instead of showing an early spike.
    double rate = secs > 0.2 ? static_cast<double>(bytes) / secs : 0;
    stats = Size(static_cast<double>(bytes)) + " / " + Size(static_cast<double>(totalBytes));
    if (rate > 0 && !last.Paused) {
      stats += "  " + Size(rate) + "/s";
      // The engine's estimate (the bytes its transfers take) when it has one.
      auto left = last.SecondsLeft >= 0
                      ? std::chrono::seconds(last.SecondsLeft)
                      : std::chrono::seconds(static_cast<int64_t>(static_cast<double>(totalBytes - bytes) / rate));
      // Without an engine estimate, the time left is the remaining bytes divided by the measured
      // rate: 50 MB left at 5 MB/s gives 10 s, shown as "0:10".
      stats += "  ETA " + FormatClock(left);
    }
  } else if (last.TotalFiles > 0) {
    frac = static_cast<double>(last.Files) / static_cast<double>(last.TotalFiles);
  }
  if (last.TotalFiles > 0) stats += Sprintf("%sfiles %d/%d", stats.empty() ? "" : "  ", last.Files, last.TotalFiles);
  std::string line;
  if (frac >= 0) {
    // Clamping to the range 0 to 1 keeps the bar within its 24 cells. At 0.5 it has 12 '#' and
    // shows "50%".
    frac = std::min(std::max(frac, 0.0), 1.0);
    const int barWidth = 24;
    int filled = static_cast<int>(frac * barWidth);
    line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] " +
           Sprintf("%d%%", static_cast<int64_t>(frac * 100)) + "  ";
  }
  line += stats;
  if (!stats.empty()) line += "  ";
  line += last.Message;
  if (last.Paused) line += " (paused)";
  // Cuts the text to one column less than the width; a width of 1 or less leaves it whole.
  if (width > 1 && static_cast<int>(line.size()) > width - 1) line.resize(width - 1);
  return line;
}

void ProgressLine::redraw(bool force) {
  auto now = ProgressLine::Clock::now();
  {
    std::lock_guard lock(mu);
    // The throttle check and the timestamp happen under mu, and the lock is released before Line
    // is called, because Line takes mu itself.
    if (!force && now - drawn < std::chrono::milliseconds(100)) return;
    drawn = now;
    any = true;
  }
  std::string line = Line(now, platform::TerminalColumns());
  // \r returns to the start of the line, and \x1b[K erases whatever a longer previous line left
  // behind.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
}

void ProgressLine::Finish() {
  std::lock_guard lock(mu);
  // Writes a line feed only when something was drawn, so later output starts on its own line;
  // resetting any makes a second Finish do nothing.
  if (any) std::fputs("\n", stderr);
  any = false;
}

}  // namespace orvane::cli
