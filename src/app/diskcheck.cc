/*
 * Sizes an update against free disk space before anything is written: installNeeds estimates the
 * bytes a set of entries adds, checkDiskSpace compares that with the file system's free space, and
 * diskFullError turns a later no-space failure into the same ErrDiskSpace message, with diskSize
 * formatting the numbers.
 */
#include "app/diskcheck.h"

#include <algorithm>
#include <optional>

#include "core/format.h"
#include "platform/diskspace.h"
#include "platform/safefs.h"

namespace orvane::app {

std::string ErrDiskSpace::Message() const {
  return Sprintf("Not enough disk space: the update needs %s more on %s, %s is free.", diskSize(Need), MountPoint,
                 diskSize(Free));
}

std::string diskSize(int64_t bytes) {
  // Negative sizes print as 0; 1,234,000,000 gives "1.2 GB", 50,000 gives "50.0 kB".
  double b = static_cast<double>(std::max<int64_t>(bytes, 0));
  if (b >= 1e8) return Sprintf("%.1f GB", b / 1e9);
  if (b >= 1e5) return Sprintf("%.1f MB", b / 1e6);
  return Sprintf("%.1f kB", b / 1e3);
}

int64_t installNeeds(const std::string& gameDir, const std::vector<manifest::Entry>& entries) {
  auto root = platform::GameRoot::Open(gameDir);
  std::optional<platform::FolderCursor> files;
  // When the game root cannot be opened, every entry counts at full size.
  if (root) files.emplace(std::move(*root));
  int64_t grow = 0, largest = 0;
  for (const auto& e : entries) {
    int64_t size = std::max<int64_t>(e.Size, 0);
    int64_t have = 0;
    if (files) {
      // Only an existing regular file reduces the growth.
      if (auto st = files->Stat(e.Path); st && st->regular()) have = st->file.size;
    }
    grow += std::max<int64_t>(size - have, 0);
    largest = std::max(largest, size);
  }
  // Example: a 10 MB entry over a 4 MB file and a new 3 MB one: grow 6+3=9, largest 10, needs 19
  // MB.
  return grow + largest;
}

Status checkDiskSpace(const std::string& gameDir, int64_t need) {
  auto space = platform::FreeSpace(gameDir);
  // When free space cannot be read, the check passes.
  if (!space || space->Free >= need) return {};
  return Fail(Error::FromRecord(ErrDiskSpace(need, space->Free, space->MountPoint)));
}

Error diskFullError(const std::string& gameDir, int64_t need, const Error& err) {
  // Errors other than a full disk pass through unchanged.
  if (!err.Is(ErrNoSpace)) return err;
  auto space = platform::FreeSpace(gameDir);
  if (!space) return err;
  return Error::FromRecord(ErrDiskSpace(need, space->Free, space->MountPoint));
}

}  // namespace orvane::app
