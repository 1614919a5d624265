// The game's version record "reslauncher/settings.ini" in the game folder: a
// flat list of keys in their order (CVERSION: the installed game version).
// Keys the launcher does not know survive its changes; comments do not.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvane::settings {

// The longest line a version record may hold, without its line end.
inline constexpr size_t kMaxLine = 64 * 1024;

class File {
 public:
  File() = default;

  // Sets key to n in decimal; a new key goes after the others.
  void SetInt(const std::string& key, int64_t n);
  // Sets key to value; a new key goes after the others.
  void Set(const std::string& key, const std::string& value);
  // The value of key, or nothing.
  std::optional<std::string> Get(const std::string& key) const;

  // Writes "[section]" and one "key=value" line per key, each ended by a line
  // feed, to <gameDir>/reslauncher/settings.ini through a temporary file in the
  // same folder (".settings-*.tmp") renamed over it. Creates the folder.
  Status Save(const std::string& gameDir) const;

  // The text Save writes.
  std::string Text() const;

  const std::string& section() const { return section_; }
  const std::vector<std::string>& order() const { return order_; }

 private:
  friend Result<File> Load(const std::string& gameDir, File* partial);
  std::string section_ = "SETTINGS";
  std::vector<std::string> order_;
  std::map<std::string, std::string> values_;
};

// Reads <gameDir>/reslauncher/settings.ini. A missing file is no error: it
// gives an empty record with section "SETTINGS". When reading fails part-way
// (a read error, a line longer than kMaxLine) the error is returned and, when
// partial is given, the record read so far is stored there.
Result<File> Load(const std::string& gameDir, File* partial = nullptr);

// The record's path in gameDir.
std::string Path(const std::string& gameDir);

}  // namespace orvane::settings
