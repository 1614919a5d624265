// Optional packs as the front end lists them, and the files of packs that are
// switched off that no operation may remove.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::app {

// One row of the optional-pack list.
struct PackInfo {
  std::string ID;           // "id"
  std::string Name;         // "name": the ID when the manifest gave none
  std::string Description;  // "description"
  int64_t Size = 0;         // "size": the pack's Size when > 0, else the sum of its files' sizes
  int64_t Files = 0;        // "files": number of files
  bool Enabled = false;     // "enabled": the player's choice

  bool operator==(const PackInfo&) const = default;
};

// {"id", "name", "description", "size", "files", "enabled"}.
nlohmann::ordered_json ToJSON(const PackInfo& p);

// File names (lower case) that switching a pack off never removes: the
// ReShade add-on's settings and log and the graphics wrapper's settings.
bool keepOnPackRemoval(std::string_view path);

}  // namespace orvane::app
