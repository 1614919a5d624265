// One progress report of an update run, as the front end receives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::app {

struct UpdateState {
  std::string Message;
  std::string File;
  int64_t Files = 0;
  int64_t TotalFiles = 0;
  int64_t Bytes = 0;
  int64_t TotalBytes = 0;
  bool Done = false;
  // Added later, each sent only when set: the run's transfers are held by a
  // pause; an estimate of the seconds left (-1: none yet).
  bool Paused = false;
  int64_t SecondsLeft = -1;

  bool operator==(const UpdateState&) const = default;
};

// The report's JSON form, keys "Message", "File", "Files", "TotalFiles",
// "Bytes", "TotalBytes", "Done" in that order (the payload of
// "update:progress"), then "Paused" (only when true) and "SecondsLeft" (only
// when an estimate exists).
nlohmann::ordered_json ToJSON(const UpdateState& s);

using ProgressFunc = std::function<void(const UpdateState&)>;

}  // namespace orvane::app
