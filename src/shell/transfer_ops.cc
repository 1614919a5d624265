// The download limit and the pause of a running update: the shell's side of
// the engine's transfer control.
#include <cmath>

#include "core/debuglog.h"
#include "core/format.h"
#include "net/control.h"
#include "prefs/prefs.h"
#include "shell/app.h"

namespace orvane::shell {

double App::GetDownloadLimit() { return static_cast<double>(prefs::DownloadLimit()); }

std::string App::SetDownloadLimit(double bytesPerSecond) {
  // Whole bytes per second, 0 for none; nothing is stored otherwise.
  if (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0 || bytesPerSecond != std::floor(bytesPerSecond) ||
      bytesPerSecond > 1e15) {
    return "The download limit must be a whole number of bytes per second, or 0 for no limit.";
  }
  auto limit = static_cast<int64_t>(bytesPerSecond);
  if (auto st = prefs::SetDownloadLimit(limit); !st) {
    dbg("prefs: download limit: %v", st.error());
    return "Could not save the download limit: " + st.error().message();
  }
  // Transfers under way follow the new limit at once.
  eng_->Transfers->SetLimit(limit);
  dbg("download limit: %d bytes/s", limit);
  return "";
}

std::string App::PauseUpdate() {
  eng_->Transfers->Pause();
  dbg("update: paused");
  emit("update:paused", Json(true));
  return "";
}

std::string App::ResumeUpdate() {
  eng_->Transfers->Resume();
  dbg("update: resumed");
  emit("update:paused", Json(false));
  return "";
}

}  // namespace orvane::shell
