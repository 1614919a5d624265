// First install from the manifest's archive: one stream unpacked while it
// downloads, or parts downloaded six at a time into a staging folder and then
// unpacked as one stream. Either way the files are unpacked into a staging
// folder inside the game folder, only the base files the manifest lists and
// at the size it gives, and moved into place only once the archive's digests
// matched. Never fails the run: whatever it did not deliver, the diff that
// follows installs file by file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "app/update_state.h"
#include "core/context.h"
#include "core/error.h"
#include "manifest/manifest.h"

namespace orvane::net {
class Client;
}

namespace orvane::app {

class Bootstrap {
 public:
  using NoteFunc = std::function<void(const std::string&)>;

  // Installs into gameDir over the download client; reports progress through
  // progress and failed attempts through note (either may be empty).
  Bootstrap(net::Client& download, std::string gameDir, ProgressFunc progress, NoteFunc note);

  // Does nothing when the manifest has no archive or the folder is installed
  // already; otherwise the parts when there are any, else the one stream.
  // True when it went for the archive (and may have left partial downloads).
  bool Run(const Context& ctx, const manifest::Manifest& m);
  // The bytes Run writes at most: the parts (kept until unpacked) and the
  // unpacked files; 0 when it does nothing.
  int64_t Needs(const manifest::Manifest& m) const;

 private:
  void stream(const Context& ctx, const manifest::Manifest& m);
  void parts(const Context& ctx, const manifest::Manifest& m);
  // One part, continued from what an earlier attempt left; path is where it
  // lies complete. What it added to the byte counter is taken back on failure.
  Status downloadPartRetrying(const Context& ctx, const manifest::ArchivePart& part, std::string& path);
  Status downloadPart(const Context& ctx, const manifest::ArchivePart& part, std::string& path, int64_t& added);
  void report(const UpdateState& s) const;
  template <class... A>
  void note(std::string_view format, const A&... args) const;

  net::Client& download_;
  std::string gameDir_;
  ProgressFunc progress_;
  NoteFunc note_;
  std::atomic<int64_t> received_{0};  // bytes of the parts downloaded so far
};

// Removes what a killed run can leave in gameDir: the staging folders (".dl-"
// and a number) directly in it, and the temporary files of file installs and
// unpacking (".patch-" or ".unpack-", a number, ".tmp") anywhere in its tree;
// partial downloads stay for the run to go on from (see SweepPartials).
// Symbolic links are not followed; errors are ignored. Gives the partial
// downloads it passed (paths relative to gameDir, "/" separators), for
// SweepPartials to spare itself a second walk.
std::vector<std::string> SweepLeftovers(const std::string& gameDir);

// Removes the partial downloads (".resume-<hex>.part" and their records)
// anywhere in gameDir's tree whose partial file's path (relative, "/"
// separators) is not in keep: those of files the run no longer wants.
// SweepLeftovers leaves them, so that a run can go on from them.
void SweepPartials(const std::string& gameDir, const std::unordered_set<std::string>& keep);
// The same over the partial downloads SweepLeftovers gave (seen), for a run
// in which nothing could have added one since: no walk of the tree.
void SweepPartials(const std::string& gameDir, const std::unordered_set<std::string>& keep,
                   const std::vector<std::string>& seen);

// Counts what passes through and reports (read, total) at most every 200 ms,
// and always on the first read and on an error or the end.
class progressReader {
 public:
  using Reader = std::function<Result<size_t>(std::span<char>)>;
  progressReader(Reader r, int64_t total, std::function<void(int64_t, int64_t)> onProgress)
      : r(std::move(r)), total(total), onProgress(std::move(onProgress)) {}
  Result<size_t> Read(std::span<char> buf);

  Reader r;
  int64_t read = 0;
  int64_t total = 0;
  std::optional<std::chrono::steady_clock::time_point> last;
  std::function<void(int64_t, int64_t)> onProgress;
};

}  // namespace orvane::app
