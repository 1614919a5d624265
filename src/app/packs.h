// Optional packs as the front end lists them, and the files of packs that are
// switched off that no operation may remove.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/cache.h"
#include "manifest/manifest.h"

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

// The rows of packs, in their order, with the player's choice from enabled.
std::vector<PackInfo> PackList(const std::vector<manifest::Pack>& packs,
                               const std::function<bool(const std::string&)>& enabled);

// Removes from gameDir the files of the packs of m that enabled switches off
// (skipping protected paths, kept names, missing files and folders), forgets
// them in cache, removes the folders that became empty; gives the number of
// files removed. A file that cannot be removed is told to note (may be empty).
int RemoveDisabledPacks(const manifest::Manifest& m, const std::string& gameDir,
                        const std::function<bool(const std::string&)>& enabled, manifest::Cache* cache,
                        const std::function<void(const std::string&)>& note);

}  // namespace orvane::app
