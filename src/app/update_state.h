// One progress report of an update run, as the front end receives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvane::app {

struct UpdateState {
  std::string Message;
  std::string File;
  int64_t Files = 0;
  int64_t TotalFiles = 0;
  int64_t Bytes = 0;
  int64_t TotalBytes = 0;
  bool Done = false;

  bool operator==(const UpdateState&) const = default;
};

using ProgressFunc = std::function<void(const UpdateState&)>;

}  // namespace orvane::app
