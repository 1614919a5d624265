// Optional packs: the list for the front end and the removal of the files of
// packs that are switched off.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>

#include "app/packs.h"
#include "app/protected.h"
#include "core/file.h"
#include "core/format.h"
#include "platform/gamepath.h"
#include "platform/safefs.h"

namespace orvane::app {

nlohmann::ordered_json ToJSON(const PackInfo& p) {
  nlohmann::ordered_json j;
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["description"] = p.Description;
  j["size"] = p.Size;
  j["files"] = p.Files;
  j["enabled"] = p.Enabled;
  return j;
}

bool keepOnPackRemoval(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string base = ToLowerASCII(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return base == "reshade.ini" || base == "reshade.log" || base == "ovd9.ini";
}

std::vector<PackInfo> PackList(const std::vector<manifest::Pack>& packs,
                               const std::function<bool(const std::string&)>& enabled) {
  std::vector<PackInfo> out;
  for (const auto& p : packs) {
    PackInfo info;
    info.ID = p.ID;
    info.Name = p.Name.empty() ? p.ID : p.Name;
    info.Description = p.Description;
    if (p.Size > 0) {
      info.Size = p.Size;
    } else {
      // Summed wide and held to the range: sizes near its top give the
      // largest size, never a wrapped (negative) one.
      __int128 sum = 0;
      for (const auto& f : p.Files) sum += f.Size;
      info.Size = static_cast<int64_t>(std::clamp<__int128>(sum, std::numeric_limits<int64_t>::min(),
                                                              std::numeric_limits<int64_t>::max()));
    }
    info.Files = static_cast<int64_t>(p.Files.size());
    info.Enabled = enabled(p.ID);
    out.push_back(std::move(info));
  }
  return out;
}

int RemoveDisabledPacks(const manifest::Manifest& m, const std::string& gameDir,
                        const std::function<bool(const std::string&)>& enabled, manifest::Cache* cache,
                        const std::function<void(const std::string&)>& note) {
  // Files are reached from the game folder without following links: a link
  // planted on the way leads nowhere, and a link at a file's path is removed
  // itself, never its target.
  auto root = platform::GameRoot::Open(gameDir);
  if (!root) return 0;  // no game folder: nothing to remove
  std::set<std::string> touched;
  int count = 0;
  for (const auto& pack : m.Optional) {
    if (enabled(pack.ID)) continue;
    for (const auto& f : pack.Files) {
      if (!manifest::ValidPath(f.Path) || protectedPath(f.Path) || keepOnPackRemoval(f.Path)) continue;
      auto st = root->Stat(f.Path);
      if (!st || st->kind == platform::NodeKind::kFolder) continue;
      if (auto gone = root->Remove(f.Path); !gone) {
        if (gone.error().Is(ErrNotExist)) continue;
        if (note) note(Sprintf("optional pack %s: could not remove %s: %v", pack.ID, f.Path, gone.error()));
        continue;
      }
      manifest::Forget(cache, f.Path);
      for (size_t i = f.Path.rfind('/'); i != std::string::npos && i > 0; i = f.Path.rfind('/', i - 1)) {
        touched.insert(f.Path.substr(0, i));
      }
      count++;
    }
  }
  std::vector<std::string> dirs(touched.begin(), touched.end());
  std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  // Only empty folders go; a link where a folder was stays.
  for (const auto& d : dirs) (void)root->RemoveEmptyFolder(d);
  return count;
}

}  // namespace orvane::app
