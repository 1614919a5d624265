// The disk-space check of an update run: the bytes the run will add against
// the free space of the game folder's file system, before anything is
// written; and the same message when the disk fills up anyway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "manifest/manifest.h"

namespace orvane::app {

// "Not enough disk space: the update needs 1.2 GB more on /home, 0.4 GB is free."
struct ErrDiskSpace : ErrorRecord {
  ErrDiskSpace(int64_t need, int64_t free, std::string mount)
      : Need(need), Free(free), MountPoint(std::move(mount)) {}
  int64_t Need = 0;
  int64_t Free = 0;
  std::string MountPoint;
  std::string Message() const override;
};

// A size as the message gives it: "1.2 GB" from 0.1 GB up, else "12.5 MB",
// else "3.2 kB" (powers of ten, one decimal).
std::string diskSize(int64_t bytes);

// What installing entries into gameDir adds at most: each file's growth over
// what is there now, plus the largest file, whose temporary copy lies beside
// the old file until it is renamed over it.
int64_t installNeeds(const std::string& gameDir, const std::vector<manifest::Entry>& entries);

// Fails with ErrDiskSpace when the file system of gameDir has less than
// need bytes free; a file system that cannot be asked passes.
Status checkDiskSpace(const std::string& gameDir, int64_t need);

// err, or the ErrDiskSpace of the disk filling up (need: what the check
// counted) when err is a full disk anywhere on its chain.
Error diskFullError(const std::string& gameDir, int64_t need, const Error& err);

}  // namespace orvane::app
