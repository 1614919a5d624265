// The three server environments of the game: the live game ("production"), the
// test server ("staging") and the in-house development server ("dev").
#pragma once

#include <string>
#include <string_view>

namespace orvane::config {

// A server environment as stored and passed around: any text, of which exactly
// three values are valid (compared with letter case). Readers of a stored or
// passed-in value normalise it before use.
class Environment {
 public:
  Environment() = default;
  Environment(std::string value) : value_(std::move(value)) {}    // NOLINT
  Environment(std::string_view value) : value_(value) {}          // NOLINT
  Environment(const char* value) : value_(value ? value : "") {}  // NOLINT

  // The value is "production", "staging" or "dev".
  bool Valid() const;
  // The value itself when valid, else "production".
  Environment Normalize() const;
  // Appended to folder names: "" for production, " (Test)" for staging,
  // " (Dev)" for dev (of the normalised value).
  std::string folderSuffix() const;
  // How the environment is shown to the player: "Live server", "Test server",
  // "Dev server" (of the normalised value).
  std::string DisplayName() const;

  const std::string& str() const { return value_; }
  friend bool operator==(const Environment&, const Environment&) = default;

 private:
  std::string value_;
};

inline const Environment kProduction{"production"};
inline const Environment kStaging{"staging"};
inline const Environment kDev{"dev"};

}  // namespace orvane::config
