#include "app/maintenance.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/engine.h"
#include "app/migration.h"
#include "app/protected.h"
#include "core/casefold.h"
#include "core/file.h"
#include "core/format.h"
#include "platform/safefs.h"
#include "settings/settings.h"

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

// The names of the folder full, in byte order; none when it cannot be listed.
std::vector<std::string> sortedNames(const std::string& full) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(full, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string join(const std::string& dirRel, const std::string& name) {
  return dirRel.empty() ? name : dirRel + "/" + name;
}

// Calls onFile for every entry below dirRel that is not a real folder (links
// and special files included), and onFolder for every real folder after it
// was walked; links are never followed. Folders come in byte order, parents
// before their children for onFile.
template <typename File, typename Folder>
void walk(const platform::GameRoot& root, const std::string& dirRel, const File& onFile, const Folder& onFolder) {
  for (const std::string& name : sortedNames(root.Full(dirRel))) {
    const std::string rel = join(dirRel, name);
    auto st = root.Stat(rel);
    if (!st) continue;  // gone meanwhile or unreadable: skipped
    if (st->kind == platform::NodeKind::kFolder) {
      walk(root, rel, onFile, onFolder);
      onFolder(rel);
    } else {
      onFile(rel, *st);
    }
  }
}

// Removes rel with everything below it; true when rel is gone.
bool removeTree(const platform::GameRoot& root, const std::string& rel) {
  auto st = root.Stat(rel);
  if (!st) return st.error().Is(ErrNotExist);
  if (st->kind != platform::NodeKind::kFolder) return static_cast<bool>(root.Remove(rel));
  walk(
      root, rel, [&](const std::string& file, const platform::NodeInfo&) { (void)root.Remove(file); },
      [&](const std::string& folder) { (void)root.RemoveEmptyFolder(folder); });
  return static_cast<bool>(root.RemoveEmptyFolder(rel));
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualFoldASCII(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

bool legacyLauncherFile(std::string_view name) {
  return EqualFoldASCII(name, "Launcher.exe") || EqualFoldASCII(name, "LUpdater.exe");
}

bool ownLauncherFile(std::string_view name) {
  // The installed launcher's name is a build setting ("VeskLauncher.exe" on
  // Windows); its ".new" and ".old" files begin with it too.
  return startsWithFold(name, "vesklauncher") || startsWithFold(name, InstalledLauncher) || startsWithFold(name, "unins0") || endsWithFold(name, "-debug.log") ||
         EqualFoldASCII(name, ".orvane-dev") || startsWithFold(name, ".migrate-");
}

CleanResult cleanFolder(const std::string& gameDir, const std::unordered_set<std::string>& wanted) {
  CleanResult r;
  auto root = platform::GameRoot::Open(gameDir);
  if (!root) return r;
  walk(
      *root, "",
      [&](const std::string& rel, const platform::NodeInfo& st) {
        std::string key = rel;
        std::replace(key.begin(), key.end(), '\\', '/');
        if (key.find('/') == std::string::npos || wanted.contains(key) || protectedPath(key)) return;
        if (root->Remove(rel)) {
          r.Removed++;
          r.Freed += st.file.size;
        }
      },
      [](const std::string&) {});
  pruneEmptyDirs(gameDir);
  return r;
}

void pruneEmptyDirs(const std::string& rootDir) {
  auto root = platform::GameRoot::Open(rootDir);
  if (!root) return;
  // Children are reported before their parents, so a chain of empty folders
  // goes in one pass.
  walk(
      *root, "", [](const std::string&, const platform::NodeInfo&) {},
      [&](const std::string& folder) { (void)root->RemoveEmptyFolder(folder); });
}

Result<int64_t> uninstallFolder(const std::string& gameDir) {
  auto root = TRY(platform::GameRoot::Open(gameDir));
  std::vector<std::string> names;
  {
    std::error_code ec;
    for (fs::directory_iterator it(gameDir, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return Fail(PathError("open", gameDir, ec.value()));
  }
  std::sort(names.begin(), names.end());
  int64_t removed = 0;
  for (const std::string& name : names) {
    // The launcher may live in this folder (a converted legacy folder): its
    // programs, uninstaller, logs and preferences stay with it.
    if (protectedPath(name) || legacyLauncherFile(name) || ownLauncherFile(name) ||
        EqualFoldASCII(name, "launcher.json")) {
      continue;
    }
    if (removeTree(root, name)) removed++;
  }
  // The mark of a game that is not installed: the next start installs it.
  auto rec = settings::Load(gameDir);
  settings::File file = rec ? std::move(*rec) : settings::File();
  file.SetInt("CVERSION", 0);
  (void)file.Save(gameDir);
  return removed;
}

Result<CleanResult> App::Clean(const Context& ctx) {
  manifest::Manifest m = TRY(Manifests.Fetch(ctx));
  std::unordered_set<std::string> wanted;
  for (const auto& e : m.Files) wanted.insert(e.Path);
  for (const auto& pack : m.Optional) {
    for (const auto& f : pack.Files) wanted.insert(f.Path);
  }
  return cleanFolder(Config.GameDir, wanted);
}

Result<int64_t> App::Uninstall() { return uninstallFolder(Config.GameDir); }

std::string CleanMessage(const CleanResult& r) {
  return Sprintf("Removed %d unused file(s), freed %s.", r.Removed, human(r.Freed));
}

std::string UninstallMessage(int64_t removed) {
  return Sprintf("Uninstalled the game (%d item(s) removed). Launch again to reinstall.", removed);
}

}  // namespace orvane::app
